// The journal of one operation, kept on disk in short locked steps, and the
// units of work in which client files are read, changed and written.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/atomic_file.h"
#include "edit/journal.h"
#include "edit/journal_format.h"
#include "edit/store_lock.h"
#include "util/result.h"

namespace vantrel {

// The journal of one operation: read at the start without any lock (the
// file is only ever replaced whole), written back under the store's lock
// (store_lock.h), which a write outside a unit takes for itself.  The file
// the session last read or wrote stays open; while the journal's path still
// names it, the records in memory are all there is and are written as they
// are.  When another writer replaced it meanwhile, the journal is read again
// and this session's own changes are written over what is there, so that no
// writer's records are lost to another's.  A session that changed nothing
// writes and creates nothing.
//
// Every read-change-write of a client file and its records is one unit
// (see unit()): no other unit, of this process or another, comes between
// its read and its last journal save.  Around every write of a client file
// inside it: save_ahead before, so that the change is known on disk before
// it can be there; write_client for the write itself.
class JournalSession {
public:
    // Reads changes.json in the store directory; creates nothing.  `lock_wait`
    // is how long the session waits for the store's lock.  Errors: those of
    // load_journal (journal_format.h).
    static Result<JournalSession> open(const std::string& store_dir,
                                       std::chrono::milliseconds lock_wait = kWorkerLockWait);
    // A session whose journal lives in memory only (tests, tools): its saves
    // write nothing, and save only settles the steps in flight.
    static JournalSession in_memory(Log log = {});

    Log& log() { return log_; }
    const Log& log() const { return log_; }
    // Writes the journal with the steps in flight (before a client write).
    Result<void> save_ahead();
    // Settles the steps in flight and writes the journal.
    Result<void> save();

    // Runs `body` as one unit: under the store's lock, with the journal first
    // brought up to date with what other writers saved, and saved at the end.
    // In a home without a journal the lock waits for the unit's first write
    // (lock_now), so that a unit that writes nothing creates nothing; a unit
    // that finds a journal there by then runs again, locked.  When a
    // client file changed under the body (an editor's save between its read
    // and its write), the records the body made are taken back and the body
    // runs again on the new content.  When the body fails before it replaced
    // any file, the records it made are withdrawn, on disk too; once it
    // replaced one they stand.  A unit inside a unit is part of the outer
    // one.  The lock is never held while waiting on another program.
    Result<void> unit(const std::function<Result<void>()>& body);
    // Inside a unit, before anything is written: makes sure the store's lock
    // is held for the rest of the unit (every journal save and write_client
    // does).
    Result<void> lock_now();

    // For the writers inside a unit: `write` replaces or removes the client
    // file `path`, which was `before` when read, and gives true, or false
    // when it found the file changed by another program (nothing written).
    // Unchanged: the error "cannot replace {path}: changed by another
    // program while it was being written", on which the unit runs again.
    Result<void> write_client(const std::string& path, const FileStamp& before,
                              const std::function<Result<bool>()>& write);
    // For the writers, once written: `text` is what the client file `path`
    // holds now, with the stamp `stamp`.
    void keep_written(const std::string& path, const FileStamp& stamp, std::string text);
    // The client file `path` as read_stamped reads it (atomic_file.h), taken
    // from what this session wrote there while the file is still the one
    // written: a file is read once in an operation that also writes it, and
    // not again for the status after it.
    Result<std::string> read_client(const std::string& path, FileStamp& stamp) const;

private:
    // The log as a unit's run found it, to take back what the run recorded:
    // the file it matched, or a copy where the log held more.
    struct Snapshot {
        HeldJournal file;
        std::optional<Log> copy;
    };

    JournalSession(std::optional<std::string> store_dir, Log log, HeldJournal seen, std::chrono::milliseconds lock_wait);
    Result<void> write(bool ahead);
    // Takes in what other writers saved since this session last read or
    // wrote the journal; true when there was anything.
    Result<bool> refresh();
    // refresh once the journal's path names another file than `seen_`.
    Result<void> merge_from_disk();
    Result<void> take_lock();
    Snapshot snapshot() const;
    Result<void> restore(Snapshot& before);
    std::optional<std::string> store_dir_;  // none: in memory only
    Log log_;
    HeldJournal seen_;                 // the journal file as this session last read or wrote it
    Digest::Value seen_digest_;        // the digest of its records
    std::chrono::milliseconds lock_wait_;
    bool in_unit_ = false;
    std::optional<StoreLock> lock_;         // held by the running unit
    struct Written {
        std::string path;
        FileStamp stamp;
        std::string text;
    };
    std::vector<Written> written_;  // the client files written, the latest of each
    bool replaced_ = false;  // in this run of a unit's body: a client file was replaced or removed
    bool changed_ = false;   // in this run: a client file changed under it
};

}  // namespace vantrel
