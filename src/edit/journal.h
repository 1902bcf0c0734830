// The change journal `changes.json`: every edit the system made to a client
// app's configuration, so that switching the app off can put it back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace vantrel {

namespace target {
struct Json {
    std::string file;
    std::vector<std::string> path;
};
struct JsonContainer {
    std::string file;
    std::vector<std::string> path;
};
struct Toml {
    std::string file;
    std::vector<std::string> path;
};
struct Registry {
    std::string key;
    std::string name;
};
struct File {
    std::string file;
};
struct Manual {
    std::string note;
};
}  // namespace target

// What a change touched, tagged by its kind ("json", "json_container",
// "toml", "registry", "file", "manual").
using Target = std::variant<target::Json, target::JsonContainer, target::Toml, target::Registry, target::File,
                            target::Manual>;

struct Change {
    std::string client;
    Target target;
    std::optional<json::Value> previous;  // absent: nothing was there (a JSON null reads as absent)
    std::optional<json::Value> applied;   // absent: the latest change removed it
};

struct Log {
    std::vector<Change> changes;
};

// The kind text of a target ("json", ...).
const char* target_kind(const Target& t);

// Reads changes.json in the store directory; a missing file is an empty log.
// Errors: "cannot read changes.json" over the cause (text that is not UTF-8:
// "stream did not contain valid UTF-8"); "changes.json is corrupt" over the
// reader's text ("{message} at line {line} column {column}").
Result<Log> load_journal(const std::string& store_dir);
// Reads the text of a journal; the error is the reader's text alone.
Result<Log> parse_journal(std::string_view text);
// Writes the whole log to changes.json atomically.  A `file` path that is
// not valid UTF-8: "path contains invalid UTF-8 characters", nothing written.
Result<void> save_journal(const Log& log, const std::string& store_dir);
// The text save_journal writes (no final line feed), or the path error.
Result<std::string> journal_text(const Log& log);

// Adds one change, or updates the `applied` of the first change with the same
// client and target (keeping its `previous`).
void record_change(Log& log, std::string_view client, Target target, std::optional<json::Value> previous,
                   std::optional<json::Value> applied);

// Copies of the changes of `client`, in journal order.
std::vector<Change> changes_of(const Log& log, std::string_view client);

bool targets_equal(const Target& a, const Target& b);
// Whether two paths name the same path: byte-equal, or the same components.
bool path_equal(std::string_view a, std::string_view b);

// Exclusive use of the journal from its load to its save: one holder at a
// time in this process and across processes (an advisory lock on the lock
// file `changes.lock`, mode 0600, in the store directory, which is created
// when missing).  Everything that edits the journal opens a session first,
// loads through it and saves through it, so that no writer's records are
// lost to another writer's save.  A session may end on another thread than
// the one that opened it.
class JournalSession {
public:
    // Waits for the lock, then loads the journal.
    static Result<JournalSession> open(const std::string& store_dir);
    JournalSession(JournalSession&&) noexcept;
    JournalSession& operator=(JournalSession&&) noexcept;
    ~JournalSession();

    Log& log() { return log_; }
    const Log& log() const { return log_; }
    // Saves the journal; the lock is held until the session ends.
    Result<void> save();

private:
    struct Lock;
    JournalSession(std::unique_ptr<Lock> lock, std::string store_dir, Log log);
    std::unique_ptr<Lock> lock_;
    std::string store_dir_;
    Log log_;
};

}  // namespace vantrel
