// One tray application per user (per VANTREL_HOME in test mode).  A start
// that is not a token run settles this before anything of the desktop shell
// is loaded: when the application runs already, the start hands it its
// arguments over the session bus (instance/hand_over.h) and ends.  The
// running application also holds an instance lock, a file lock that ends
// with its process, so that starts that cannot reach it over the bus (there
// is no session bus, or it is still starting) do not become a second one.
#pragma once

#include <optional>
#include <string>

#include "util/file.h"
#include "util/result.h"

namespace vantrel::app {

enum class StartRole {
    application,      // this start becomes the application; it holds the lock
    handed_over,      // the running application took this start's arguments
    already_running,  // an application runs that this start cannot reach
};

// Settles the role of a start with these arguments (the program's own path
// first).  Waits, within a bound, for an application that holds the lock but
// is not yet on the bus.
StartRole settle_single_instance(int argc, char** argv);

// The instance lock: the runtime directory's (XDG_RUNTIME_DIR), or in test
// mode, or where the session has no runtime directory, the store
// directory's, which is created if missing.  Errors: those of resolve_paths
// and create_directories.
Result<std::string> instance_lock_path();

// Takes the instance lock file at `path`, made if missing: none when
// another process holds it.  Errors: those of FileLock::try_take.
Result<std::optional<FileLock>> try_take_instance_lock(const std::string& path);

}  // namespace vantrel::app
