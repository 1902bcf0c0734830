// The command dispatcher: the one door from the panel page to the native
// side.  The shell hands every command call of the page to
// dispatch_command on its main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "commands/app_handle.h"
#include "json/json.h"

namespace vantrel::app {

// One answer to a command call: `ok` with `text` the JSON text of the
// answer, or not `ok` with `text` the error text the page receives.
struct Reply {
    bool ok = false;
    std::string text;
};

// Answers a call exactly once, always on the main thread (through
// AppHandle::post_to_main when the answer comes from a task).
using Responder = std::function<void(Reply)>;

struct CommandCall {
    std::string name;
    json::Value args;  // the page's argument object ({} when it passed none)
    Responder respond;
};

// True when `call.name` names a command of the table
// (commands/command_table.h): the call is then answered exactly once, now or
// later, always on the main thread: a command that runs at once before this
// returns, the others through app.post_to_main once their work on the pool
// has ended (`install_update` not at all when the application restarts).  A
// bad argument is answered at once with its rejection text (commands/args.h).
// False for any other name: the call is dropped unanswered and the caller
// answers with unknown_command_text.
// Call it on the main thread only; `app` must live as long as the process.
bool dispatch_command(CommandCall call, AppHandle& app);

// The shell's answer to a name that is not a command:
//   unknown command "{name}"
// with at most 40 characters of the name, then "…".
std::string unknown_command_text(std::string_view name);

}  // namespace vantrel::app
