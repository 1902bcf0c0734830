#include "edit/journal_session.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

#include "edit/atomic_file.h"
#include "edit/journal_format.h"
#include "edit/journal_merge.h"
#include "util/path.h"

namespace vantrel {

namespace {

constexpr const char* kLockFile = "changes.lock";

// One writer at a time within this process, per store directory: the lock
// file keeps that order between processes, and this keeps it within one
// even where the lock file cannot be locked.  Held for one write only, on
// the thread that writes.
std::shared_ptr<std::mutex> gate_for(const std::string& store_dir) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> gates;
    std::lock_guard<std::mutex> l(guard);
    auto& g = gates[store_dir];
    if (!g) g = std::make_shared<std::mutex>();
    return g;
}

// The file lock on changes.lock, given up when it goes out of scope; none
// when the file cannot be opened or locked.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        do {
            fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = ::flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace

Result<JournalSession> JournalSession::open(const std::string& store_dir) {
    VT_TRY_ASSIGN(Log log, load_journal(store_dir));
    return JournalSession(store_dir, std::move(log));
}

JournalSession JournalSession::in_memory(Log log) { return JournalSession(std::nullopt, std::move(log)); }

JournalSession::JournalSession(std::optional<std::string> store_dir, Log log)
    : store_dir_(std::move(store_dir)), log_(std::move(log)) {
    if (store_dir_) base_ = log_.changes;
}

Result<void> JournalSession::save_ahead() { return write(true); }

Result<void> JournalSession::save() { return write(false); }

Result<void> JournalSession::write(bool ahead) {
    if (!ahead) log_.in_flight.clear();
    // Nothing of this session's own to write: nothing is created or locked.
    if (!store_dir_ || (log_.in_flight.empty() && same_changes(base_, log_.changes))) return {};
    const std::string& store_dir = *store_dir_;

    std::shared_ptr<std::mutex> gate = gate_for(store_dir);
    std::lock_guard<std::mutex> within_process(*gate);
    VT_TRY(create_directories(store_dir));
    FileLock lock(path_join(store_dir, kLockFile));

    VT_TRY_ASSIGN(JournalFile now, read_journal_file(store_dir));
    std::vector<Change> merged = merge_changes(base_, log_.changes, now.log.changes);
    std::vector<Change> disk = ahead ? with_steps(merged, log_.in_flight) : merged;
    VT_TRY_ASSIGN(std::string text, journal_text(Log{disk}));
    if (now.text ? *now.text != text : !disk.empty()) VT_TRY(write_atomic(journal_path(store_dir), text));
    base_ = std::move(disk);
    log_.changes = std::move(merged);
    return {};
}

}  // namespace vantrel
