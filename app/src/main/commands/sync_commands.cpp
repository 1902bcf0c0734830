#include "commands/sync_commands.h"

#include <utility>

#include "commands/args.h"
#include "commands/facilities.h"
#include "commands/task.h"
#include "engine/account.h"
#include "engine/key_store.h"
#include "engine/locations.h"
#include "engine/logout.h"
#include "engine/repair.h"
#include "engine/session.h"
#include "engine/status.h"
#include "signin/login_finish.h"
#include "util/text.h"

namespace vantrel::app {

const char* const kAutostartRefused =
    "W trybie testowym i w wersji deweloperskiej uruchamianie razem z systemem jest wyłączone.";

namespace {

// status and logout go through the journal session like every other writer
// (a switch on the pool, the repair), so that no writer's changes are lost
// to another's save.  They run on the main thread: a wait for another
// operation's turn is brief, and then fails.
Result<std::string> status_body() {
    VT_TRY_ASSIGN(EngineSession session, open_session(kMainThreadLockWait));
    Status status = collect_status(session.ctx(), key_store(session.ctx().paths));
    // The session writes only what changed; a failure is the answer.
    VT_TRY(session.save());
    return json::to_compact(to_json(status));
}

Result<std::string> logout_body() {
    VT_TRY_ASSIGN(std::vector<std::string> notes, log_out(kMainThreadLockWait));
    json::Array texts;
    for (std::string& note : notes) texts.emplace_back(std::move(note));
    return json::to_compact(json::Value(std::move(texts)));
}

Result<std::string> login_key_body(const std::string& given) {
    std::string key(trim_unicode(given));
    // A malformed key leaves everything as it was, the pending sign-in included.
    VT_TRY(check_key_format(key));
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    std::optional<std::string> email = take_pending_email_for(key);
    VT_TRY(save_login(key_store(paths), key, email));
    (void)heal_client_configs(kMainThreadLockWait);  // its outcome is not the sign-in's
    return std::string("null");
}

Result<std::string> autostart_body(std::optional<bool> enabled) {
    VT_TRY_ASSIGN(Paths paths, resolve_paths());
    std::shared_ptr<Facilities> facilities = current_facilities();
    if (enabled) {
        bool refused = paths.overridden;
        if (!refused) {
            auto exe = current_exe_path();
            refused = exe.ok() && is_dev_build(*exe);
        }
        if (refused) return Error(kAutostartRefused);
        if (*enabled) {
            VT_TRY(facilities->autostart().enable());
        } else {
            VT_TRY(facilities->autostart().disable());
        }
    }
    VT_TRY_ASSIGN(bool on, facilities->autostart().is_enabled());
    return std::string(on ? "true" : "false");
}

}  // namespace

Result<Work> status_command(const Args&, AppHandle&) {
    return Work([] { return json_reply(status_body()); });
}

Result<Work> logout_command(const Args&, AppHandle&) {
    return Work([] { return json_reply(logout_body()); });
}

Result<Work> login_key_command(const Args& args, AppHandle&) {
    VT_TRY_ASSIGN(std::string key, args.string("key"));
    return Work([key = std::move(key)] { return json_reply(login_key_body(key)); });
}

Result<Work> autostart_command(const Args& args, AppHandle&) {
    VT_TRY_ASSIGN(std::optional<bool> enabled, args.optional_boolean("enabled"));
    return Work([enabled] { return json_reply(autostart_body(enabled)); });
}

}  // namespace vantrel::app
