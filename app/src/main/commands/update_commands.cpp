/*
 * Builds the pool work for the two update commands. Each lambda captures the facilities current
 * when the command is read, so a later change of facilities does not affect work already queued.
 */
#include "commands/update_commands.h"

#include "commands/facilities.h"
#include "json/json.h"

namespace vantrel::app {

Result<Work> check_update_command(const Args&, AppHandle&) {
    return Work([facilities = current_facilities()]() -> TaskEnd {
        auto offered = facilities->check_update();
        if (!offered.ok()) return error_reply(offered.error());
        if (!*offered) return Reply{true, "null"};
        const UpdateInfo& update = **offered;
        // The JSON is assembled by hand, for example {"version":"2.1","notes":null} when the
        // release carries no notes.
        std::string text = "{\"version\":" + json::quoted(update.version) + ",\"notes\":";
        text += update.notes ? json::quoted(*update.notes) : std::string("null");
        return Reply{true, text + "}"};
    });
}

Result<Work> install_update_command(const Args&, AppHandle&) {
    return Work([facilities = current_facilities()]() -> TaskEnd {
        // Never the result of an earlier check: the release may have been
        // withdrawn since.
        auto offered = facilities->check_update();
        if (!offered.ok()) return error_reply(offered.error());
        if (!*offered) return Reply{true, "null"};
        auto installed = facilities->install_update(**offered);
        if (!installed.ok()) return error_reply(installed.error());
        // No reply here: the restart end makes finish_work restart the application, and it answers
        // only if that fails.
        return TaskEnd::restart_application();
    });
}

}  // namespace vantrel::app
