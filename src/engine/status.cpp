/*
 * Builds the panel's status and its JSON. Sign-in is read from the key store, then each app in
 * all_apps() order supplies its fixed facts and its current reading from its client. The two
 * to_json overloads turn a row and the whole record into ordered objects, with the rows nested in
 * the record's "apps" array.
 */
#include "engine/status.h"

namespace vantrel {

const char* app_state_text(AppState state) {
    switch (state) {
        case AppState::On: return "on";
        case AppState::Manual: return "manual";
        case AppState::Pending: return "pending";
        case AppState::Off: return "off";
        case AppState::NotInstalled: return "not_installed";
    }
    // Reached only for a value outside the enumerators, which reads as off.
    return "off";
}

Status collect_status(const SetupCtx& ctx, const KeyStore& store) {
    Status status;
    auto key = load_key(store);
    // A key that cannot be read counts as signed out rather than as an error, which keeps
    // collect_status free of failures.
    status.logged_in = key.ok() && key->has_value();
    // Left empty when signed out, so the JSON account is null.
    if (status.logged_in) status.account = load_account(store);
    for (AppId app : all_apps()) {
        const ClientFacts& facts = app.client().facts();
        AppReading reading = app.client().status(ctx);
        status.apps.push_back(
            AppStatus{app, facts.name, facts.covers, reading.state, std::move(reading.detail), facts.after_switch});
    }
    return status;
}

json::Value to_json(const AppStatus& r) {
    json::Array covers;
    for (const auto& c : r.covers) covers.emplace_back(c);
    return json::Object{
        {"id", r.id.text()},
        {"name", r.name},
        {"covers", std::move(covers)},
        {"state", app_state_text(r.state)},
        {"detail", r.detail},
        {"after_switch", r.after_switch},
    };
}

json::Value to_json(const Status& status) {
    json::Value account = status.account ? to_json(*status.account) : json::Value();
    json::Array apps;
    for (const auto& r : status.apps) apps.push_back(to_json(r));
    return json::Object{{"logged_in", status.logged_in}, {"account", std::move(account)}, {"apps", std::move(apps)}};
}

}  // namespace vantrel
