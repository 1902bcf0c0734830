#include "edit/store_lock.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "edit/atomic_file.h"
#include "util/path.h"

namespace vantrel {

namespace {

constexpr const char* kLockFile = "changes.lock";

}  // namespace

// One per store directory in this process: who holds the lock, how often,
// and the locked file.
struct StoreLock::Gate {
    std::mutex m;
    std::condition_variable free;
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
};

namespace {

std::shared_ptr<StoreLock::Gate> gate_for(const std::string& store_dir) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<StoreLock::Gate>> gates;
    std::lock_guard<std::mutex> l(guard);
    auto& g = gates[store_dir];
    if (!g) g = std::make_shared<StoreLock::Gate>();
    return g;
}

// The locked lock file, -1 when it cannot be opened or locked (the gate
// alone then keeps the order), or an error when another process held it
// until `deadline`.  Polls: a blocking lock could not give up in time.
Result<int> lock_file(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            ::close(fd);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return Error("another operation is still under way").context("cannot lock " + path_display(path));
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace

Result<StoreLock> StoreLock::take(const std::string& store_dir, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const std::string path = path_join(store_dir, kLockFile);
    std::shared_ptr<Gate> gate = gate_for(store_dir);
    {
        std::unique_lock<std::mutex> l(gate->m);
        if (gate->depth > 0 && gate->owner == std::this_thread::get_id()) {
            ++gate->depth;
            return StoreLock(std::move(gate));
        }
        if (!gate->free.wait_until(l, deadline, [&] { return gate->depth == 0; }))
            return Error("another operation is still under way").context("cannot lock " + path_display(path));
        gate->owner = std::this_thread::get_id();
        gate->depth = 1;
    }
    // The gate is ours; the file lock is taken outside its mutex, so that a
    // thread that holds the lock already never waits for another process.
    StoreLock held(gate);
    VT_TRY(create_directories(store_dir));
    VT_TRY_ASSIGN(int fd, lock_file(path, deadline));
    std::lock_guard<std::mutex> l(gate->m);
    gate->fd = fd;
    return held;
}

StoreLock::StoreLock(StoreLock&& other) noexcept : gate_(std::move(other.gate_)) {}

StoreLock::~StoreLock() {
    if (!gate_) return;
    std::lock_guard<std::mutex> l(gate_->m);
    if (--gate_->depth > 0) return;
    if (gate_->fd >= 0) ::close(gate_->fd);  // gives up the file lock
    gate_->fd = -1;
    gate_->owner = std::thread::id();
    gate_->free.notify_all();
}

}  // namespace vantrel
