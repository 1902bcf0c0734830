// Stand-ins for the command layer and the start-at-login facility, linked
// only into the shell the tests build while those are not in the tree.
// `status` answers a fixed value and writes each call's arguments as one
// line to $VANTREL_TEST_BRIDGE_LOG, so the tests see what the page sent.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "autostart/autostart.h"
#include "commands/dispatch.h"

namespace vantrel::app {

namespace {

constexpr std::array<std::string_view, 14> kCommands = {
    "status",      "account",     "autostart",    "switch",       "restart_app",   "test",         "login_browser",
    "login_email", "phone_send",  "phone_verify", "login_key",    "logout",        "check_update", "install_update"};

class NoAutostart : public Autostart {
public:
    Result<void> enable() override { return Error("start at login is not in this build"); }
    Result<void> disable() override { return Error("start at login is not in this build"); }
    Result<bool> is_enabled() override { return false; }
};

}  // namespace

bool dispatch_command(CommandCall call, AppHandle&) {
    bool known = false;
    for (auto name : kCommands) known = known || name == call.name;
    if (!known) return false;
    if (call.name != "status") {
        call.respond(Reply{false, call.name + " is not in this build"});
        return true;
    }
    if (const char* log = std::getenv("VANTREL_TEST_BRIDGE_LOG")) {
        if (FILE* f = std::fopen(log, "a")) {
            std::string line = json::to_compact(call.args) + "\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    call.respond(Reply{true, R"({"signed_in":false,"stub":true})"});
    return true;
}

std::string unknown_command_text(std::string_view name) { return "unknown command " + std::string(name); }

Autostart& autostart() {
    static NoAutostart facility;
    return facility;
}

}  // namespace vantrel::app
