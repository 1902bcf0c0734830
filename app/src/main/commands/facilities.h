// The desktop facilities the commands use besides the shell itself: start at
// login (the `autostart` command) and self-update (`check_update`,
// `install_update`).  The shell puts the system's own in place once at start
// (system_facilities.h); tests put small fakes in place.
#pragma once

#include <memory>
#include <optional>

#include "autostart/autostart.h"
#include "update/updater.h"
#include "util/result.h"

namespace vantrel::app {

class Facilities {
public:
    virtual ~Facilities() = default;
    virtual Autostart& autostart() = 0;
    // A fresh check each call, with the update settings the facilities were
    // built with.
    virtual Result<std::optional<UpdateInfo>> check_update() = 0;
    virtual Result<void> install_update(const UpdateInfo& update) = 0;
};

// The facilities for every later command of this process (none: the three
// commands answer that the facility is missing).  Set from the main thread
// before the first command; the previous ones are released.
void set_facilities(std::shared_ptr<Facilities> facilities);
std::shared_ptr<Facilities> current_facilities();

// What the three commands answer when no facilities were set.
inline constexpr const char* kNoAutostartFacility = "start at login is not available in this program";
inline constexpr const char* kNoUpdateFacility = "updates are not available in this program";

}  // namespace vantrel::app
