/*
 * Reads and writes the change journal file in the store folder. Reading goes through a
 * json::Reader: read_log, read_changes, read_change and read_target each accept a record as either
 * a JSON object or a list of its fields. A target's members are buffered and checked against the
 * shape of its kind only once the whole target has been read. Writing prints a JournalView record
 * by record in a fixed pretty layout and passes the text on in pieces, either to a string or to
 * the descriptor from write_atomic_kept. A HeldJournal keeps the descriptor and stamp of the file
 * it came from, so it can be read again and tested against the file now at the path.
 */
#include "edit/journal_format.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "edit/atomic_file.h"
#include "json/reader.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

using json::Reader;

// The journal's name inside the store folder; journal_path joins the two.
constexpr const char* kJournalFile = "changes.json";

// The variants' names, in the order of the Target variants.
constexpr std::array<std::string_view, 6> kVariantNames = {"Json", "JsonContainer", "Toml", "Registry", "File", "Manual"};

// ---- reading ----
//
// The records are read straight from the text so that every error names the
// place where reading stopped.  A record's own errors (a missing or repeated
// field, a wrong type inside a target) are placed after the end of the
// object or list they belong to; a target is read whole before its kind's
// fields are looked at, so its field errors point past the whole target.

enum class FieldType { Path, Text, TextList };

// One field of a target kind: its member name and how its value is checked.
struct Field {
    std::string_view name;
    FieldType type;
};

// The fields of one kind in list order; only the first `count` slots are used, and the rest stay
// default.
struct VariantShape {
    std::array<Field, 2> fields;
    size_t count;
};

// Maps a kind's index in kTargetKinds to its fields. The three file-and-path kinds share one
// shape, and any index past 4 takes Manual's note. The order of the fields is the order of the
// elements in the list form.
VariantShape shape_of(size_t kind) {
    switch (kind) {
        case 0:
        case 1:
        case 2: return {{{{"file", FieldType::Path}, {"path", FieldType::TextList}}}, 2};
        case 3: return {{{{"key", FieldType::Text}, {"name", FieldType::Text}}}, 2};
        case 4: return {{{{"file", FieldType::Path}, {}}}, 1};
        default: return {{{{"note", FieldType::Text}, {}}}, 1};
    }
}

// A buffered field value as its field wants it, or the invalid-type text.
bool field_value(Reader& r, const json::Value& v, FieldType type, std::string& text, std::vector<std::string>& list) {
    // Path and Text both take a JSON string and differ only in the expected text of the error.
    if (type != FieldType::TextList) {
        const std::string* s = v.if_string();
        if (!s) return r.fail(json::invalid_type(v, type == FieldType::Path ? "path string" : "a string"));
        text = *s;
        return true;
    }
    // Only a TextList fills `list`, which is cleared first; no shape has more than one such field.
    if (!v.is_array()) return r.fail(json::invalid_type(v, "a sequence"));
    list.clear();
    for (const json::Value& item : v.as_array()) {
        const std::string* s = item.if_string();
        if (!s) return r.fail(json::invalid_type(item, "a string"));
        list.push_back(*s);
    }
    return true;
}

// Builds the variant by moving the buffered texts and list out, which leaves the buffers empty.
// The kind indexes must match those of shape_of and kTargetKinds.
Target make_target(size_t kind, std::array<std::string, 2>& texts, std::vector<std::string>& list) {
    switch (kind) {
        case 0: return target::Json{std::move(texts[0]), std::move(list)};
        case 1: return target::JsonContainer{std::move(texts[0]), std::move(list)};
        case 2: return target::Toml{std::move(texts[0]), std::move(list)};
        case 3: return target::Registry{std::move(texts[0]), std::move(texts[1])};
        case 4: return target::File{std::move(texts[0])};
        default: return target::Manual{std::move(texts[0])};
    }
}

// The kind's fields from the members buffered after "kind" was taken out.
bool target_from_members(Reader& r, size_t kind, const json::Object& members, Target& out) {
    // Members are matched to fields by name, and any other member is ignored. A field given twice
    // fails at its second occurrence, and a missing field is reported only after every member has
    // been checked. Both go through fail, so the error is placed past the whole target.
    VariantShape shape = shape_of(kind);
    std::array<bool, 2> seen{};
    std::array<std::string, 2> texts;
    std::vector<std::string> list;
    for (const auto& [key, value] : members) {
        size_t i = 0;
        while (i < shape.count && shape.fields[i].name != key) ++i;
        if (i == shape.count) continue;  // not a field of this kind
        if (seen[i]) return r.fail(json::duplicate_field(key));
        if (!field_value(r, value, shape.fields[i].type, texts[i], list)) return false;
        seen[i] = true;
    }
    for (size_t i = 0; i < shape.count; ++i)
        if (!seen[i]) return r.fail(json::missing_field(shape.fields[i].name));
    out = make_target(kind, texts, list);
    return true;
}

// The kind's fields from the elements that followed the kind in a list.
bool target_from_elements(Reader& r, size_t kind, const json::Array& elements, Target& out) {
    // In list form the fields are taken by position. Example: a File target written as ["file",
    // "/a", "/b"] leaves two elements for a shape of one, so it fails with length 2 against "1
    // element in sequence". ["registry", "k"] fails with length 1 against "struct variant
    // Target::Registry with 2 elements".
    VariantShape shape = shape_of(kind);
    std::string expecting = "struct variant Target::" + std::string(kVariantNames[kind]) + " with " +
                            std::to_string(shape.count) + (shape.count == 1 ? " element" : " elements");
    std::array<std::string, 2> texts;
    std::vector<std::string> list;
    for (size_t i = 0; i < shape.count; ++i) {
        if (i >= elements.size()) return r.fail(json::invalid_length(i, expecting));
        if (!field_value(r, elements[i], shape.fields[i].type, texts[i], list)) return false;
    }
    if (elements.size() > shape.count) {
        return r.fail(json::invalid_length(elements.size(), std::to_string(shape.count) +
                                                                (shape.count == 1 ? " element in sequence"
                                                                                  : " elements in sequence")));
    }
    out = make_target(kind, texts, list);
    return true;
}

// The kind is matched byte for byte against the six kind texts. An unknown kind is reported
// through fail_here with its text and every valid kind.
bool read_kind(Reader& r, std::optional<size_t>& kind) {
    std::string text;
    if (!r.read_string(text, "variant identifier")) return false;
    for (size_t i = 0; i < kTargetKinds.size(); ++i) {
        if (kTargetKinds[i] == text) {
            kind = i;
            return true;
        }
    }
    return r.fail_here(json::unknown_variant(
        text, {kTargetKinds[0], kTargetKinds[1], kTargetKinds[2], kTargetKinds[3], kTargetKinds[4], kTargetKinds[5]}));
}

// A target is either an object with a "kind" member in any place, or a list that starts with the
// kind. Everything else is buffered first as whole values, with duplicates kept so that
// target_from_members can report them. The kind's fields are checked only after read_record has
// consumed the whole target. When `ok` is true, `kind` is set: the list branch fails without it,
// and the object branch checks for it.
bool read_target(Reader& r, Target& out) {
    std::optional<size_t> kind;
    bool as_list = false;
    json::Object members;
    json::Array elements;
    bool ok = r.read_record("internally tagged enum Target", [&](Reader::Form form) {
        bool more = false;
        if (form == Reader::Form::Seq) {
            as_list = true;
            if (!r.next_element(more)) return false;
            if (!more) return r.fail(json::missing_field("kind"));
            if (!read_kind(r, kind)) return false;
            // The remaining elements are buffered. The loop also ends when next_element fails, and
            // the failed() check below turns that into the lambda's failure.
            while (r.next_element(more) && more)
                if (!r.read_value_keep_duplicates(elements.emplace_back())) return false;
            return !r.failed();
        }
        std::string key;
        bool done = false;
        while (r.next_key(key, done) && !done) {
            if (key == "kind") {
                // A repeated "kind" fails at once, unlike repeated fields, which are caught only
                // after the target has been read.
                if (kind) return r.fail(json::duplicate_field("kind"));
                if (!r.colon() || !read_kind(r, kind)) return false;
                continue;
            }
            json::Value value;
            if (!r.colon() || !r.read_value_keep_duplicates(value)) return false;
            members.push_back(std::move(key), std::move(value));
        }
        // next_key ends the loop both at the end of the object and on an error, so failed() tells
        // the two apart.
        if (r.failed()) return false;
        if (!kind) return r.fail(json::missing_field("kind"));
        return true;
    });
    if (!ok) return false;
    return as_list ? target_from_elements(r, *kind, elements, out) : target_from_members(r, *kind, members, out);
}

// "0644": the octal digits of permission bits; anything else is no mode.
std::optional<unsigned> mode_from_text(const json::Value& v) {
    // A limit of five digits keeps the sum well within unsigned, and values above 07777 are
    // refused. Example: "0644" gives 420, "77777" gives 32767 and is refused, and "0o644" and ""
    // give no mode.
    const std::string* s = v.if_string();
    if (!s || s->empty() || s->size() > 5) return std::nullopt;
    unsigned bits = 0;
    for (char c : *s) {
        if (c < '0' || c > '7') return std::nullopt;
        bits = bits * 8 + static_cast<unsigned>(c - '0');
    }
    if (bits > 07777) return std::nullopt;
    return bits;
}

// Always four octal digits from the low twelve bits, most significant first: 420 prints "0644" and
// 04755 prints "4755". mode_from_text reads each such text back to the same bits.
std::string mode_text(unsigned bits) {
    std::string out;
    for (int shift = 9; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((bits >> shift) & 7));
    return out;
}

// The list form takes client, target, previous and applied in that order and has no mode. In
// object form client and target are required, while previous and applied stay absent when not
// given.
bool read_change(Reader& r, Change& out) {
    return r.read_record("struct Change", [&](Reader::Form form) {
        if (form == Reader::Form::Seq) {
            bool more = false;
            auto element = [&](size_t index) {
                if (!r.next_element(more)) return false;
                // A missing element fails with the number of elements read so far; a list of two
                // elements fails with length 2.
                if (!more) return r.fail(json::invalid_length(index, "struct Change with 4 elements"));
                return true;
            };
            return element(0) && r.read_string(out.client) && element(1) && read_target(r, out.target) &&
                   element(2) && r.read_optional_value(out.previous) && element(3) &&
                   r.read_optional_value(out.applied);
        }
        bool client = false, target = false, previous = false, applied = false;
        std::string key;
        bool done = false;
        // Marks a field as seen and reads its colon; a second occurrence fails, naming the key.
        auto once = [&](bool& seen) {
            if (seen) return r.fail(json::duplicate_field(key));
            seen = true;
            return r.colon();
        };
        while (r.next_key(key, done) && !done) {
            bool read;
            if (key == "client") {
                read = once(client) && r.read_string(out.client);
            } else if (key == "target") {
                read = once(target) && read_target(r, out.target);
            } else if (key == "previous") {
                read = once(previous) && r.read_optional_value(out.previous);
            } else if (key == "applied") {
                read = once(applied) && r.read_optional_value(out.applied);
            } else if (key == "mode") {
                // mode is not checked for repeats, so the last one wins. A null, a non-string or
                // text that is not octal bits leaves the change without a mode instead of failing
                // the read.
                std::optional<json::Value> mode;
                read = r.colon() && r.read_optional_value(mode);
                out.mode = mode ? mode_from_text(*mode) : std::nullopt;
            } else {
                // Unknown members are skipped, so a journal with members this reader does not know
                // still loads.
                read = r.colon() && r.skip_value();
            }
            if (!read) return false;
        }
        if (r.failed()) return false;
        if (!client) return r.fail(json::missing_field("client"));
        if (!target) return r.fail(json::missing_field("target"));
        return true;
    });
}

bool read_changes(Reader& r, std::vector<Change>& changes) {
    return r.read_seq("a sequence", [&]() {
        bool more = false;
        while (r.next_element(more) && more)
            if (!read_change(r, changes.emplace_back())) return false;
        return !r.failed();
    });
}

// Only "changes" is read, and other members are skipped. There is no member for in_flight, so the
// steps that print_journal writes after the changes come back as ordinary changes: later records
// of the same client and target.
bool read_log(Reader& r, Log& log) {
    return r.read_record("struct Log", [&](Reader::Form form) {
        bool more = false;
        if (form == Reader::Form::Seq) {
            if (!r.next_element(more)) return false;
            if (!more) return r.fail(json::invalid_length(0, "struct Log with 1 element"));
            return read_changes(r, log.changes);
        }
        bool seen = false;
        std::string key;
        bool done = false;
        while (r.next_key(key, done) && !done) {
            if (key == "changes") {
                if (seen) return r.fail(json::duplicate_field("changes"));
                seen = true;
                if (!r.colon() || !read_changes(r, log.changes)) return false;
            } else if (!r.colon() || !r.skip_value()) {
                return false;
            }
        }
        if (r.failed()) return false;
        if (!seen) return r.fail(json::missing_field("changes"));
        return true;
    });
}

// ---- writing ----
//
// The records are printed one at a time, in the pretty form of the whole
// journal as one JSON document, and handed on in pieces.

constexpr size_t kPieceSize = 256 * 1024;

// Starts a new line indented two spaces per level. Level 1 holds "changes", 2 the records, 3 their
// members, 4 a target's members, and 5 a target path's items.
void newline(std::string& out, int level) {
    out += '\n';
    out.append(static_cast<size_t>(level) * 2, ' ');
}

void member(std::string& out, int level, std::string_view key) {
    newline(out, level);
    json::append_quoted(out, key);
    out += ": ";
}

void text_member(std::string& out, int level, std::string_view key, std::string_view text) {
    member(out, level, key);
    json::append_quoted(out, text);
}

// Prints a target as an object with "kind" first, followed by the kind's fields in the order
// shape_of reads them. An empty path prints as [] on one line.
void print_target(std::string& out, const Target& t) {
    out += '{';
    text_member(out, 4, "kind", target_kind(t));
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, target::Registry>) {
                out += ',';
                text_member(out, 4, "key", v.key);
                out += ',';
                text_member(out, 4, "name", v.name);
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                out += ',';
                text_member(out, 4, "note", v.note);
            } else if constexpr (std::is_same_v<T, target::File>) {
                out += ',';
                text_member(out, 4, "file", v.file);
            } else {
                out += ',';
                text_member(out, 4, "file", v.file);
                out += ',';
                member(out, 4, "path");
                out += '[';
                for (size_t i = 0; i < v.path.size(); ++i) {
                    if (i) out += ',';
                    newline(out, 5);
                    json::append_quoted(out, v.path[i]);
                }
                if (!v.path.empty()) newline(out, 4);
                out += ']';
            }
        },
        t);
    newline(out, 3);
    out += '}';
}

// An absent value prints as null.
void print_optional(std::string& out, std::string_view key, const std::optional<json::Value>& value) {
    member(out, 3, key);
    if (value) json::append_pretty(out, *value, 3);
    else out += "null";
}

// The file paths must be valid UTF-8 (checked before anything is printed).
Result<void> print_journal(const JournalView& journal, const std::function<Result<void>(std::string_view)>& put) {
    // A piece is handed to `put` only between records, once the text reaches kPieceSize, so a
    // piece can exceed that size by one record. The last piece, with the closing brackets, is
    // always handed on, and a failing `put` ends the printing with its error. Each record's
    // applied comes from the view, so a change that a step starts from prints the step's former
    // value. An empty journal prints "changes": [] inside the outer braces.
    std::string out = "{";
    member(out, 1, "changes");
    out += '[';
    for (size_t i = 0; i < journal.size(); ++i) {
        const Change& c = journal.at(i);
        if (i) out += ',';
        newline(out, 2);
        out += '{';
        text_member(out, 3, "client", c.client);
        out += ',';
        member(out, 3, "target");
        print_target(out, c.target);
        out += ',';
        print_optional(out, "previous", c.previous);
        out += ',';
        print_optional(out, "applied", journal.applied(i));
        if (c.mode) {
            out += ',';
            text_member(out, 3, "mode", mode_text(*c.mode));
        }
        newline(out, 2);
        out += '}';
        if (out.size() >= kPieceSize) {
            VT_TRY(put(out));
            out.clear();
        }
    }
    if (journal.size()) newline(out, 1);
    out += ']';
    newline(out, 0);
    out += '}';
    return put(out);
}

// Only the kinds with a file are checked; clients, notes and registry texts are printed as they
// are. The error does not name the record.
Result<void> check_paths(const JournalView& journal) {
    for (size_t i = 0; i < journal.size(); ++i) {
        const bool valid = std::visit(
            [](const auto& t) {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, target::Registry> || std::is_same_v<T, target::Manual>) return true;
                else return is_valid_utf8(t.file);
            },
            journal.at(i).target);
        if (!valid) return Error("path contains invalid UTF-8 characters");
    }
    return {};
}

// The records of the journal file open as `fd`.
Result<Log> parse_journal_file(int fd) {
    // The whole file is read as one text. HeldJournal::read calls this again on the same
    // descriptor.
    auto read = MappedText::read_from_start(fd);
    if (!read.ok()) return std::move(read).error().context("cannot read changes.json");
    const std::string_view bytes = read->view();
    // Text that parses is valid UTF-8 (the reader checks every string), so
    // the whole-file check runs only for text that does not.
    auto parsed = parse_journal(bytes);
    // Only the message changes here: the UTF-8 error replaces the parser's, under the read context
    // instead of the corrupt one.
    if (!parsed.ok() && !is_valid_utf8(bytes))
        return Error("stream did not contain valid UTF-8").context("cannot read changes.json");
    return std::move(parsed).context("changes.json is corrupt");
}

// About how many records a journal's text holds, from the member every
// record names, so that the list of them is allocated once: growing it would
// hold the old and the new list at the same time.
size_t records_in(std::string_view text) {
    // Counts each occurrence of the quoted member name with memmem, resuming after each match. The
    // count is only an estimate: a string containing that text counts too, and a journal in list
    // form has no such member, so reserve may get too much or too little.
    static constexpr std::string_view kMember = "\"client\"";
    size_t count = 0;
    for (const char* at = text.data(); const void* found = ::memmem(at, static_cast<size_t>(text.end() - at),
                                                                    kMember.data(), kMember.size());
         ++count)
        at = static_cast<const char*>(found) + kMember.size();
    return count;
}

}  // namespace

std::string journal_path(const std::string& store_dir) { return path_join(store_dir, kJournalFile); }

// Only the reader's error text is kept. in_flight always stays empty, because the file has no
// member for it.
Result<Log> parse_journal(std::string_view text) {
    Reader r(text);
    Log log;
    log.changes.reserve(records_in(text));
    if (read_log(r, log) && r.finish()) return log;
    return Error(r.error().text());
}

// A journal that does not exist is no error: it gives an empty log and a HeldJournal without a
// descriptor, whose read gives an empty log again. The stamp is taken from the opened descriptor
// after parsing, so it describes the file that was read even if another file has since been
// renamed over the path.
Result<ReadJournal> read_held_journal(const std::string& store_dir) {
    auto opened = open_for_reading(journal_path(store_dir));
    if (!opened.ok()) {
        if (opened.error().os_code() == ENOENT) return ReadJournal{};
        return std::move(opened).error().context("cannot read changes.json");
    }
    // The descriptor is shared, so copies of a HeldJournal all use one descriptor.
    auto fd = std::make_shared<const Fd>(std::move(*opened));
    VT_TRY_ASSIGN(Log log, parse_journal_file(fd->get()));
    ReadJournal read{std::move(log), {}};
    read.file.stamp_ = fd_stamp(fd->get());
    read.file.fd_ = std::move(fd);
    return read;
}

// The held descriptor is dropped, and only the records stay.
Result<Log> load_journal(const std::string& store_dir) {
    VT_TRY_ASSIGN(ReadJournal read, read_held_journal(store_dir));
    return std::move(read.log);
}

// Differs when the path now names another file (a rename brings another inode) or when the same
// file changed in size, mode or time.
bool HeldJournal::is_current(const std::string& store_dir) const {
    return file_stamp(journal_path(store_dir)) == stamp_;
}

// Parses the held file again, not the path, so it gives the journal as it was held even after the
// path was replaced.
Result<Log> HeldJournal::read() const {
    if (!fd_) return Log{};
    return parse_journal_file(fd_->get());
}

// Paths are checked before write_atomic_kept is called, so invalid UTF-8 leaves the journal on
// disk untouched. The records are streamed to the temporary file's descriptor piece by piece. The
// descriptor kept after the rename is the new file, and its stamp is what is_current compares
// against later.
Result<HeldJournal> write_held_journal(const JournalView& journal, const std::string& store_dir) {
    VT_TRY(check_paths(journal));
    auto fill = [&](int fd) { return print_journal(journal, [fd](std::string_view piece) { return write_all(fd, piece); }); };
    VT_TRY_ASSIGN(Fd written, write_atomic_kept(journal_path(store_dir), fill));
    HeldJournal held;
    held.stamp_ = fd_stamp(written.get());
    held.fd_ = std::make_shared<const Fd>(std::move(written));
    return held;
}

// Prints only log.changes into one string. Steps in log.in_flight are not part of it, and every
// change prints its own applied.
Result<std::string> journal_text(const Log& log) {
    const JournalView journal(log.changes);
    VT_TRY(check_paths(journal));
    std::string text;
    VT_TRY(print_journal(journal, [&](std::string_view piece) -> Result<void> {
        text += piece;
        return {};
    }));
    return text;
}

// Writes log.changes alone, without the steps in flight, and discards the HeldJournal that
// write_held_journal returns.
Result<void> save_journal(const Log& log, const std::string& store_dir) {
    VT_TRY(write_held_journal(JournalView(log.changes), store_dir));
    return {};
}

}  // namespace vantrel
