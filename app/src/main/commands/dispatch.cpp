#include "commands/dispatch.h"

#include <array>

#include "commands/sync_commands.h"
#include "commands/task.h"
#include "commands/tasks.h"
#include "util/text.h"

namespace vantrel::app {

namespace {

enum class Run { AtOnce, Task };

struct Command {
    std::string_view name;
    Run run;
};

constexpr std::array<Command, 14> kCommands{{
    {"status", Run::AtOnce},        {"account", Run::Task},     {"autostart", Run::AtOnce},
    {"switch", Run::Task},          {"restart_app", Run::Task}, {"test", Run::Task},
    {"login_browser", Run::Task},   {"login_email", Run::Task}, {"phone_send", Run::Task},
    {"phone_verify", Run::Task},    {"login_key", Run::AtOnce}, {"logout", Run::AtOnce},
    {"check_update", Run::Task},    {"install_update", Run::Task},
}};

// Exact bytes only: no case folding, no trimming, no prefixes.
const Command* find_command(std::string_view name) {
    if (name.size() < 4 || name.size() > 14) return nullptr;
    for (const Command& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

Reply answer_at_once(std::string_view name, const json::Value& args) {
    if (name == "status") return status_command();
    if (name == "logout") return logout_command();
    if (name == "login_key") return login_key_command(args);
    return autostart_command(args);
}

// How much of an unknown name the answer repeats.
constexpr size_t kShownNameLength = 40;

}  // namespace

bool dispatch_command(CommandCall call, AppHandle& app) {
    const Command* command = find_command(call.name);
    if (!command) return false;
    if (command->run == Run::Task) {
        start_command_task(std::move(call), app);
        return true;
    }
    Reply reply;
    try {
        reply = answer_at_once(command->name, call.args);
    } catch (const std::exception& e) {
        reply = Reply{false, abnormal_end_text(command->name, e.what())};
    } catch (...) {
        reply = Reply{false, abnormal_end_text(command->name, "")};
    }
    call.respond(std::move(reply));
    return true;
}

std::string unknown_command_text(std::string_view name) {
    std::string shown = lossy_utf8(name);
    std::string text = "unknown command \"";
    if (utf8_length(shown) > kShownNameLength) {
        text.append(utf8_prefix(shown, kShownNameLength)).append("…");
    } else {
        text.append(shown);
    }
    return text + "\"";
}

}  // namespace vantrel::app
