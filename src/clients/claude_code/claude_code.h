// Claude Code: its settings.json points at the Claude gateway, with a key
// command that runs this executable's token mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/locations.h"
#include "engine/session.h"
#include "util/result.h"

namespace vantrel {

// The journal clients of Claude Code's changes: its settings.json, and the
// editor integrations that switching Claude Code off undoes as well.
inline constexpr const char* kClientClaudeCode = "claude-code";
inline constexpr const char* kClientEditors = "editors";

// How the key command ends: the token mode for the Claude gateway.
inline constexpr std::string_view kKeyCommandTail = "token --for claude";

// The environment variables that override Claude Code's settings file.
inline constexpr const char* kClaudeShellVars[] = {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                                                   "CLAUDE_CODE_OAUTH_TOKEN"};

// settings.json in CLAUDE_CONFIG_DIR when that is set (outside test mode),
// else in ~/.claude.
std::string claude_settings_path(const Paths& paths);

// The key command: the executable's path in double quotes, then
// " token --for claude".  Inside the quotes '"', '\\', '$' and '`' get a
// backslash in front, as the shell that runs the command expects.
std::string claude_key_command(const std::string& exe);
// The path named by a key command: the text inside its leading double quotes
// (backslash escapes undone); none when the command does not start with a
// quoted path.
std::optional<std::string> key_command_path(std::string_view command);

// Edits Claude Code's settings for the gateway and records every change, in
// one unit of the journal session; gives a Done line and the shell warnings.
Result<Report> setup_claude_code(SetupCtx& ctx);
// The repair: when the key command in the settings names an executable that
// is gone and is not `ctx`'s, the settings are edited as setup_claude_code
// does, the check and the edit in one unit (the file read once); true when
// they were.  Settings that cannot be read are left alone.
Result<bool> renew_key_command(SetupCtx& ctx);

// A Warning line for each overriding variable present in the environment;
// none in test mode (`overridden`).
Report shell_env_warnings(bool overridden);

}  // namespace vantrel
