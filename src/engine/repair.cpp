#include "engine/repair.h"

#include "clients/claude_code/claude_code.h"
#include "clients/codex/codex.h"
#include "edit/journal.h"
#include "edit/json_doc.h"
#include "engine/key_store.h"
#include "engine/locations.h"
#include "engine/session.h"
#include "toml/toml.h"
#include "util/file.h"
#include "util/text.h"

namespace vantrel {

namespace {

// Whether Claude Code's key command names an executable that is gone.
bool claude_key_command_stale(const Paths& paths, const std::string& exe) {
    auto doc = load_json_doc(claude_settings_path(paths));
    if (!doc.ok()) return false;
    const json::Value* helper = doc->root.find("apiKeyHelper");
    const std::string* command = helper ? helper->if_string() : nullptr;
    if (!command || command->size() < kKeyCommandTail.size() || !ends_with(*command, kKeyCommandTail)) return false;
    auto named = key_command_path(*command);
    if (!named) return false;
    if (path_exists(*named)) return false;
    return !path_equal(*named, exe);
}

// The key in Codex's provider entry, in the form the system writes it.
std::optional<std::string> codex_key_in_force(const Paths& paths) {
    auto doc = load_codex_config(codex_config_path(paths));
    if (!doc.ok()) return std::nullopt;
    toml::Node headers = doc->find({kProvidersKey, std::string(kProviderName), "http_headers"});
    if (!headers.is_inline_table()) return std::nullopt;
    return headers.find(kTokenHeader).as_string();
}

}  // namespace

Result<std::vector<std::string>> heal_client_configs() {
    auto key = gateway_token();
    if (!key.ok()) return std::vector<std::string>{};

    VT_TRY_ASSIGN(EngineSession session, open_session());
    SetupCtx& ctx = session.ctx();

    std::vector<std::string> repairs;
    if (claude_key_command_stale(ctx.paths, ctx.exe)) {
        VT_TRY(setup_claude_code(ctx));
        repairs.push_back("Claude Code: polecenie klucza wskazuje teraz " + ctx.exe);
    }
    auto state = codex_state(ctx.paths, ctx.gateway);
    if (state.ok() && state->kind == CodexState::Kind::On && codex_key_in_force(ctx.paths) != *key) {
        VT_TRY(ensure_provider_table(ctx, *key));
        repairs.push_back("Codex: nowy klucz w tabeli dostawcy");
    }
    VT_TRY(session.save());
    return repairs;
}

}  // namespace vantrel
