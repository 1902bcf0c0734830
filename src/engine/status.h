// The panel's view of the client apps: whether the user is signed in, the
// stored account, and one row per supported app with its state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/account.h"
#include "engine/client_app.h"
#include "engine/key_store.h"
#include "engine/session.h"
#include "json/json.h"

namespace vantrel {

struct AppStatus {
    AppId id;
    std::string name;
    std::vector<std::string> covers;
    AppState state;
    std::string detail;
    std::string after_switch;
};

struct Status {
    bool logged_in = false;
    std::optional<Account> account;
    std::vector<AppStatus> apps;  // one row per app, in the order of all_apps()
};

// "on", "manual", "pending", "off", "not_installed".
const char* app_state_text(AppState state);

// Works out the state of every app from the client files, the managed
// preferences and the journal in `ctx`.  Never fails and writes nothing.
Status collect_status(const SetupCtx& ctx, const KeyStore& store);

// The JSON values of the two records, members in their fixed order.
json::Value to_json(const Status& status);
json::Value to_json(const AppStatus& row);

}  // namespace vantrel
