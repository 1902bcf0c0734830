// The desktop facilities the commands use besides the shell itself: start at
// login (the `autostart` command) and self-update (`check_update`,
// `install_update`).  The system's own unless others were set: tests put
// small fakes in place, the test tool its own update settings.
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

// The system's own: app::autostart(), and the update facility with the
// built-in settings (builtin_update_settings()) or, for the test tool only,
// with others.
std::shared_ptr<Facilities> system_facilities();
std::shared_ptr<Facilities> system_facilities(UpdateSettings settings);

// The facilities for every later command of this process; none: the
// system's own again.  A task keeps the ones it started with.
void set_facilities(std::shared_ptr<Facilities> facilities);
std::shared_ptr<Facilities> current_facilities();

}  // namespace vantrel::app
