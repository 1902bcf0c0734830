// The store's lock: one writer at a time of the change journal and of the
// client files whose edits it records, among the threads of this process
// and the processes on the same home.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "util/result.h"

namespace vantrel {

// How long an operation waits for another one's turn before it gives up:
// briefly on the main thread, whose window answers nothing meanwhile (and a
// holder that was stopped would keep it waiting), longer on the others.  A
// turn takes milliseconds; the limits only end a wait for a holder that
// does not go on.
inline constexpr std::chrono::milliseconds kMainThreadLockWait{2000};
inline constexpr std::chrono::milliseconds kWorkerLockWait{30000};

// An advisory lock on `changes.lock` (mode 0600) in the store directory,
// taken together with a gate inside this process.  A thread that holds the
// lock may take it again (the inner holder gives nothing up).  Where the lock
// file cannot be opened or locked (a directory in its place, a file system
// without locks) the gate alone keeps the order.  No holder may wait on
// another program.
class StoreLock {
public:
    // Takes the lock of `store_dir`, creating the directory; waits at most
    // `wait` for another holder.  Error: "cannot lock {path}: another
    // operation is still under way".
    static Result<StoreLock> take(const std::string& store_dir, std::chrono::milliseconds wait);

    StoreLock(StoreLock&&) noexcept;
    StoreLock& operator=(StoreLock&&) = delete;
    ~StoreLock();

    struct Gate;

private:
    explicit StoreLock(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    std::shared_ptr<Gate> gate_;
};

}  // namespace vantrel
