// The supported client apps: their ids, display names and macOS bundle
// identifiers.  Small on purpose, so that code which only names an app (the
// restart, the command layer) does not pull in the status list or the key
// store.
#pragma once

#include <optional>
#include <string_view>

#include "util/result.h"

namespace vantrel {

// In the order of the panel's rows.
enum class AppId { Codex, ClaudeCode, ClaudeDesktop };

inline constexpr AppId kAllApps[] = {AppId::Codex, AppId::ClaudeCode, AppId::ClaudeDesktop};

inline constexpr const char* kCodexBundleId = "com.openai.codex";
inline constexpr const char* kClaudeDesktopBundleId = "com.anthropic.claudefordesktop";

// "codex", "claude-code", "claude-desktop".
const char* app_id_text(AppId id);
// "Codex", "Claude Code", "Claude Desktop".
const char* app_display_name(AppId id);
// The bundle identifier; nullptr for Claude Code, which is no bundle.
const char* app_bundle_id(AppId id);

// The app whose id text equals `text`, ASCII letters compared without regard
// to case; else "invalid variant: {text}".
Result<AppId> parse_app_id(std::string_view text);

// A client app that can be restarted: its display name and bundle identifier.
struct RestartTarget {
    const char* name;
    const char* bundle_id;
};

// The restart record of `app`; none for Claude Code, which is never restarted.
std::optional<RestartTarget> restart_target(AppId app);

}  // namespace vantrel
