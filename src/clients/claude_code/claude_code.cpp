/*
 * Points Claude Code's settings.json at the gateway and keeps it pointed there. Both
 * setup_claude_code and renew_key_command find the file through claude_settings_path and read it
 * inside one journal unit. They then hand the document to edit_settings, which records each change
 * in the session's log before a single save. claude_key_command writes the quoted executable path
 * and key_command_path reads it back, undoing the same four escapes. key_command_stale uses that
 * to spot a helper that names a vanished executable. shell_env_warnings lists shell variables that
 * would override the file.
 */
#include "clients/claude_code/claude_code.h"

#include <cstdlib>

#include "edit/atomic_file.h"
#include "edit/json_doc.h"
#include "engine/locations.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

std::string claude_settings_path(const Paths& paths) {
    // When paths are overridden, CLAUDE_CONFIG_DIR is ignored, so the file always lands under
    // paths.home.
    if (!paths.overridden) {
        if (auto dir = location_var("CLAUDE_CONFIG_DIR")) return path_join(*dir, "settings.json");
    }
    return path_join(path_join(paths.home, ".claude"), "settings.json");
}

std::string claude_key_command(const std::string& exe) {
    // Claude Code runs the command through a shell: inside the double quotes
    // only these four characters are special, and each is escaped so that an
    // unusual folder name cannot change what runs.  Ordinary paths are
    // written unchanged.
    std::string out = "\"";
    // The escaping works on the displayed form of exe, not on exe itself. For a folder named a$b,
    // the quoted text holds a\$b, and key_command_path turns it back into a$b.
    for (char c : path_display(exe)) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out + "\" " + std::string(kKeyCommandTail);
}

std::optional<std::string> key_command_path(std::string_view command) {
    // Reading stops at the first unescaped closing quote. A backslash before any other character
    // is kept as written, so \n stays two characters. A command with no closing quote gives none.
    if (command.empty() || command.front() != '"') return std::nullopt;
    std::string path;
    for (size_t i = 1; i < command.size(); ++i) {
        char c = command[i];
        if (c == '"') return path;
        // A backslash at the very end has no next character, so it is kept as a plain character.
        if (c == '\\' && i + 1 < command.size()) {
            char next = command[i + 1];
            if (next == '"' || next == '\\' || next == '$' || next == '`') {
                path += next;
                ++i;
                continue;
            }
        }
        path += c;
    }
    return std::nullopt;
}

namespace {

// Whether the key command in `doc` names an executable that is gone and is
// not `exe`.
bool key_command_stale(const JsonDoc& doc, const std::string& exe) {
    const json::Value* helper = doc.root.find("apiKeyHelper");
    const std::string* command = helper ? helper->if_string() : nullptr;
    // A helper that is not a string, or does not end with the token tail, is never treated as
    // stale, so a helper the user wrote is left alone.
    if (!command || !ends_with(*command, kKeyCommandTail)) return false;
    auto named = key_command_path(*command);
    if (!named) return false;
    if (path_exists(*named)) return false;
    // A missing path that equals the current exe is not stale. Such a path is only reported when
    // it is gone and differs from exe.
    return !path_equal(*named, exe);
}

// The settings pointed at the gateway, in the document read from `path`,
// recorded and written.
Result<void> edit_settings(SetupCtx& ctx, JsonDoc& doc) {
    Log& log = ctx.journal.log();
    // VT_TRY returns at the first failed set_path, before anything is saved. The results of the
    // two removals below are not checked.
    VT_TRY(set_path(doc, log, kClientClaudeCode, {"apiKeyHelper"}, claude_key_command(ctx.exe)));
    VT_TRY(set_path(doc, log, kClientClaudeCode, {"env", "ANTHROPIC_BASE_URL"}, ctx.gateway.claude_url));
    VT_TRY(set_path(doc, log, kClientClaudeCode, {"env", "CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY"}, "1"));
    VT_TRY(set_path(doc, log, kClientClaudeCode, {"env", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"}, "1"));
    remove_path(doc, log, kClientClaudeCode, "env", "ANTHROPIC_AUTH_TOKEN");
    remove_path(doc, log, kClientClaudeCode, "env", "ANTHROPIC_API_KEY");
    // All edits are made to doc first, so the file is written once, by this save.
    return save_json_doc(doc, ctx.paths.store_dir, ctx.journal, kClientClaudeCode);
}

}  // namespace

Result<Report> setup_claude_code(SetupCtx& ctx) {
    const std::string path = claude_settings_path(ctx.paths);
    auto edit = [&]() -> Result<void> {
        // The stale temporary is cleared before the read, inside the same unit as the edit.
        VT_TRY(remove_stale_temporary(path));
        VT_TRY_ASSIGN(JsonDoc doc, load_json_doc(path));
        return edit_settings(ctx, doc);
    };
    VT_TRY(ctx.journal.unit(edit));

    Report report{{ReportKind::Done, "Claude Code: ustawienia wskazują bramkę (" + path_display(path) + ")"}};
    for (auto& line : shell_env_warnings(ctx.paths.overridden)) report.push_back(std::move(line));
    return report;
}

Result<bool> renew_key_command(SetupCtx& ctx) {
    const std::string path = claude_settings_path(ctx.paths);
    bool renewed = false;
    auto heal = [&]() -> Result<void> {
        // Reset at each start of heal, so the returned value reflects only the run that finished.
        renewed = false;
        VT_TRY(remove_stale_temporary(path));
        auto doc = load_json_doc(path);
        // Settings that cannot be read, or that have no stale helper, end the unit with success
        // and no edit.
        if (!doc.ok() || !key_command_stale(*doc, ctx.exe)) return {};
        VT_TRY(edit_settings(ctx, *doc));
        renewed = true;
        return {};
    };
    VT_TRY(ctx.journal.unit(heal));
    return renewed;
}

Report shell_env_warnings(bool overridden) {
    Report lines;
    if (overridden) return lines;
    for (const char* name : kClaudeShellVars) {
        // Only presence is checked: a variable set to the empty string still gives a warning.
        if (std::getenv(name))
            lines.push_back({ReportKind::Warning, std::string(name) +
                                                      " jest ustawione w tej powłoce i wygra z ustawieniami Claude "
                                                      "Code; usuń je z profilu powłoki"});
    }
    return lines;
}

}  // namespace vantrel
