// The journal's file `changes.json`: reading and writing its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "edit/journal.h"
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

// The journal on disk: its changes and its text (none when there is no file).
struct JournalFile {
    Log log;
    std::optional<std::string> text;
};
// load_journal, with the text as read.
Result<JournalFile> read_journal_file(const std::string& store_dir);

}  // namespace vantrel
