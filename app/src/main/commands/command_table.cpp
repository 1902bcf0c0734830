/*
 * Holds the fixed list of panel commands and finds rows by name. find_command scans the rows in
 * order and returns the first whose name matches byte for byte. command_table exposes the same
 * array as a span.
 */
#include "commands/command_table.h"

#include "commands/sync_commands.h"
#include "commands/tasks.h"
#include "commands/update_commands.h"

namespace vantrel::app {

namespace {

// Four rows answer at once on the main thread (status, autostart, login_key, logout); the other
// ten hand their work to the pool.
constexpr PanelCommand kCommands[] = {
    {"status", Runs::AtOnce, status_command},
    {"account", Runs::OnPool, account_command},
    {"autostart", Runs::AtOnce, autostart_command},
    {"switch", Runs::OnPool, switch_command},
    {"restart_app", Runs::OnPool, restart_app_command},
    {"test", Runs::OnPool, test_command},
    {"login_browser", Runs::OnPool, login_browser_command},
    {"login_email", Runs::OnPool, login_email_command},
    {"phone_send", Runs::OnPool, phone_send_command},
    {"phone_verify", Runs::OnPool, phone_verify_command},
    {"login_key", Runs::AtOnce, login_key_command},
    {"logout", Runs::AtOnce, logout_command},
    {"check_update", Runs::OnPool, check_update_command},
    {"install_update", Runs::OnPool, install_update_command},
};

}  // namespace

std::span<const PanelCommand> command_table() { return kCommands; }

const PanelCommand* find_command(std::string_view name) {
    for (const PanelCommand& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace vantrel::app
