// `check_update` and `install_update` (rows of commands/command_table.cpp):
// a fresh check with the update facility each time, on the pool.
#pragma once

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/task.h"
#include "util/result.h"

namespace vantrel::app {

// null, or {"version":…,"notes":… or null}.
Result<Work> check_update_command(const Args& args, AppHandle& app);
// null when nothing is offered; else download, verify and install, then the
// application restarts without answering.  Any failure answers the
// facility's text and nothing restarts.
Result<Work> install_update_command(const Args& args, AppHandle& app);

}  // namespace vantrel::app
