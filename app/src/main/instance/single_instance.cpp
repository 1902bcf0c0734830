#include "instance/single_instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "edit/atomic_file.h"
#include "engine/locations.h"
#include "instance/hand_over.h"
#include "util/path.h"

namespace vantrel::app {

namespace {

constexpr const char* kLockName = "vantrel.app.lock";
// How long a start waits for an application that holds the lock to come
// onto the bus: its start, the shell's loading included, on a busy machine.
constexpr auto kStartingWait = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::string working_directory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The lock, taken: none when another process holds it, or when it cannot be
// had at all (nowhere to put it): a start is never stopped by that.
enum class LockOutcome { taken, held_elsewhere };

LockOutcome take_lock() {
    // Held for the life of the process.
    static std::optional<FileLock> held;
    auto path = instance_lock_path();
    if (!path.ok()) return LockOutcome::taken;
    auto lock = try_take_instance_lock(*path);
    if (!lock.ok()) return LockOutcome::taken;
    if (!lock->has_value()) return LockOutcome::held_elsewhere;
    held.emplace(std::move(**lock));
    return LockOutcome::taken;
}

}  // namespace

Result<std::string> instance_lock_path() {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    if (auto runtime = location_var("XDG_RUNTIME_DIR"); runtime && !paths.overridden) {
        return path_join(*runtime, kLockName);
    }
    VT_TRY(create_directories(paths.store_dir));
    return path_join(paths.store_dir, kLockName);
}

Result<std::optional<FileLock>> try_take_instance_lock(const std::string& path) {
    // The processes the application starts (WebKit's, a browser) never keep
    // it (FileLock is close-on-exec), and a restart takes it anew.
    return FileLock::try_take(path, O_RDWR | O_CREAT);
}

StartRole settle_single_instance(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    std::string cwd = working_directory();
    auto bus = SessionBus::connect();
    auto handed_over = [&] {
        return bus && bus->name_has_owner(kApplicationId) && bus->hand_over(kApplicationId, arguments, cwd);
    };
    auto deadline = std::chrono::steady_clock::now() + kStartingWait;
    for (;;) {
        if (handed_over()) return StartRole::handed_over;
        // No application on the bus: this start becomes it, unless one
        // holds the lock, which may be still starting, or unreachable
        // without a bus.
        if (take_lock() == LockOutcome::taken) return StartRole::application;
        if (!bus || std::chrono::steady_clock::now() >= deadline) return StartRole::already_running;
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace vantrel::app
