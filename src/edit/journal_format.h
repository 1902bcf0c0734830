// The journal's file `changes.json`: reading and writing its text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "edit/atomic_file.h"
#include "edit/journal.h"
#include "util/file.h"
#include "util/result.h"

namespace vantrel {

// changes.json in the store directory.
std::string journal_path(const std::string& store_dir);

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

struct ReadJournal;

// The journal file as it was read or written, held open: while it is held no
// other file can take its identity, so a file at the journal's path with the
// same identity, size and time is still that file (the journal is only ever
// replaced whole, never changed in place).  Copies share the open file.
class HeldJournal {
public:
    // No file: there was no journal.
    HeldJournal() = default;

    bool exists() const { return fd_ != nullptr; }
    // Whether changes.json in `store_dir` is still this file (or, for no
    // file, is still missing).
    bool is_current(const std::string& store_dir) const;
    // Its records, read again from the file (none for no file).  Errors: those
    // of load_journal.
    Result<Log> read() const;

private:
    friend Result<ReadJournal> read_held_journal(const std::string& store_dir);
    friend Result<HeldJournal> write_held_journal(const JournalView& journal, const std::string& store_dir);
    std::shared_ptr<const Fd> fd_;
    FileStamp stamp_{};
};

struct ReadJournal {
    Log log;
    HeldJournal file;
};

// load_journal, with the file read held.
Result<ReadJournal> read_held_journal(const std::string& store_dir);
// save_journal of `journal`, printed straight into the file, which is then
// held.
Result<HeldJournal> write_held_journal(const JournalView& journal, const std::string& store_dir);

}  // namespace vantrel
