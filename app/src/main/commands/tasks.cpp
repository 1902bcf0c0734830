#include "commands/tasks.h"

#include <optional>
#include <string>
#include <utility>

#include "commands/args.h"
#include "commands/task.h"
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

}  // namespace

Result<Work> account_command(const Args&, AppHandle&) {
    // Any failure of the query is "no payment data", not an error.
    return Work([] { return Reply{true, json::to_compact(to_json(account_job()))}; });
}

Result<Work> switch_command(const Args& args, AppHandle&) {
    // Both arguments are read before the app id is looked at.
    VT_TRY_ASSIGN(std::string text, args.string("app"));
    VT_TRY_ASSIGN(bool on, args.boolean("on"));
    VT_TRY_ASSIGN(AppId id, parse_app_id(text));
    return Work([id, on] {
        auto result = switch_job(id, on);
        if (!result.ok()) return error_reply(result.error());
        return Reply{true, json::to_compact(to_json(*result))};
    });
}

Result<Work> restart_app_command(const Args& args, AppHandle&) {
    VT_TRY_ASSIGN(std::string text, args.string("app"));
    VT_TRY_ASSIGN(AppId id, parse_app_id(text));
    return Work([id] {
        auto outcome = restart_app_job(id);
        if (!outcome.ok()) return error_reply(outcome.error());
        return Reply{true, json::to_compact(to_json(*outcome))};
    });
}

Result<Work> test_command(const Args&, AppHandle&) {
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

Result<Work> login_browser_command(const Args& args, AppHandle& app) {
    VT_TRY_ASSIGN(std::string provider, args.string("provider"));
    VT_TRY_ASSIGN(bool rotate, args.boolean("rotate"));
    return Work([handle = &app, provider = std::move(provider), rotate] {
        return finish_sign_in(login_browser_job(provider, rotate), handle);
    });
}

Result<Work> login_email_command(const Args& args, AppHandle& app) {
    VT_TRY_ASSIGN(std::string email, args.string("email"));
    return Work([handle = &app, email = std::move(email)] { return finish_sign_in(login_email_job(email), handle); });
}

Result<Work> phone_send_command(const Args& args, AppHandle&) {
    VT_TRY_ASSIGN(std::string phone, args.string("phone"));
    return Work([phone = std::move(phone)] {
        auto number = phone_send_job(phone);
        if (!number.ok()) return error_reply(number.error());
        return Reply{true, json::quoted(*number)};
    });
}

Result<Work> phone_verify_command(const Args& args, AppHandle&) {
    VT_TRY_ASSIGN(std::string phone, args.string("phone"));
    VT_TRY_ASSIGN(std::string code, args.string("code"));
    // The user is in the panel already: it is not shown again.
    return Work([phone = std::move(phone), code = std::move(code)] {
        return finish_sign_in(phone_verify_job(phone, code), nullptr);
    });
}

}  // namespace vantrel::app
