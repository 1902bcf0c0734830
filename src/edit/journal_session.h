// The journal of one operation, kept on disk in short locked steps.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "edit/journal.h"
#include "util/result.h"

namespace vantrel {

// The journal of one operation: read at the start without any lock (the
// file is only ever replaced whole), written back in short steps.  Each
// write takes the lock (the in-process gate and an advisory lock on
// `changes.lock`, mode 0600, in the store directory), reads the journal
// again and writes this session's own changes over what is there, so that
// no writer's records are lost to another's, and nobody waits long.  A
// session that changed nothing writes and creates nothing.  When the lock
// file cannot be opened or locked (a directory in its place, a file system
// without locks) the in-process gate alone keeps the order.
//
// Around every write of a client file: save_ahead before it, so that the
// change is known on disk before it can be there; save after it, which
// settles the steps in flight.
class JournalSession {
public:
    // Reads changes.json in the store directory; creates nothing.  Errors:
    // those of load_journal (journal_format.h).
    static Result<JournalSession> open(const std::string& store_dir);
    // A session whose journal lives in memory only (tests, tools): its saves
    // write nothing, and save only settles the steps in flight.
    static JournalSession in_memory(Log log = {});

    Log& log() { return log_; }
    const Log& log() const { return log_; }
    // Writes the journal with the steps in flight (before a client write).
    Result<void> save_ahead();
    // Settles the steps in flight and writes the journal.
    Result<void> save();

private:
    JournalSession(std::optional<std::string> store_dir, Log log);
    Result<void> write(bool ahead);
    std::optional<std::string> store_dir_;  // none: in memory only
    Log log_;
    std::vector<Change> base_;  // the journal as this session last read or wrote it
};

}  // namespace vantrel
