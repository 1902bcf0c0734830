// The ten asynchronous commands: each reads its arguments, then runs one
// blocking job (and, for the sign-ins, the follow-up) on the pool.
#pragma once

#include <string_view>

#include "commands/app_handle.h"
#include "commands/dispatch.h"

namespace vantrel::app {

// Starts the task of `call.name`, one of the ten; a bad argument or an
// unknown app id is answered at once.
void start_command_task(CommandCall call, AppHandle& app);

}  // namespace vantrel::app
