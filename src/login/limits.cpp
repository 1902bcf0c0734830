/*
 * Keeps one process-wide LoginLimits behind a mutex; readers get a copy, and the test setters
 * overwrite it under the same lock.
 */
#include "login/limits.h"

#include <mutex>

namespace vantrel {

namespace {

std::mutex g_limits_mutex;
LoginLimits& limits_slot() {
    static LoginLimits limits;
    return limits;
}

}  // namespace

// Returns by value, so a caller never holds a reference that a later test setter could change
// under it.
LoginLimits login_limits() {
    std::lock_guard lock(g_limits_mutex);
    return limits_slot();
}

void set_login_limits_for_testing(const LoginLimits& limits) {
    std::lock_guard lock(g_limits_mutex);
    limits_slot() = limits;
}

void reset_login_limits_for_testing() { set_login_limits_for_testing(LoginLimits{}); }

}  // namespace vantrel
