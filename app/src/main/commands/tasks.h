// The commands over the engine and the sign-ins whose work waits (on the
// network, the browser, another program) and so runs on the pool: rows of
// commands/command_table.cpp.  An unknown app id is answered at once, with
// the engine's own text, like a bad argument.
#pragma once

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/task.h"
#include "util/result.h"

namespace vantrel::app {

Result<Work> account_command(const Args& args, AppHandle& app);
Result<Work> switch_command(const Args& args, AppHandle& app);
Result<Work> restart_app_command(const Args& args, AppHandle& app);
Result<Work> test_command(const Args& args, AppHandle& app);
Result<Work> login_browser_command(const Args& args, AppHandle& app);
Result<Work> login_email_command(const Args& args, AppHandle& app);
Result<Work> phone_send_command(const Args& args, AppHandle& app);
Result<Work> phone_verify_command(const Args& args, AppHandle& app);

}  // namespace vantrel::app
