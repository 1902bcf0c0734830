#include "engine/status.h"

#include <cstdlib>

#include "clients/claude_code/claude_code.h"
#include "clients/claude_desktop/claude_desktop.h"
#include "clients/codex/codex.h"
#include "edit/json_doc.h"
#include "edit/journal.h"
#include "engine/locations.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

// What each row says besides its state: the parts of the app the switch
// covers, and what the user does for the app to read its new settings.
struct RowFacts {
    std::vector<std::string> covers;
    const char* after_switch;
};

const RowFacts& row_facts(AppId id) {
    static const RowFacts kFacts[] = {
        {{"CLI", "aplikacja Codex"}, "zamknij i otwórz aplikację Codex; CLI od razu"},
        {{"terminal (CLI)"}, "nowa sesja Claude Code w terminalu"},
        {{"czat", "Cowork", "Code"}, "zamknij Claude Desktop (Cmd-Q) i otwórz ponownie"},
    };
    return kFacts[static_cast<int>(id)];
}

AppStatus row(AppId id, AppState state, std::string detail) {
    const RowFacts& f = row_facts(id);
    return AppStatus{id, app_display_name(id), f.covers, state, std::move(detail), f.after_switch};
}

bool codex_installed(const Paths& paths) {
    if (path_exists("/Applications/Codex.app") || path_exists("/Applications/ChatGPT.app")) return true;
    std::string dir = path_parent(codex_config_path(paths));
    return !dir.empty() && path_exists(dir);
}

AppStatus codex_row(const SetupCtx& ctx) {
    if (!codex_installed(ctx.paths)) return row(AppId::Codex, AppState::NotInstalled, "nie znaleziono");
    auto state = codex_state(ctx.paths, ctx.gateway);
    if (!state.ok()) return row(AppId::Codex, AppState::Off, state.error().message());
    switch (state->kind) {
        case CodexState::Kind::On:
            return row(AppId::Codex, AppState::On, "dostawca vantrel");
        case CodexState::Kind::Manual:
            return row(AppId::Codex, AppState::Manual, "ręcznie dodany dostawca `" + state->name + "`");
        case CodexState::Kind::Other:
            break;
    }
    return row(AppId::Codex, AppState::Off, "oryginalny dostawca");
}

AppStatus claude_code_row(const SetupCtx& ctx) {
    const std::string path = claude_settings_path(ctx.paths);
    auto doc = load_json_doc(path);
    if (!doc.ok()) return row(AppId::ClaudeCode, AppState::Off, "Claude Code: " + doc.error().message());
    const json::Value* url = json_value_at(doc->root, {"env", "ANTHROPIC_BASE_URL"});
    const std::string* url_text = url ? url->if_string() : nullptr;
    const json::Value* helper = doc->root.find("apiKeyHelper");
    const std::string* helper_text = helper ? helper->if_string() : nullptr;
    if (url_text && *url_text == ctx.gateway.claude_url && helper_text &&
        helper_text->find(kKeyCommandTail) != std::string::npos)
        return row(AppId::ClaudeCode, AppState::On, "Claude Code: skonfigurowany (" + path_display(path) + ")");
    if (!url_text && !doc->existed) return row(AppId::ClaudeCode, AppState::Off, "Claude Code: brak ustawień");
    return row(AppId::ClaudeCode, AppState::Off,
               "Claude Code: nie wskazuje bramki (" + path_display(path) + "); uruchom `vantrel setup claude`");
}

bool managed_preferences_present() {
    const std::string file = std::string(kClaudeDesktopDomain) + ".plist";
    const std::string base = "/Library/Managed Preferences";
    if (path_exists(base + "/" + file)) return true;
    const char* user = std::getenv("USER");
    std::string user_text = user && is_valid_utf8(user) ? user : "";
    return path_exists(base + "/" + user_text + "/" + file);
}

AppStatus claude_desktop_row(const SetupCtx& ctx) {
    if (managed_preferences_present())
        return row(AppId::ClaudeDesktop, AppState::On, "Claude Desktop: konfiguracja zarządzana obecna");
    if (!claude_desktop_installed(ctx.paths))
        return row(AppId::ClaudeDesktop, AppState::NotInstalled, "Claude Desktop: nie znaleziono");
    if (!changes_of(ctx.journal.log(), kClientClaudeDesktop).empty())
        return row(AppId::ClaudeDesktop, AppState::Pending,
                   "zapisane; czeka na zatwierdzenie profilu (macOS) albo sudo (Linux)");
    return row(AppId::ClaudeDesktop, AppState::Off,
               "Claude Desktop: zainstalowany, ale bez konfiguracji bramki (`vantrel setup claude`)");
}

}  // namespace

const char* app_state_text(AppState state) {
    switch (state) {
        case AppState::On: return "on";
        case AppState::Manual: return "manual";
        case AppState::Pending: return "pending";
        case AppState::Off: return "off";
        case AppState::NotInstalled: return "not_installed";
    }
    return "off";
}

Status collect_status(const SetupCtx& ctx, const KeyStore& store) {
    Status status;
    auto key = load_key(store);
    status.logged_in = key.ok() && key->has_value();
    if (status.logged_in) status.account = load_account(store);
    status.apps.push_back(codex_row(ctx));
    status.apps.push_back(claude_code_row(ctx));
    status.apps.push_back(claude_desktop_row(ctx));
    return status;
}

json::Value to_json(const AppStatus& r) {
    json::Array covers;
    for (const auto& c : r.covers) covers.emplace_back(c);
    return json::Object{
        {"id", app_id_text(r.id)},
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
