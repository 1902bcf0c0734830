// The change journal's records: every edit the system made to a client app's
// configuration, so that switching the app off can put it back.  Its file is
// read and written in journal_format.h, kept on disk by the session of
// journal_session.h.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"
#include "util/digest.h"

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

// What a change touched, tagged by its kind.
using Target = std::variant<target::Json, target::JsonContainer, target::Toml, target::Registry, target::File,
                            target::Manual>;

// The kind texts, in the order of the Target variants.
inline constexpr std::array<std::string_view, 6> kTargetKinds = {"json",     "json_container", "toml",
                                                                 "registry", "file",           "manual"};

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

struct Log {
    std::vector<Change> changes;
    // Steps of writes that are about to happen, each from the value the file
    // holds to the one it will hold, where the change's record alone could
    // not tell the undo about both (see record_ahead).  They reach the
    // journal on disk only while their write may be under way.
    std::vector<Change> in_flight{};
};

// The kind text of a target ("json", ...).
const char* target_kind(const Target& t);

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

// Copies of the changes of `client`, in journal order.
std::vector<Change> changes_of(const Log& log, std::string_view client);

bool targets_equal(const Target& a, const Target& b);
// Whether two paths name the same path: byte-equal, or the same components.
bool path_equal(std::string_view a, std::string_view b);
// What makes two changes the same record (equal clients, targets_equal), as
// one text for indexing: the client and the target, file paths by their
// components.
std::string record_key(const Change& change);

// The journal as it is written ahead of a client write: the changes, then
// each step in flight, and the change a step starts from holding the step's
// former value until the write is done (the last step of several).  It
// refers to both lists and copies nothing.
class JournalView {
public:
    explicit JournalView(const std::vector<Change>& changes);
    JournalView(const std::vector<Change>& changes, const std::vector<Change>& steps);

    size_t size() const { return changes_.size() + steps_.size(); }
    const Change& at(size_t i) const { return i < changes_.size() ? changes_[i] : steps_[i - changes_.size()]; }
    // The applied value record `i` holds.
    const std::optional<json::Value>& applied(size_t i) const;

private:
    const std::vector<Change>& changes_;
    const std::vector<Change>& steps_;
    std::vector<std::pair<size_t, const Change*>> starts_;  // a change, and the step that starts from it
};

// The records of a journal as they are written, as one digest: two journals
// with equal digests write the same text.
Digest::Value journal_digest(const JournalView& journal);

}  // namespace vantrel
