// Putting recorded values back: every value the system wrote is put back
// while the file still holds it; whatever the user changed by hand is left
// alone.  JSON settings files are known here; the TOML files an app writes
// are known to that app, which lends its rules (TomlRules).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edit/journal_session.h"
#include "edit/json_doc.h"
#include "engine/locations.h"
#include "engine/session.h"
#include "toml/toml.h"
#include "util/result.h"

namespace vantrel {

// What the reverter needs to know of a kind of TOML file an app writes:
// reading it, putting a recorded value back, writing it.
class TomlRules {
public:
    virtual ~TomlRules() = default;
    // The file as an editable document, and its stamp; a missing file is an
    // empty document.
    virtual Result<toml::Document> load(const std::string& path, FileStamp& stamp) const = 0;
    // Puts `change` back at `target` while the document still holds what was
    // written: true.  Otherwise false, with `former` set when the value still
    // is the record's former one (the write never happened).
    virtual Result<bool> put_back(toml::Document& document, const target::Toml& target, const Change& change,
                                  const GatewayConfig& gateway, bool& former) const = 0;
    // Writes the changed document (a backup of the file first) while the file
    // is still `expected` (false otherwise; see write_if_unchanged).
    virtual Result<bool> write(const std::string& store_dir, const std::string& path, const toml::Document& document,
                               FileStamp& expected) const = 0;
    // Once written: the permission bits `former` that a record kept, given
    // back where they are due.
    virtual Result<void> restore_mode(const std::string& path, const toml::Document& document,
                                      unsigned former) const = 0;
};

// Undoes the changes of one or more journal clients.  A value is put back
// while the file still holds what the system wrote; a value that still is
// the record's former one was never written (a switch cut short before its
// write) and goes silently; anything else was changed by hand and is left.
// Each file is loaded once and written once, by finish.  Without TOML rules
// a TOML file is not opened and its records are left.  Runs inside a unit
// of the journal session (JournalSession::unit), from before its first
// run to after finish.
class Reverter {
public:
    Reverter(std::string store_dir, JournalSession& journal, GatewayConfig gateway, const TomlRules* toml);

    // Puts back the changes of `client` in the loaded documents, newest first.
    Result<void> run(std::string_view client);

    // A target this very call changed (Codex's model_provider taken out of
    // force): its other records are dropped without a note.
    void changed_here(Target target);

    // The loaded TOML document of `path`, or nullptr when there is no such
    // file (or no rules to read it with).
    Result<toml::Document*> toml_for(const std::string& path);
    // The document of `path` is to be written.
    void mark_toml_dirty(const std::string& path);

    // Saves the journal ahead (whatever this call recorded itself is on disk
    // before any file changes), then deletes the created files that hold
    // nothing of the user's and writes every changed document.
    Result<void> finish();

    Report take_report() { return std::move(report_); }

private:
    struct TomlFile {
        std::string path;
        toml::Document doc;
        FileStamp stamp;
        bool dirty = false;
        bool deleted = false;
        std::optional<unsigned> mode{};  // the bits to give back once the key is gone
    };

    Result<void> handle(const Change& change);
    void add(ReportKind kind, std::string text);
    bool is_changed_here(const Target& t) const;
    void left(const Change& change, bool former, const std::string& file, const std::vector<std::string>& path);
    Result<JsonDoc*> json_doc(const std::string& path);
    Result<void> json_change(const target::Json& t, const Change& change);
    Result<void> json_container(const target::JsonContainer& t);
    Result<TomlFile*> toml_file(const std::string& path);
    Result<void> toml_change(const target::Toml& t, const Change& change);
    Result<void> delete_created(const std::string& path);

    const std::string store_dir_;
    JournalSession& journal_;
    const GatewayConfig gateway_;
    const TomlRules* const toml_;
    Report report_;
    std::deque<JsonDoc> docs_;
    std::deque<TomlFile> tomls_;
    std::vector<std::string> deletions_;
    std::vector<Target> changed_here_;
};

// Undoes the changes of one journal client with a Reverter of its own, as
// one unit; on success the journal no longer holds any change of `client`.
Result<Report> revert_journal_client(const std::string& store_dir, JournalSession& journal, std::string_view client,
                                     const GatewayConfig& gateway, const TomlRules* toml);

}  // namespace vantrel
