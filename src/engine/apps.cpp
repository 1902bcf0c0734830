/*
 * Maps each app to its fixed id text, display name and bundle identifier. It parses an id text
 * without regard to the case of ASCII letters. restart_target gives the name and bundle identifier
 * of every app except the terminal one.
 */
#include "engine/apps.h"

#include <string>

namespace vantrel {

namespace {

struct AppFacts {
    const char* id_text;
    const char* name;
    const char* bundle_id;
};

const AppFacts& facts(AppId id) {
    static const AppFacts kFacts[] = {
        {"codex", "Codex", kCodexBundleId},
        {"claude-code", "Claude Code", nullptr},
        {"claude-desktop", "Claude Desktop", kClaudeDesktopBundleId},
    };
    return kFacts[static_cast<int>(id)];
}

// Only A–Z are folded, and other bytes are compared as they are: "CODEX" matches "codex".
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const char* app_id_text(AppId id) { return facts(id).id_text; }
const char* app_display_name(AppId id) { return facts(id).name; }
const char* app_bundle_id(AppId id) { return facts(id).bundle_id; }

Result<AppId> parse_app_id(std::string_view text) {
    for (AppId id : kAllApps)
        if (equal_ignoring_ascii_case(text, app_id_text(id))) return id;
    // The apps are tried in kAllApps order, and the first match wins.
    return Error("invalid variant: " + std::string(text));
}

std::optional<RestartTarget> restart_target(AppId app) {
    // Claude Code runs in a terminal: a new session reads the settings.
    if (app == AppId::ClaudeCode) return std::nullopt;
    return RestartTarget{app_display_name(app), app_bundle_id(app)};
}

}  // namespace vantrel
