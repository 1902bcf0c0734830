// Start at login: the program at its own path, with no arguments, started
// when the user logs in.  An XDG autostart entry on Linux, a launch agent
// on macOS.
#pragma once

#include "util/result.h"

namespace vantrel::app {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual Result<void> enable() = 0;
    virtual Result<void> disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

// The facility of this system, for the running executable and the user's
// home (or VANTREL_HOME in test mode).
Autostart& autostart();

}  // namespace vantrel::app
