#include "edit/journal_session.h"

#include "edit/journal_format.h"
#include "edit/journal_merge.h"
#include "util/file.h"
#include "util/path.h"

namespace vantrel {

namespace {

// How often a unit runs again on a file that keeps changing under it before
// it gives up with the error.
constexpr int kUnitRuns = 8;

}  // namespace

Result<JournalSession> JournalSession::open(const std::string& store_dir, std::chrono::milliseconds lock_wait) {
    VT_TRY_ASSIGN(ReadJournal read, read_held_journal(store_dir));
    return JournalSession(store_dir, std::move(read.log), std::move(read.file), lock_wait);
}

JournalSession JournalSession::in_memory(Log log) {
    return JournalSession(std::nullopt, std::move(log), HeldJournal(), std::chrono::milliseconds(0));
}

JournalSession::JournalSession(std::optional<std::string> store_dir, Log log, HeldJournal seen,
                               std::chrono::milliseconds lock_wait)
    : store_dir_(std::move(store_dir)), log_(std::move(log)), seen_(std::move(seen)), lock_wait_(lock_wait) {
    if (store_dir_) seen_digest_ = journal_digest(JournalView(log_.changes));
}

Result<void> JournalSession::save_ahead() { return write(true); }

Result<void> JournalSession::save() { return write(false); }

Result<void> JournalSession::write(bool ahead) {
    // A save settles the steps in flight; a save ahead writes them too.
    if (!ahead) log_.in_flight.clear();
    if (!store_dir_) return {};
    auto digest_now = [&] { return journal_digest(JournalView(log_.changes, log_.in_flight)); };
    // Nothing of this session's own to write: nothing is created or locked.
    Digest::Value digest = digest_now();
    if (digest == seen_digest_) return {};
    std::optional<StoreLock> own;
    if (in_unit_) {
        VT_TRY(lock_now());
    } else {
        VT_TRY_ASSIGN(StoreLock taken, StoreLock::take(*store_dir_, lock_wait_));
        own.emplace(std::move(taken));
    }
    VT_TRY_ASSIGN(const bool merged, refresh());
    if (merged) {
        digest = digest_now();
        if (digest == seen_digest_) return {};
    }
    VT_TRY_ASSIGN(seen_, write_held_journal(JournalView(log_.changes, log_.in_flight), *store_dir_));
    seen_digest_ = digest;
    return {};
}

Result<bool> JournalSession::refresh() {
    // A journal write cut short left its temporary file; one under way now
    // holds it locked and keeps it.
    VT_TRY(remove_stale_temporary(journal_path(*store_dir_)));
    if (seen_.is_current(*store_dir_)) return false;
    VT_TRY(merge_from_disk());
    return true;
}

Result<void> JournalSession::merge_from_disk() {
    VT_TRY_ASSIGN(ReadJournal now, read_held_journal(*store_dir_));
    // The journal this session last read or wrote, read again from the file
    // it held: what its own changes are told apart by.
    VT_TRY_ASSIGN(Log base, seen_.read());
    const Digest::Value now_digest = journal_digest(JournalView(now.log.changes));
    log_.changes = merge_changes(base.changes, std::move(log_.changes), std::move(now.log.changes));
    seen_ = std::move(now.file);
    seen_digest_ = now_digest;
    return {};
}

JournalSession::Snapshot JournalSession::snapshot() const {
    // The log as the file has it, which is most often so, is read again
    // from the file when needed instead of copied.
    if (store_dir_ && log_.in_flight.empty() && journal_digest(JournalView(log_.changes)) == seen_digest_)
        return Snapshot{seen_, std::nullopt};
    return Snapshot{HeldJournal(), log_};
}

Result<void> JournalSession::restore(Snapshot& before) {
    if (before.copy) {
        log_ = std::move(*before.copy);
        return {};
    }
    VT_TRY_ASSIGN(Log log, before.file.read());
    log_ = std::move(log);
    return {};
}

Result<void> JournalSession::take_lock() {
    VT_TRY_ASSIGN(StoreLock taken, StoreLock::take(*store_dir_, lock_wait_));
    lock_.emplace(std::move(taken));
    return {};
}

Result<void> JournalSession::lock_now() {
    if (!store_dir_ || !in_unit_ || lock_) return {};
    VT_TRY(take_lock());
    // The unit began without a journal; if one has come since, another unit
    // came between, and this one runs again, locked.
    if (path_exists(journal_path(*store_dir_))) {
        changed_ = true;
        return Error("written by another operation meanwhile").context("changes.json");
    }
    return {};
}

Result<void> JournalSession::unit(const std::function<Result<void>()>& body) {
    if (in_unit_) return body();
    struct InUnit {
        JournalSession& s;
        explicit InUnit(JournalSession& session) : s(session) { s.in_unit_ = true; }
        ~InUnit() {
            s.in_unit_ = false;
            s.lock_.reset();
        }
    } in_unit(*this);

    for (int run = 1;; ++run) {
        if (store_dir_ && !lock_) {
            // With a journal, the whole unit is locked: what it reads of the
            // journal and of the files is what it decides on.  Without one
            // (a home where nothing was ever recorded) nothing can be undone
            // or lost yet, and the lock waits for the first write, so that a
            // unit that writes nothing creates nothing.
            if (path_exists(journal_path(*store_dir_))) VT_TRY(take_lock());
            VT_TRY(refresh());
            if (!lock_ && seen_.exists()) {
                VT_TRY(take_lock());
                VT_TRY(refresh());
            }
        } else if (store_dir_) {
            VT_TRY(refresh());
        }
        Snapshot before = snapshot();
        replaced_ = changed_ = false;
        Result<void> done = body();
        if (done.ok()) done = save();
        if (done.ok()) return {};
        const bool again = changed_ && run < kUnitRuns;
        if (replaced_) {
            // What is on disk was written ahead of the write that landed and
            // tells the undo about every value the file can hold now.
            if (again) continue;
            return done;
        }
        // The files are as the body found them, and so are the records.  A
        // log that cannot be read back is left as a kill would leave it.
        if (!restore(before).ok()) return done;
        if (again) continue;
        // Withdrawn on disk too, where the unit wrote anything; if that
        // fails, the journal is as a kill would have left it.
        if (lock_) (void)save();
        return done;
    }
}

Result<void> JournalSession::write_client(const std::string& path, const FileStamp& before,
                                          const std::function<Result<bool>()>& write) {
    VT_TRY(lock_now());
    Result<bool> written = write();
    if (!written.ok()) {
        // Cut short after it replaced the file, or the file changed beside
        // it: the records stand.
        if (file_stamp(path) != before) replaced_ = true;
        return std::move(written).error();
    }
    if (*written) {
        replaced_ = true;
        return {};
    }
    changed_ = true;
    return Error("changed by another program while it was being written")
        .context("cannot replace " + path_display(path));
}

void JournalSession::keep_written(const std::string& path, const FileStamp& stamp, std::string text) {
    std::erase_if(written_, [&](const Written& w) { return path_equal(w.path, path); });
    written_.push_back(Written{path, stamp, std::move(text)});
}

Result<std::string> JournalSession::read_client(const std::string& path, FileStamp& stamp) const {
    for (const Written& w : written_) {
        if (!path_equal(w.path, path)) continue;
        FileStamp now = file_stamp(path);
        if (now != w.stamp) break;
        stamp = now;
        return w.text;
    }
    return read_stamped(path, stamp);
}

}  // namespace vantrel
