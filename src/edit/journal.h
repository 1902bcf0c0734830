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
    // The file's permission bits from before the system narrowed them (a
    // config.toml that holds the key), given back when the key leaves the
    // file.  Written as the member "mode" (octal digits), which readers that
    // do not know it skip.
    std::optional<unsigned> mode{};
};

class JournalSession;

struct Log {
    std::vector<Change> changes;
    // Steps of writes that are about to happen, each from the value the file
    // holds to the one it will hold, where the change's record alone could
    // not tell the undo about both (see record_ahead).  They reach the
    // journal on disk only while their write may be under way.
    std::vector<Change> in_flight{};
    // The session that keeps this log on disk; none for a log in memory only.
    JournalSession* session{};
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

// record_change for a change that is about to be written over `current`,
// the value the file holds now.  When the target is recorded already and
// `current` is not its `previous`, the journal saved before the write also
// holds the step from `current` to `applied` (a second change of the same
// target), so that the undo finds the file's value whether or not the write
// happened.  Later changes of the same target, left by a write that was cut
// short, are dropped: this write settles the value.
void record_ahead(Log& log, std::string_view client, Target target, std::optional<json::Value> current,
                  std::optional<json::Value> applied);

// The first change of `client` and `target`, or nullptr.
Change* find_change(Log& log, std::string_view client, const Target& target);

// Around every write of a client file: before it, the journal on disk is
// brought up to the log in memory (the change is known before it can be on
// disk); after it, the steps in flight are settled.  For a log that no
// session keeps they only settle the steps in memory.
Result<void> journal_before_write(Log& log);
Result<void> journal_after_write(Log& log);

// Copies of the changes of `client`, in journal order.
std::vector<Change> changes_of(const Log& log, std::string_view client);

bool targets_equal(const Target& a, const Target& b);
// Whether two paths name the same path: byte-equal, or the same components.
bool path_equal(std::string_view a, std::string_view b);

// The journal of one operation: read at the start without any lock (the
// file is only ever replaced whole), written back in short steps.  Each
// write takes the lock (the in-process gate and an advisory lock on
// `changes.lock`, mode 0600, in the store directory), reads the journal
// again and writes this session's own changes over what is there, so that
// no writer's records are lost to another's, and nobody waits long.  A
// session that changed nothing writes and creates nothing.  When the lock
// file cannot be opened or locked (a directory in its place, a file system
// without locks) the in-process gate alone keeps the order.
class JournalSession {
public:
    // Reads the journal; creates nothing.
    static Result<JournalSession> open(const std::string& store_dir);
    JournalSession(JournalSession&&) noexcept;
    JournalSession& operator=(JournalSession&&) noexcept;
    ~JournalSession();

    Log& log() { return log_; }
    const Log& log() const { return log_; }
    // Writes the journal with the steps in flight (before a client write).
    Result<void> save_ahead();
    // Settles the steps in flight and writes the journal.
    Result<void> save();

private:
    JournalSession(std::string store_dir, Log log);
    Result<void> write(bool ahead);
    std::string store_dir_;
    Log log_;
    std::vector<Change> base_;  // the journal as this session last read or wrote it
};

}  // namespace vantrel
