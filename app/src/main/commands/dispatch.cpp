/*
 * Routes a page's command call to its table row. find_command picks the row, and read_arguments
 * runs the row's handler to turn the arguments into work or a rejection. The row's Runs value then
 * decides the rest: run_work and finish_work answer before returning, or start_task carries the
 * work to the pool. unknown_command_text builds the answer for names that have no row.
 */
#include "commands/dispatch.h"

#include "commands/command_table.h"
#include "commands/task.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

// The command's work, or the rejection of its arguments.
Result<Work> read_arguments(const PanelCommand& command, const json::Value& args, AppHandle& app) {
    try {
        // Any exception a handler throws while reading arguments is caught here and becomes an
        // error reply naming the command, instead of escaping onto the shell's main thread.
        return command.handler(Args(command.name, args), app);
    } catch (...) {
        return Error(abnormal_end_text(command.name));
    }
}

// How much of an unknown name the answer repeats.
constexpr size_t kShownNameLength = 40;

}  // namespace

bool dispatch_command(CommandCall call, AppHandle& app) {
    const PanelCommand* command = find_command(call.name);
    if (!command) return false;
    Result<Work> work = read_arguments(*command, call.args, app);
    if (!work.ok()) {
        // A rejection is answered at once, whatever the row's Runs value, and no work is started.
        call.respond(error_reply(work.error()));
        return true;
    }
    switch (command->runs) {
        case Runs::AtOnce:
            finish_work(run_work(command->name, *work), app, call.respond);
            break;
        case Runs::OnPool:
            start_task(command->name, app, std::move(call.respond), std::move(work).value());
            break;
    }
    return true;
}

std::string unknown_command_text(std::string_view name) {
    std::string shown = lossy_utf8(name);
    std::string text = "unknown command \"";
    // The name goes through lossy_utf8 first and is measured in characters, not bytes; a
    // 50-character name shows its first 40 followed by "…", while a 40-character one is shown
    // whole.
    if (utf8_length(shown) > kShownNameLength) {
        text.append(utf8_prefix(shown, kShownNameLength)).append("…");
    } else {
        text.append(shown);
    }
    return text + "\"";
}

}  // namespace vantrel::app
