// The time limits and ports of the sign-in and gateway requests.  They are
// fixed in the product; tests shorten the waits and move the callback ports
// away from the real ones through the setter below.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel {

struct LoginLimits {
    std::chrono::milliseconds backend_timeout{30'000};   // each backend request
    std::chrono::milliseconds probe_timeout{15'000};     // each gateway test request
    std::chrono::milliseconds account_timeout{10'000};   // the account query
    std::chrono::milliseconds callback_wait{300'000};    // waiting for the browser to come back
    std::chrono::milliseconds callback_read_timeout{10'000};  // each read of a callback connection
    uint16_t first_callback_port = 53682;                // this one and the next two
};

// A copy of the limits in force.
LoginLimits login_limits();
void set_login_limits_for_testing(const LoginLimits& limits);
void reset_login_limits_for_testing();

}  // namespace vantrel
