// The commands whose work is short enough to run on the main thread:
// `status`, `logout`, `login_key` and `autostart` (rows of
// commands/command_table.cpp).
#pragma once

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/task.h"
#include "util/result.h"

namespace vantrel::app {

// "W trybie testowym i w wersji deweloperskiej uruchamianie razem z systemem
// jest wyłączone."
extern const char* const kAutostartRefused;

Result<Work> status_command(const Args& args, AppHandle& app);
Result<Work> logout_command(const Args& args, AppHandle& app);
Result<Work> login_key_command(const Args& args, AppHandle& app);
Result<Work> autostart_command(const Args& args, AppHandle& app);

}  // namespace vantrel::app
