/*
 * Asks each client app in turn to repair its stale gateway settings with the stored key, inside
 * one engine session that is saved at the end.
 */
#include "engine/repair.h"

#include "engine/client_app.h"
#include "engine/key_store.h"
#include "engine/session.h"

namespace vantrel {

Result<std::vector<std::string>> heal_client_configs(std::chrono::milliseconds lock_wait) {
    auto key = gateway_token();
    // Any error in getting the key, not only a missing key, returns an empty list before the
    // session is opened.
    if (!key.ok()) return std::vector<std::string>{};

    VT_TRY_ASSIGN(EngineSession session, open_session(lock_wait));
    std::vector<std::string> repairs;
    for (AppId app : all_apps()) {
        VT_TRY_ASSIGN(std::vector<std::string> made, app.client().repair(session.ctx(), *key));
        for (auto& text : made) repairs.push_back(std::move(text));
    }
    VT_TRY(session.save());
    return repairs;
}

}  // namespace vantrel
