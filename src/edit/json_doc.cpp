/*
 * Loads a JSON settings file into a JsonDoc, changes it member by member while recording each
 * change in the journal, and writes it back whole. json_doc_of turns the read bytes into the root
 * object and sets `existed`. set_path and remove_path change `root`, record the change ahead and
 * set `dirty`. save_json_doc saves the journal before write_json_doc replaces the file, and
 * write_json_doc writes only when the file still matches `stamp`. doc_for_path keeps one loaded
 * document per path in a deque.
 */
#include "edit/json_doc.h"

#include <cerrno>
#include <optional>

#include "edit/atomic_file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// A recorded value: a JSON null is recorded as absent, as the journal reads
// it back anyway.
std::optional<json::Value> recorded(const json::Value* value) {
    // A null pointer (no member) and a JSON null both give nullopt, so the two are recorded the
    // same way.
    if (!value || value->is_null()) return std::nullopt;
    return *value;
}

// Joins the first `count` keys with dots: for keys {"a","b","c"} and count 2 the result is "a.b".
// `count` must not exceed keys.size().
std::string joined_keys(const std::vector<std::string>& keys, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '.';
        out += keys[i];
    }
    return out;
}

// The document of `bytes`, read from `path` with the stamp in `doc`; `kept`,
// when given, names the only members kept.
Result<JsonDoc> json_doc_of(JsonDoc doc, Result<std::string> bytes,
                            std::optional<std::initializer_list<std::string_view>> kept = std::nullopt) {
    const std::string& path = doc.path;
    if (!bytes.ok()) {
        // A missing file is not an error: the document comes back with an empty root and `existed`
        // false.
        if (bytes.error().os_code() == ENOENT) return doc;
        return std::move(bytes).error().context("cannot read " + path_display(path));
    }
    // A file that parses is valid UTF-8 and more than white space, so the
    // whole-file checks run only for one that does not (they cost more than
    // the parse).
    auto parsed = kept ? json::parse_members(*bytes, *kept) : json::parse(*bytes);
    if (!parsed.ok()) {
        // UTF-8 is checked only once parsing has failed.
        if (!is_valid_utf8(*bytes))
            return Error("stream did not contain valid UTF-8").context("cannot read " + path_display(path));
        doc.existed = true;
        // A file holding only white space counts as an existing, empty document, so save_json_doc
        // writes no "file" record for it.
        if (trim_unicode(*bytes).empty()) return doc;
        return std::move(parsed).error().context(path_display(path) +
                                                 " is not plain JSON (comments or trailing commas?); not touching it");
    }
    doc.existed = true;
    // `existed` is already set, but a top-level array or scalar is refused.
    if (!parsed->is_object()) return Error(path_display(path) + " does not hold a JSON object");
    doc.root = std::move(parsed->as_object());
    return doc;
}

}  // namespace

Result<JsonDoc> load_json_doc(const std::string& path) {
    JsonDoc doc;
    doc.path = path;
    // The stamp filled here is the one write_json_doc later hands to write_if_unchanged.
    auto bytes = read_stamped(path, doc.stamp);
    return json_doc_of(std::move(doc), std::move(bytes));
}

Result<JsonDoc> load_json_doc_members(const std::string& path, const JournalSession& session,
                                      std::initializer_list<std::string_view> keys) {
    JsonDoc doc;
    doc.path = path;
    auto bytes = session.read_client(path, doc.stamp);
    return json_doc_of(std::move(doc), std::move(bytes), keys);
}

// `found` is the value of the last key. `current` turns null when that value is not an object, so
// a further key yields nullptr. For root {"a":{"b":1}}, keys ["a","b"] give 1, and ["a","b","c"]
// give nullptr. An empty path also gives nullptr.
const json::Value* json_value_at(const json::Object& root, const std::vector<std::string>& keys) {
    const json::Object* current = &root;
    const json::Value* found = nullptr;
    for (const auto& key : keys) {
        if (!current) return nullptr;
        found = current->find(key);
        if (!found) return nullptr;
        current = found->if_object();
    }
    return found;
}

Result<void> set_path(JsonDoc& doc, Log& journal, std::string_view client, const std::vector<std::string>& keys,
                      json::Value value) {
    if (keys.empty()) return Error(path_display(doc.path) + ": empty key path");
    const json::Value* current = json_value_at(doc.root, keys);
    // An equal value returns early, so the document stays clean and nothing is recorded.
    if (current && *current == value) return {};
    std::optional<json::Value> previous = recorded(current);

    // Check the whole way first, so that a failure changes nothing.
    {
        const json::Object* parent = &doc.root;
        // The check stops at the first missing key, since everything below it will be created. For
        // keys ["env","X"], when "env" holds a string, the error names "env".
        for (size_t i = 0; i + 1 < keys.size() && parent; ++i) {
            const json::Value* next = parent->find(keys[i]);
            if (!next) break;  // created below, empty
            parent = next->if_object();
            if (!parent)
                return Error(path_display(doc.path) + ": " + joined_keys(keys, i + 1) + " is not an object");
        }
    }

    json::Object* parent = &doc.root;
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        json::Value* next = parent->find(keys[i]);
        if (!next) {
            // Each created object is recorded as a container under its key prefix. Keys
            // ["a","b","c"] with nothing present record ["a"], then ["a","b"].
            next = &parent->set(keys[i], json::Object{});
            auto made = keys.begin() + static_cast<std::ptrdiff_t>(i + 1);
            record_change(journal, client, target::JsonContainer{doc.path, std::vector<std::string>(keys.begin(), made)},
                          std::nullopt, std::nullopt);
        }
        // This is never null here: the check above rejected non-objects, and missing ones were
        // just created.
        parent = next->if_object();
    }
    parent->set(keys.back(), value);
    record_ahead(journal, client, target::Json{doc.path, keys}, std::move(previous), std::move(value));
    doc.dirty = true;
    return {};
}

void remove_path(JsonDoc& doc, Log& journal, std::string_view client, std::string_view parent, std::string_view key) {
    // Only two levels are reached: `parent` is a top-level member of the root.
    json::Value* holder = doc.root.find(parent);
    json::Object* object = holder ? holder->if_object() : nullptr;
    if (!object) return;
    const json::Value* member = object->find(key);
    if (!member) return;
    // The old value is recorded before the member is erased, with no new value.
    record_ahead(journal, client, target::Json{doc.path, {std::string(parent), std::string(key)}}, recorded(member),
                 std::nullopt);
    object->remove(key);
    doc.dirty = true;
}

std::string json_doc_text(const json::Object& root) {
    std::string text;
    json::append_pretty(text, root, 0);
    text += '\n';
    return text;
}

Result<bool> write_json_doc(JsonDoc& doc, const std::string& store_dir, JournalSession& journal) {
    // The backup is taken before anything is written, so a failed backup leaves the file as it
    // was.
    VT_TRY(backup_file(store_dir, doc.path));
    std::string text = json_doc_text(doc.root);
    VT_TRY_ASSIGN(const bool written, write_if_unchanged(doc.path, text, 07777, doc.stamp));
    // When the file changed since `stamp`, `dirty` and `existed` stay as they were.
    if (!written) return false;
    doc.existed = true;
    doc.dirty = false;
    journal.keep_written(doc.path, doc.stamp, std::move(text));
    return true;
}

Result<void> save_json_doc(JsonDoc& doc, const std::string& store_dir, JournalSession& journal,
                           std::string_view client) {
    if (!doc.dirty) return {};
    // A document whose file did not exist also records the file itself, before the journal is
    // saved.
    if (!doc.existed) record_change(journal.log(), client, target::File{doc.path}, std::nullopt, std::nullopt);
    // The journal reaches disk before the client file is written, so it knows the changes first.
    VT_TRY(journal.save_ahead());
    // The stamp is copied before the callback runs, so write_client gets the stamp as loaded even
    // if the write updates doc.stamp.
    const FileStamp before = doc.stamp;
    VT_TRY(journal.write_client(doc.path, before, [&] { return write_json_doc(doc, store_dir, journal); }));
    // The journal is saved again after the write.
    return journal.save();
}

JsonDoc* find_json_doc(std::deque<JsonDoc>& docs, std::string_view path) {
    for (auto& doc : docs)
        if (path_equal(doc.path, path)) return &doc;
    return nullptr;
}

Result<JsonDoc*> doc_for_path(std::deque<JsonDoc>& docs, const std::string& path) {
    // A loaded document is reused rather than read again, which keeps its unsaved changes.
    if (JsonDoc* loaded = find_json_doc(docs, path)) return loaded;
    VT_TRY_ASSIGN(JsonDoc loaded, load_json_doc(path));
    // On a load error the macro returns before this line, so `docs` is unchanged. Growing a deque
    // at the end leaves pointers to earlier documents valid.
    docs.push_back(std::move(loaded));
    return &docs.back();
}

}  // namespace vantrel
