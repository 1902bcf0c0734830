#include "commands/tasks.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/task.h"
#include "commands/update_commands.h"
#include "engine/apps.h"
#include "engine/restart.h"
#include "engine/switching.h"
#include "login/flows.h"
#include "login/gateway.h"
#include "signin/login_finish.h"

namespace vantrel::app {

namespace {

// A JSON string, or null.
std::string optional_text_json(const std::optional<std::string>& text) {
    return text ? json::quoted(*text) : std::string("null");
}

// After a sign-in job: the panel back to the front (e-mail and browser, where
// the user was away in another program), then the key stored or the sign-in
// kept pending.
Reply finish_sign_in(Result<MintedKey> minted, AppHandle* show_panel_of) {
    if (!minted.ok()) return error_reply(minted.error());
    if (show_panel_of) show_panel_of->show_panel();
    auto finished = finish_login(*minted);
    if (!finished.ok()) return error_reply(finished.error());
    return Reply{true, optional_text_json(*finished)};
}

// The eight tasks of the sign-ins and the engine: the work for the pool, or
// the rejection of an argument or an app id.
Result<Work> engine_task(std::string_view name, const json::Value& args, AppHandle& app) {
    if (name == "phone_send") {
        VT_TRY_ASSIGN(std::string phone, string_arg(args, name, "phone"));
        return Work([phone = std::move(phone)] {
            auto number = phone_send_job(phone);
            if (!number.ok()) return error_reply(number.error());
            return Reply{true, json::quoted(*number)};
        });
    }
    if (name == "phone_verify") {
        VT_TRY_ASSIGN(std::string phone, string_arg(args, name, "phone"));
        VT_TRY_ASSIGN(std::string code, string_arg(args, name, "code"));
        // The user is in the panel already: it is not shown again.
        return Work([phone = std::move(phone), code = std::move(code)] {
            return finish_sign_in(phone_verify_job(phone, code), nullptr);
        });
    }
    if (name == "login_email") {
        AppHandle* handle = &app;
        VT_TRY_ASSIGN(std::string email, string_arg(args, name, "email"));
        return Work([handle, email = std::move(email)] { return finish_sign_in(login_email_job(email), handle); });
    }
    if (name == "login_browser") {
        AppHandle* handle = &app;
        VT_TRY_ASSIGN(std::string provider, string_arg(args, name, "provider"));
        VT_TRY_ASSIGN(bool rotate, bool_arg(args, name, "rotate"));
        return Work([handle, provider = std::move(provider), rotate] {
            return finish_sign_in(login_browser_job(provider, rotate), handle);
        });
    }
    if (name == "test") {
        return Work([] {
            auto probes = test_job();
            if (!probes.ok()) return error_reply(probes.error());
            std::string list = "[";
            for (const Probe& probe : *probes) {
                if (list.size() > 1) list += ',';
                list += json::to_compact(to_json(probe));
            }
            return Reply{true, list + "]"};
        });
    }
    if (name == "restart_app") {
        VT_TRY_ASSIGN(std::string text, string_arg(args, name, "app"));
        VT_TRY_ASSIGN(AppId id, parse_app_id(text));
        return Work([id] {
            auto outcome = restart_app_job(id);
            if (!outcome.ok()) return error_reply(outcome.error());
            return Reply{true, json::to_compact(to_json(*outcome))};
        });
    }
    if (name == "switch") {
        // Both arguments are read before the app id is looked at.
        VT_TRY_ASSIGN(std::string text, string_arg(args, name, "app"));
        VT_TRY_ASSIGN(bool on, bool_arg(args, name, "on"));
        VT_TRY_ASSIGN(AppId id, parse_app_id(text));
        return Work([id, on] {
            auto result = switch_job(id, on);
            if (!result.ok()) return error_reply(result.error());
            return Reply{true, json::to_compact(to_json(*result))};
        });
    }
    if (name == "account") {
        // Any failure of the query is "no payment data", not an error.
        return Work([] { return Reply{true, json::to_compact(to_json(account_job()))}; });
    }
    if (name == "check_update") return check_update_work();
    return install_update_work();
}

}  // namespace

void start_command_task(CommandCall call, AppHandle& app) {
    Result<Work> work = Error("");
    try {
        work = engine_task(call.name, call.args, app);
    } catch (const std::exception& e) {
        work = Error(abnormal_end_text(call.name, e.what()));
    } catch (...) {
        work = Error(abnormal_end_text(call.name, ""));
    }
    if (!work.ok()) {
        call.respond(error_reply(work.error()));
        return;
    }
    start_task(call.name, app, std::move(call.respond), std::move(work).value());
}

}  // namespace vantrel::app
