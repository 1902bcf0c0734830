/*
 * Runs the panel's switch. It opens a session, then switches on with the stored key or off through
 * turn_off, and filters the report into notes. It collects the new status, from which the app's
 * own row decides whether a restart hint is given. The session is saved last, so an error return
 * before that skips save.
 */
#include "engine/switching.h"

#include <algorithm>

#include "engine/key_store.h"
#include "engine/restart.h"
#include "engine/undo.h"

namespace vantrel {

namespace {

Result<Report> switch_on(AppId app, SetupCtx& ctx, const KeyStore& store) {
    VT_TRY_ASSIGN(auto key, load_key(store));
    // With no stored key nothing is changed and kSignInFirst is the error.
    if (!key) return Error(kSignInFirst);
    return app.client().switch_on(ctx, *key);
}

// Switching on suggests a restart once the app reads on or manual; switching off only once it
// reads off, so a pending or not installed app gets none.
bool restart_wanted(bool on, AppState state) {
    if (on) return state == AppState::On || state == AppState::Manual;
    return state == AppState::Off;
}

}  // namespace

std::vector<std::string> switch_notes(bool on, const Report& report) {
    std::vector<std::string> notes;
    for (const auto& line : report) {
        // Done lines never become notes; Skipped lines only when switching off, with the fixed
        // suffix; Warning lines only when switching on; Action lines always.
        switch (line.kind) {
            case ReportKind::Done:
                break;
            case ReportKind::Skipped:
                if (!on) notes.push_back(line.text + ": zmienione ręcznie, zostawione");
                break;
            case ReportKind::Action:
                notes.push_back(line.text);
                break;
            case ReportKind::Warning:
                if (on) notes.push_back(line.text);
                break;
        }
    }
    return notes;
}

Result<SwitchResult> switch_job(AppId app, bool on) {
    VT_TRY_ASSIGN(EngineSession session, open_session());
    SetupCtx& ctx = session.ctx();
    KeyStore store = key_store(ctx.paths);

    SwitchResult result;
    if (on) {
        VT_TRY_ASSIGN(Report report, switch_on(app, ctx, store));
        result.notes = switch_notes(true, report);
    } else {
        VT_TRY_ASSIGN(Report report, turn_off(app, ctx));
        result.notes = switch_notes(false, report);
    }

    result.status = collect_status(ctx, store);
    const auto& rows = result.status.apps;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const AppStatus& r) { return r.id == app; });
    // No row for the app means no hint; otherwise the state the app reads after the switch
    // decides.
    if (row != rows.end() && restart_wanted(on, row->state)) {
        // Only a client that names a restart target, and only while that app is running, gives the
        // hint.
        if (auto target = app.client().restart_target(); target && is_app_running(*target))
            result.restart = target->name;
    }
    VT_TRY(session.save());
    return result;
}

json::Value to_json(const SwitchResult& result) {
    json::Array notes;
    for (const auto& n : result.notes) notes.emplace_back(n);
    return json::Object{{"status", to_json(result.status)},
                        {"notes", std::move(notes)},
                        {"restart", result.restart ? json::Value(*result.restart) : json::Value()}};
}

}  // namespace vantrel
