/*
 * Presents Claude Desktop as a switchable client. status reads the system's managed preferences,
 * the installed bundle and the journal, and switch_on passes control to setup_claude_desktop. The
 * single instance is built on first use.
 */
#include "clients/claude_desktop/claude_desktop_app.h"

#include <cstdlib>

#include "clients/claude_desktop/claude_desktop.h"
#include "edit/journal.h"
#include "util/file.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The app's managed preferences file counts when it is in the machine-wide folder or in the
// per-user folder named by $USER. $USER is used only when it is set and is valid UTF-8.
bool managed_preferences_present() {
    const std::string file = std::string(kClaudeDesktopDomain) + ".plist";
    const std::string base = "/Library/Managed Preferences";
    if (path_exists(base + "/" + file)) return true;
    const char* user = std::getenv("USER");
    std::string user_text = user && is_valid_utf8(user) ? user : "";
    return path_exists(base + "/" + user_text + "/" + file);
}

class ClaudeDesktopApp final : public ClientApp {
public:
    ClaudeDesktopApp()
        : ClientApp({.id = "claude-desktop",
                     .name = "Claude Desktop",
                     .covers = {"czat", "Cowork", "Code"},
                     .after_switch = "zamknij Claude Desktop (Cmd-Q) i otwórz ponownie",
                     .journal_clients = {kClientClaudeDesktop},
                     .bundle_id = kClaudeDesktopBundleId}) {}

    AppReading status(const SetupCtx& ctx) const override {
        // The order of checks decides the reading. Managed preferences mean On even when the
        // bundle is not found. Without them, any journal change under claude-desktop means the
        // profile is still waiting for approval.
        if (managed_preferences_present()) return {AppState::On, "Claude Desktop: konfiguracja zarządzana obecna"};
        if (!claude_desktop_installed(ctx.paths)) return {AppState::NotInstalled, "Claude Desktop: nie znaleziono"};
        if (!changes_of(ctx.journal.log(), kClientClaudeDesktop).empty())
            return {AppState::Pending, "zapisane; czeka na zatwierdzenie profilu (macOS) albo sudo (Linux)"};
        return {AppState::Off, "Claude Desktop: zainstalowany, ale bez konfiguracji bramki (`vantrel setup claude`)"};
    }

    Result<Report> switch_on(SetupCtx& ctx, const std::string&) const override { return setup_claude_desktop(ctx); }

    std::vector<std::string> written_files(const Paths& paths) const override { return {profile_path(paths)}; }
};

}  // namespace

const ClientApp& claude_desktop_app() {
    static const ClaudeDesktopApp app;
    return app;
}

}  // namespace vantrel
