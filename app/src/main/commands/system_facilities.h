// The system's own start-at-login and self-update facilities, for
// set_facilities.
#pragma once

#include <memory>

#include "commands/facilities.h"
#include "update/updater.h"

namespace vantrel::app {

// With the built-in update settings.
std::shared_ptr<Facilities> system_facilities();
// With other update settings: for the test tool only.
std::shared_ptr<Facilities> system_facilities(UpdateSettings settings);

}  // namespace vantrel::app
