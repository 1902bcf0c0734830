// An editable JSON settings file (Claude Code's settings.json): loaded whole,
// changed key by key with every change recorded in the journal under the
// caller's client, saved whole.
// A file that is not plain JSON is refused and never rewritten.
#pragma once

#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "edit/atomic_file.h"
#include "edit/journal.h"
#include "edit/journal_session.h"
#include "json/json.h"
#include "util/result.h"

namespace vantrel {

struct JsonDoc {
    std::string path;
    json::Object root;
    bool existed = false;  // the file was there when loaded, or has been saved since
    bool dirty = false;    // changed since loaded or last saved
    FileStamp stamp{};     // the file as loaded, or as last saved
};

// A missing file is an empty document; a blank one an empty document that
// existed.  Errors: "cannot read {}", "{} is not plain JSON (comments or
// trailing commas?); not touching it", "{} does not hold a JSON object".
Result<JsonDoc> load_json_doc(const std::string& path);
// load_json_doc, read through `session` (JournalSession::read_client), for
// a reader of a few top-level members of a file that may be large: `root`
// holds only the members named in `keys`, the rest is checked and dropped as
// it is read (json::parse_members).  The errors are those of load_json_doc.
// Never for a document that is written back.
Result<JsonDoc> load_json_doc_members(const std::string& path, const JournalSession& session,
                                      std::initializer_list<std::string_view> keys);

// The value at the path of keys, or nullptr (a missing key, or a value on the
// way that is not an object).
const json::Value* json_value_at(const json::Object& root, const std::vector<std::string>& keys);

// Sets the value at a path of one or more keys, creating missing objects on
// the way, recording each change under `client`.  Setting the value a
// key already holds changes and records nothing.  A value on the way that is
// not an object: "{path}: {keys joined by .} is not an object", with the
// document and the journal unchanged.
Result<void> set_path(JsonDoc& doc, Log& journal, std::string_view client, const std::vector<std::string>& keys,
                      json::Value value);

// Removes `key` from the top-level object `parent` and records it; does
// nothing when there is no such member.
void remove_path(JsonDoc& doc, Log& journal, std::string_view client, std::string_view parent, std::string_view key);

// The document as it is saved: pretty JSON and one final line feed.
std::string json_doc_text(const json::Object& root);

// Writes the document: a backup of an existing file first, the former
// permission bits kept; records nothing.  The document is clean afterwards,
// and `journal` keeps the text written (JournalSession::keep_written).
// False, with nothing written, when the file is no longer as it was loaded
// (see write_if_unchanged).
Result<bool> write_json_doc(JsonDoc& doc, const std::string& store_dir, JournalSession& journal);

// Writes the document back when it is dirty, with a "file" record for a file
// that did not exist; the journal on disk knows the changes before the write
// (JournalSession::write_client, inside a unit).
Result<void> save_json_doc(JsonDoc& doc, const std::string& store_dir, JournalSession& journal,
                           std::string_view client);

// The loaded document of `path` in `docs` (paths compared with path_equal), or nullptr.
JsonDoc* find_json_doc(std::deque<JsonDoc>& docs, std::string_view path);

// The loaded document of `path` in `docs` (paths compared with path_equal),
// else the file loaded and appended; on a load error the list stays as it was.
// Appending keeps earlier documents where they are.
Result<JsonDoc*> doc_for_path(std::deque<JsonDoc>& docs, const std::string& path);

}  // namespace vantrel
