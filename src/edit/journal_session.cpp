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
    VT_TRY_ASSIGN(Log log, load_journal(store_dir));
    return JournalSession(store_dir, std::move(log), lock_wait);
}

JournalSession JournalSession::in_memory(Log log) {
    return JournalSession(std::nullopt, std::move(log), std::chrono::milliseconds(0));
}

JournalSession::JournalSession(std::optional<std::string> store_dir, Log log, std::chrono::milliseconds lock_wait)
    : store_dir_(std::move(store_dir)), log_(std::move(log)), lock_wait_(lock_wait) {
    if (store_dir_) base_ = log_.changes;
}

Result<void> JournalSession::save_ahead() { return write(true); }

Result<void> JournalSession::save() { return write(false); }

Result<void> JournalSession::write(bool ahead) {
    if (!ahead) log_.in_flight.clear();
    // Nothing of this session's own to write: nothing is created or locked.
    if (!store_dir_ || (log_.in_flight.empty() && same_changes(base_, log_.changes))) return {};
    const std::string& store_dir = *store_dir_;
    std::optional<StoreLock> own;
    if (in_unit_) {
        VT_TRY(lock_now());
    } else {
        VT_TRY_ASSIGN(StoreLock taken, StoreLock::take(store_dir, lock_wait_));
        own.emplace(std::move(taken));
    }
    const std::string path = journal_path(store_dir);
    VT_TRY(remove_stale_temporary(path));

    VT_TRY_ASSIGN(JournalFile now, read_journal_file(store_dir));
    std::vector<Change> merged = merge_changes(base_, log_.changes, now.log.changes);
    std::vector<Change> disk = ahead ? with_steps(merged, log_.in_flight) : merged;
    VT_TRY_ASSIGN(std::string text, journal_text(Log{disk}));
    if (now.text ? *now.text != text : !disk.empty()) VT_TRY(write_atomic(path, text));
    base_ = std::move(disk);
    log_.changes = std::move(merged);
    return {};
}

Result<void> JournalSession::refresh() {
    // A journal write cut short left its temporary file; one under way now
    // holds it locked and keeps it.
    VT_TRY(remove_stale_temporary(journal_path(*store_dir_)));
    VT_TRY_ASSIGN(JournalFile now, read_journal_file(*store_dir_));
    log_.changes = merge_changes(base_, log_.changes, now.log.changes);
    base_ = std::move(now.log.changes);
    journal_found_ = now.text.has_value();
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
            if (!lock_ && journal_found_) {
                VT_TRY(take_lock());
                VT_TRY(refresh());
            }
        } else if (store_dir_) {
            VT_TRY(refresh());
        }
        const Log before = log_;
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
        // The files are as the body found them, and so are the records.
        log_ = before;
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

}  // namespace vantrel
