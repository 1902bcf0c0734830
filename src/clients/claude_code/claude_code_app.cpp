#include "clients/claude_code/claude_code_app.h"

#include "clients/claude_code/claude_code.h"
#include "edit/json_doc.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

class ClaudeCodeApp final : public ClientApp {
public:
    // Claude Code runs in a terminal, where a new session reads the
    // settings: it is never restarted.
    ClaudeCodeApp()
        : ClientApp({.id = "claude-code",
                     .name = "Claude Code",
                     .covers = {"terminal (CLI)"},
                     .after_switch = "nowa sesja Claude Code w terminalu",
                     .journal_clients = {kClientClaudeCode, kClientEditors}}) {}

    AppReading status(const SetupCtx& ctx) const override {
        const std::string path = claude_settings_path(ctx.paths);
        // Only what is looked at below is kept of a file that may be large.
        auto doc = load_json_doc_members(path, ctx.journal, {"env", "apiKeyHelper"});
        if (!doc.ok()) return {AppState::Off, "Claude Code: " + doc.error().message()};
        const json::Value* url = json_value_at(doc->root, {"env", "ANTHROPIC_BASE_URL"});
        const std::string* url_text = url ? url->if_string() : nullptr;
        const json::Value* helper = doc->root.find("apiKeyHelper");
        const std::string* helper_text = helper ? helper->if_string() : nullptr;
        if (url_text && *url_text == ctx.gateway.claude_url && helper_text &&
            helper_text->find(kKeyCommandTail) != std::string::npos)
            return {AppState::On, "Claude Code: skonfigurowany (" + path_display(path) + ")"};
        if (!url_text && !doc->existed) return {AppState::Off, "Claude Code: brak ustawień"};
        return {AppState::Off,
                "Claude Code: nie wskazuje bramki (" + path_display(path) + "); uruchom `vantrel setup claude`"};
    }

    Result<Report> switch_on(SetupCtx& ctx, const std::string&) const override { return setup_claude_code(ctx); }

    // A key command naming an executable that is gone names this one again.
    Result<std::vector<std::string>> repair(SetupCtx& ctx, const std::string&) const override {
        VT_TRY_ASSIGN(const bool renewed, renew_key_command(ctx));
        if (!renewed) return std::vector<std::string>{};
        return std::vector<std::string>{"Claude Code: polecenie klucza wskazuje teraz " + ctx.exe};
    }

    std::vector<std::string> written_files(const Paths& paths) const override {
        return {claude_settings_path(paths)};
    }
};

}  // namespace

const ClientApp& claude_code_app() {
    static const ClaudeCodeApp app;
    return app;
}

}  // namespace vantrel
