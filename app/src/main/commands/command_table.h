// Every command the panel page can call, one row each.  A row's handler
// reads the command's own arguments and gives the work to do, or the
// rejection of an argument; the row says where that work runs: at once on
// the main thread, or on the pool (commands/task.h).  A name that is in no
// row is not a command.
#pragma once

#include <span>
#include <string_view>

#include "commands/app_handle.h"
#include "commands/args.h"
#include "commands/task.h"
#include "util/result.h"

namespace vantrel::app {

enum class Runs {
    AtOnce,  // answered before dispatch_command returns
    OnPool,  // answered through AppHandle::post_to_main when its work ends
};

// `app` is the shell, for work that asks something of it; it outlives the
// work.
using Handler = Result<Work> (*)(const Args& args, AppHandle& app);

struct PanelCommand {
    std::string_view name;
    Runs runs;
    Handler handler;
};

std::span<const PanelCommand> command_table();

// The row named exactly `name` (bytes compared: no case folding, no
// trimming, no prefixes), or none.
const PanelCommand* find_command(std::string_view name);

}  // namespace vantrel::app
