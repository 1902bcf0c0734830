// The work of `check_update` and `install_update` for the pool: a fresh
// check with the update facility each time.
#pragma once

#include "commands/task.h"

namespace vantrel::app {

// null, or {"version":…,"notes":… or null}.
Work check_update_work();
// null when nothing is offered; else download, verify and install, then the
// application restarts without answering.  Any failure answers the
// facility's text and nothing restarts.
Work install_update_work();

}  // namespace vantrel::app
