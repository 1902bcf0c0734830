#include "engine/switching.h"

#include "clients/claude_code/claude_code.h"
#include "clients/claude_desktop/claude_desktop.h"
#include "clients/codex/codex.h"
#include "edit/journal.h"
#include "engine/key_store.h"
#include "engine/locations.h"
#include "engine/restart.h"
#include "engine/undo.h"

namespace vantrel {

namespace {

Result<Report> switch_codex_on(SetupCtx& ctx, const std::string& key) {
    const Report done{{ReportKind::Done, "Codex: dostawca vantrel w użyciu"}};
    // The user's own provider that an earlier switch-off took out of force
    // comes back instead of ours.
    if (!changes_of(ctx.journal.log(), kClientCodexManualOff).empty()) {
        VT_TRY(revert_client(ctx.paths.store_dir, ctx.journal, kClientCodexManualOff));
        return done;
    }
    auto state = codex_state(ctx.paths, ctx.gateway);
    if (state.ok() && state->kind == CodexState::Kind::Manual) return done;
    // On, other, or a file that cannot be read: the next step reads it again
    // and reports its own error.
    VT_TRY(switch_codex_config_on(ctx, key));
    return done;
}

Result<Report> switch_on(AppId app, SetupCtx& ctx, const KeyStore& store) {
    VT_TRY_ASSIGN(auto key, load_key(store));
    if (!key) return Error(kSignInFirst);
    switch (app) {
        case AppId::Codex:
            return switch_codex_on(ctx, *key);
        case AppId::ClaudeCode:
            return setup_claude_code(ctx);
        case AppId::ClaudeDesktop:
            return setup_claude_desktop(ctx);
    }
    return Report{};
}

bool restart_wanted(bool on, AppState state) {
    if (on) return state == AppState::On || state == AppState::Manual;
    return state == AppState::Off;
}

}  // namespace

std::vector<std::string> switch_notes(bool on, const Report& report) {
    std::vector<std::string> notes;
    for (const auto& line : report) {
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
    const AppStatus& row = result.status.apps[static_cast<size_t>(app)];
    if (restart_wanted(on, row.state)) {
        if (auto target = restart_target(app); target && is_app_running(*target)) result.restart = target->name;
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
