// A stand-in for the command layer, linked only into the shell the tests
// build while the command layer is not in the tree.
// `status` answers a fixed value; the other commands answer an error.
#include <array>
#include <string_view>

#include "commands/dispatch.h"

namespace vantrel::app {

namespace {

constexpr std::array<std::string_view, 14> kCommands = {
    "status",      "account",     "autostart",    "switch",       "restart_app",   "test",         "login_browser",
    "login_email", "phone_send",  "phone_verify", "login_key",    "logout",        "check_update", "install_update"};

}  // namespace

bool dispatch_command(CommandCall call, AppHandle&) {
    bool known = false;
    for (auto name : kCommands) known = known || name == call.name;
    if (!known) return false;
    if (call.name != "status") {
        call.respond(Reply{false, call.name + " is not in this build"});
        return true;
    }
    call.respond(Reply{true, R"({"signed_in":false,"stub":true})"});
    return true;
}

std::string unknown_command_text(std::string_view name) { return "unknown command \"" + std::string(name) + "\""; }

}  // namespace vantrel::app
