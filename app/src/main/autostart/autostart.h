// Start at login: the program at its stable path, with no arguments, started
// when the user logs in.  An XDG autostart entry on Linux
// ($XDG_CONFIG_HOME/autostart/vantrel.desktop), a launch agent on macOS
// (~/Library/LaunchAgents/vantrel.app.plist); the form follows host_kind().
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

namespace vantrel::app {

class Autostart {
public:
    virtual ~Autostart() = default;
    // Writes the entry (replacing one that points elsewhere).
    virtual Result<void> enable() = 0;
    // Removes the entry; none is no error.
    virtual Result<void> disable() = 0;
    // Whether an entry exists, is not switched off and starts this program
    // with no arguments.
    virtual Result<bool> is_enabled() = 0;
};

// Where the entry goes and what it starts.
struct AutostartPlace {
    std::string home;        // macOS: the launch agent lies under it
    std::string config_dir;  // Linux: the user's configuration directory (XDG_CONFIG_HOME)
    std::string program;     // the executable to start
};

// The facility for a given place, in the form of the system host_kind()
// names.
std::unique_ptr<Autostart> make_autostart(const AutostartPlace& place);

// The place of the running program: the path that starts it
// (running_program_path: an installation's link, never a release's own
// folder), and the home and configuration directory of the location rules
// (VANTREL_HOME in test mode).  Errors: those of resolve_paths and
// running_program_path ("this copy of vantrel was moved or deleted after it
// started: …").
Result<AutostartPlace> running_autostart_place();

// The facility for the running program, the place resolved anew on every
// call.
Autostart& autostart();

}  // namespace vantrel::app
