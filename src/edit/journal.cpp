#include "edit/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <unordered_map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "edit/atomic_file.h"
#include "json/reader.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

using json::Reader;

constexpr const char* kJournalFile = "changes.json";
constexpr const char* kLockFile = "changes.lock";

// The kinds in the order of the Target variants.
constexpr std::array<std::string_view, 6> kKinds = {"json", "json_container", "toml", "registry", "file", "manual"};
constexpr std::array<std::string_view, 6> kVariantNames = {"Json", "JsonContainer", "Toml", "Registry", "File", "Manual"};

// ---- reading ----
//
// The records are read straight from the text so that every error names the
// place where reading stopped.  A record's own errors (a missing or repeated
// field, a wrong type inside a target) are placed after the end of the
// object or list they belong to; a target is read whole before its kind's
// fields are looked at, so its field errors point past the whole target.

enum class FieldType { Path, Text, TextList };

struct Field {
    std::string_view name;
    FieldType type;
};

struct VariantShape {
    std::array<Field, 2> fields;
    size_t count;
};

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
    if (type != FieldType::TextList) {
        const std::string* s = v.if_string();
        if (!s) return r.fail(json::invalid_type(v, type == FieldType::Path ? "path string" : "a string"));
        text = *s;
        return true;
    }
    if (!v.is_array()) return r.fail(json::invalid_type(v, "a sequence"));
    list.clear();
    for (const json::Value& item : v.as_array()) {
        const std::string* s = item.if_string();
        if (!s) return r.fail(json::invalid_type(item, "a string"));
        list.push_back(*s);
    }
    return true;
}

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

bool read_kind(Reader& r, std::optional<size_t>& kind) {
    std::string text;
    if (!r.read_string(text, "variant identifier")) return false;
    for (size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i] == text) {
            kind = i;
            return true;
        }
    }
    return r.fail_here(json::unknown_variant(
        text, {kKinds[0], kKinds[1], kKinds[2], kKinds[3], kKinds[4], kKinds[5]}));
}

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
            while (r.next_element(more) && more)
                if (!r.read_value_keep_duplicates(elements.emplace_back())) return false;
            return !r.failed();
        }
        std::string key;
        bool done = false;
        while (r.next_key(key, done) && !done) {
            if (key == "kind") {
                if (kind) return r.fail(json::duplicate_field("kind"));
                if (!r.colon() || !read_kind(r, kind)) return false;
                continue;
            }
            json::Value value;
            if (!r.colon() || !r.read_value_keep_duplicates(value)) return false;
            members.push_back(std::move(key), std::move(value));
        }
        if (r.failed()) return false;
        if (!kind) return r.fail(json::missing_field("kind"));
        return true;
    });
    if (!ok) return false;
    return as_list ? target_from_elements(r, *kind, elements, out) : target_from_members(r, *kind, members, out);
}

// "0644": the octal digits of permission bits; anything else is no mode.
std::optional<unsigned> mode_from_text(const json::Value& v) {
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

std::string mode_text(unsigned bits) {
    std::string out;
    for (int shift = 9; shift >= 0; shift -= 3) out += static_cast<char>('0' + ((bits >> shift) & 7));
    return out;
}

bool read_change(Reader& r, Change& out) {
    return r.read_record("struct Change", [&](Reader::Form form) {
        if (form == Reader::Form::Seq) {
            bool more = false;
            auto element = [&](size_t index) {
                if (!r.next_element(more)) return false;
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
                std::optional<json::Value> mode;
                read = r.colon() && r.read_optional_value(mode);
                out.mode = mode ? mode_from_text(*mode) : std::nullopt;
            } else {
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

json::Value target_value(const Target& t, bool& bad_path) {
    json::Object o;
    o.push_back("kind", target_kind(t));
    auto path_text = [&](const std::string& file) {
        if (!is_valid_utf8(file)) bad_path = true;
        return json::Value(file);
    };
    auto text_list = [](const std::vector<std::string>& items) {
        json::Array a;
        for (const std::string& s : items) a.emplace_back(s);
        return json::Value(std::move(a));
    };
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, target::Registry>) {
                o.push_back("key", v.key);
                o.push_back("name", v.name);
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                o.push_back("note", v.note);
            } else if constexpr (std::is_same_v<T, target::File>) {
                o.push_back("file", path_text(v.file));
            } else {
                o.push_back("file", path_text(v.file));
                o.push_back("path", text_list(v.path));
            }
        },
        t);
    return json::Value(std::move(o));
}

// ---- paths ----

// A path's components: the root, then "." (only where a relative path starts
// with it), ".." and names; empty components and other "." are dropped.
std::vector<std::string_view> path_components(std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p[0] == '/') out.push_back("/");
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = std::min(p.find('/', start), p.size());
        std::string_view part = p.substr(start, end - start);
        if (!part.empty() && (part != "." || start == 0)) out.push_back(part);
        start = end + 1;
    }
    return out;
}

// ---- the session lock ----

// One holder at a time within this process, per store directory.  Unlike a
// mutex it may be released by another thread than the one that took it.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;

    void acquire() {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return !held; });
        held = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> l(m);
            held = false;
        }
        cv.notify_one();
    }
};

std::shared_ptr<Gate> gate_for(const std::string& store_dir) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<Gate>> gates;
    std::lock_guard<std::mutex> l(guard);
    auto& g = gates[store_dir];
    if (!g) g = std::make_shared<Gate>();
    return g;
}

}  // namespace

const char* target_kind(const Target& t) { return kKinds[t.index()].data(); }

Result<Log> parse_journal(std::string_view text) {
    Reader r(text);
    Log log;
    if (read_log(r, log) && r.finish()) return log;
    return Error(r.error().text());
}

namespace {

// The journal on disk: its changes and its text (none when there is no file).
struct JournalFile {
    Log log;
    std::optional<std::string> text;
};

Result<JournalFile> read_journal(const std::string& store_dir) {
    auto bytes = read_file_bytes(path_join(store_dir, kJournalFile));
    if (!bytes.ok()) {
        if (bytes.error().os_code() == ENOENT) return JournalFile{};
        return std::move(bytes).error().context("cannot read changes.json");
    }
    if (!is_valid_utf8(*bytes)) return Error("stream did not contain valid UTF-8").context("cannot read changes.json");
    VT_TRY_ASSIGN(Log log, parse_journal(*bytes).context("changes.json is corrupt"));
    return JournalFile{std::move(log), std::move(*bytes)};
}

}  // namespace

Result<Log> load_journal(const std::string& store_dir) {
    VT_TRY_ASSIGN(JournalFile file, read_journal(store_dir));
    return std::move(file.log);
}

Result<std::string> journal_text(const Log& log) {
    json::Array changes;
    bool bad_path = false;
    for (const Change& c : log.changes) {
        json::Object o;
        o.push_back("client", c.client);
        o.push_back("target", target_value(c.target, bad_path));
        o.push_back("previous", c.previous ? *c.previous : json::Value());
        o.push_back("applied", c.applied ? *c.applied : json::Value());
        if (c.mode) o.push_back("mode", mode_text(*c.mode));
        if (bad_path) return Error("path contains invalid UTF-8 characters");
        changes.emplace_back(std::move(o));
    }
    json::Object top;
    top.push_back("changes", std::move(changes));
    return json::to_pretty(json::Value(std::move(top)));
}

Result<void> save_journal(const Log& log, const std::string& store_dir) {
    VT_TRY_ASSIGN(std::string text, journal_text(log));
    return write_atomic(path_join(store_dir, kJournalFile), text);
}

bool path_equal(std::string_view a, std::string_view b) {
    return a == b || path_components(a) == path_components(b);
}

bool targets_equal(const Target& a, const Target& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b);
            if constexpr (std::is_same_v<T, target::Registry>) {
                return x.key == y.key && x.name == y.name;
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                return x.note == y.note;
            } else if constexpr (std::is_same_v<T, target::File>) {
                return path_equal(x.file, y.file);
            } else {
                return path_equal(x.file, y.file) && x.path == y.path;
            }
        },
        a);
}

void record_change(Log& log, std::string_view client, Target target, std::optional<json::Value> previous,
                   std::optional<json::Value> applied) {
    for (Change& c : log.changes) {
        if (c.client == client && targets_equal(c.target, target)) {
            c.applied = std::move(applied);
            return;
        }
    }
    log.changes.push_back(Change{std::string(client), std::move(target), std::move(previous), std::move(applied)});
}

std::vector<Change> changes_of(const Log& log, std::string_view client) {
    std::vector<Change> out;
    for (const Change& c : log.changes)
        if (c.client == client) out.push_back(c);
    return out;
}

Change* find_change(Log& log, std::string_view client, const Target& target) {
    for (Change& c : log.changes)
        if (c.client == client && targets_equal(c.target, target)) return &c;
    return nullptr;
}

void record_ahead(Log& log, std::string_view client, Target target, std::optional<json::Value> current,
                  std::optional<json::Value> applied) {
    auto same = [&](const Change& c) { return c.client == client && targets_equal(c.target, target); };
    auto first = std::find_if(log.changes.begin(), log.changes.end(), same);
    if (first == log.changes.end()) {
        log.changes.push_back(Change{std::string(client), std::move(target), std::move(current), std::move(applied)});
        return;
    }
    log.changes.erase(std::remove_if(std::next(first), log.changes.end(), same), log.changes.end());
    if (current != first->previous && current != applied) {
        auto step = std::find_if(log.in_flight.begin(), log.in_flight.end(), same);
        if (step != log.in_flight.end()) step->applied = applied;  // the file still holds the step's former value
        else log.in_flight.push_back(Change{std::string(client), target, std::move(current), applied});
    }
    first->applied = std::move(applied);
}

Result<void> journal_before_write(Log& log) {
    if (log.session) return log.session->save_ahead();
    return {};
}

Result<void> journal_after_write(Log& log) {
    if (log.session) return log.session->save();
    log.in_flight.clear();
    return {};
}

// ---- merging ----

namespace {

// What makes two changes the same record: the client and the target, file
// paths by their components (as targets_equal compares them).
std::string change_key(const Change& c) {
    std::string key = c.client;
    key += '\x1f';
    key += target_kind(c.target);
    auto add = [&key](std::string_view part) {
        key += '\x1f';
        key += part;
    };
    auto add_path = [&](std::string_view file) {
        key += '\x1f';
        for (std::string_view part : path_components(file)) {
            key += part;
            key += '\0';
        }
    };
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, target::Registry>) {
                add(t.key);
                add(t.name);
            } else if constexpr (std::is_same_v<T, target::Manual>) {
                add(t.note);
            } else if constexpr (std::is_same_v<T, target::File>) {
                add_path(t.file);
            } else {
                add_path(t.file);
                for (const std::string& p : t.path) add(p);
            }
        },
        c.target);
    return key;
}

bool same_values(const Change& a, const Change& b) {
    return a.previous == b.previous && a.applied == b.applied && a.mode == b.mode;
}

using KeyIndex = std::unordered_map<std::string, std::vector<size_t>>;

KeyIndex index_by_key(const std::vector<Change>& changes, std::vector<std::string>& keys) {
    KeyIndex index;
    keys.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
        keys.push_back(change_key(changes[i]));
        index[keys.back()].push_back(i);
    }
    return index;
}

// Writes this session's own changes over the journal as it is on disk now.
// `base` is the journal as the session last read or wrote it, `mine` the
// log in memory, `theirs` the file now.  A record this session added,
// changed or removed is taken from `mine`; every other record as `theirs`
// has it, so another writer's records stay.
std::vector<Change> merge_changes(const std::vector<Change>& base, const std::vector<Change>& mine,
                                  const std::vector<Change>& theirs) {
    std::vector<std::string> base_keys, mine_keys, their_keys;
    const KeyIndex in_base = index_by_key(base, base_keys);
    const KeyIndex in_mine = index_by_key(mine, mine_keys);
    const KeyIndex in_theirs = index_by_key(theirs, their_keys);
    static const std::vector<size_t> kNone;
    auto of = [](const KeyIndex& index, const std::string& key) -> const std::vector<size_t>& {
        auto it = index.find(key);
        return it == index.end() ? kNone : it->second;
    };
    std::unordered_map<std::string, bool> touched_cache;
    auto touched = [&](const std::string& key) {
        auto [it, fresh] = touched_cache.try_emplace(key, false);
        if (fresh) {
            const auto& b = of(in_base, key);
            const auto& m = of(in_mine, key);
            bool same = b.size() == m.size();
            for (size_t i = 0; same && i < b.size(); ++i) same = same_values(base[b[i]], mine[m[i]]);
            it->second = !same;
        }
        return it->second;
    };

    // Records new to this session come after those another writer saved
    // meanwhile: the order in which they reached the file.
    std::vector<Change> out, added;
    out.reserve(std::max(mine.size(), theirs.size()));
    std::vector<bool> taken(theirs.size(), false);
    std::unordered_map<std::string, size_t> seen;
    for (size_t i = 0; i < mine.size(); ++i) {
        const std::string& key = mine_keys[i];
        if (touched(key)) {
            (in_base.count(key) ? out : added).push_back(mine[i]);
            continue;
        }
        const size_t nth = seen[key]++;
        const auto& t = of(in_theirs, key);
        if (nth < t.size()) {
            out.push_back(theirs[t[nth]]);
            taken[t[nth]] = true;
        }
    }
    for (size_t j = 0; j < theirs.size(); ++j)
        if (!taken[j] && !touched(their_keys[j])) out.push_back(theirs[j]);
    out.insert(out.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return out;
}

// The journal as written ahead of a client write: each step in flight after
// the changes, and the change it starts from holding the step's former value
// until the write is done.
std::vector<Change> with_steps(std::vector<Change> changes, const std::vector<Change>& steps) {
    for (const Change& step : steps) {
        for (Change& c : changes) {
            if (c.client == step.client && targets_equal(c.target, step.target)) {
                c.applied = step.previous;
                break;
            }
        }
    }
    changes.insert(changes.end(), steps.begin(), steps.end());
    return changes;
}

bool same_changes(const std::vector<Change>& a, const std::vector<Change>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].client != b[i].client || !targets_equal(a[i].target, b[i].target) || !same_values(a[i], b[i]))
            return false;
    return true;
}

// The file lock on changes.lock, given up when it goes out of scope; none
// when the file cannot be opened or locked.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        do {
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

// ---- JournalSession ----

Result<JournalSession> JournalSession::open(const std::string& store_dir) {
    VT_TRY_ASSIGN(Log log, load_journal(store_dir));
    return JournalSession(store_dir, std::move(log));
}

JournalSession::JournalSession(std::string store_dir, Log log)
    : store_dir_(std::move(store_dir)), log_(std::move(log)), base_(log_.changes) {
    log_.session = this;
}

JournalSession::JournalSession(JournalSession&& other) noexcept
    : store_dir_(std::move(other.store_dir_)), log_(std::move(other.log_)), base_(std::move(other.base_)) {
    log_.session = this;
}

JournalSession& JournalSession::operator=(JournalSession&& other) noexcept {
    store_dir_ = std::move(other.store_dir_);
    log_ = std::move(other.log_);
    base_ = std::move(other.base_);
    log_.session = this;
    return *this;
}

JournalSession::~JournalSession() = default;

Result<void> JournalSession::save_ahead() { return write(true); }

Result<void> JournalSession::save() { return write(false); }

Result<void> JournalSession::write(bool ahead) {
    if (!ahead) log_.in_flight.clear();
    // Nothing of this session's own to write: nothing is created or locked.
    if (log_.in_flight.empty() && same_changes(base_, log_.changes)) return {};

    std::shared_ptr<Gate> gate = gate_for(store_dir_);
    gate->acquire();
    struct Release {
        Gate& g;
        ~Release() { g.release(); }
    } release{*gate};
    VT_TRY(create_directories(store_dir_));
    FileLock lock(path_join(store_dir_, kLockFile));

    VT_TRY_ASSIGN(JournalFile now, read_journal(store_dir_));
    std::vector<Change> merged = merge_changes(base_, log_.changes, now.log.changes);
    std::vector<Change> disk = ahead ? with_steps(merged, log_.in_flight) : merged;
    VT_TRY_ASSIGN(std::string text, journal_text(Log{disk}));
    if (now.text ? *now.text != text : !disk.empty())
        VT_TRY(write_atomic(path_join(store_dir_, kJournalFile), text));
    base_ = std::move(disk);
    log_.changes = std::move(merged);
    return {};
}

}  // namespace vantrel
