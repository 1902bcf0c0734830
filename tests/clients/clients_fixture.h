// A temporary test home (VANTREL_HOME) with fake macOS tools that record
// their calls, shared by the client tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/claude_code/claude_code_app.h"
#include "clients/claude_desktop/claude_desktop_app.h"
#include "clients/codex/codex_app.h"
#include "edit/journal.h"
#include "edit/journal_format.h"
#include "edit/journal_session.h"
#include "engine/locations.h"
#include "platform/system.h"
#include "engine/session.h"
#include "engine/status.h"
#include "support/test_support.h"

namespace vt_test {

inline constexpr const char* kTestKey = "vt_testkey0123456789abcdef";
inline constexpr const char* kTestExe = "/opt/vantrel/bin/vantrel";

// A user's config.toml with comments and a provider of its own, which on
// then off gives back byte for byte.
inline constexpr const char* kUserCodexConfig =
    "# my Codex settings\n"
    "model = \"gpt-5\"\n"
    "model_provider = \"openai\"   # the default\n"
    "\n"
    "[model_providers.local]\n"
    "name = \"local\"\n"
    "base_url = \"http://localhost:1234/v1\"  # LM Studio\n"
    "\n"
    "# profiles below\n"
    "[profiles.fast]\n"
    "model = \"gpt-5-mini\"\n";

// A user's settings.json in the form the settings writer gives it.
inline constexpr const char* kPlainSettings =
    "{\n"
    "  \"model\": \"opus\",\n"
    "  \"env\": {\n"
    "    \"DEBUG\": \"1\"\n"
    "  }\n"
    "}\n";

// The supported apps, as the tests name them.
inline vantrel::AppId codex_id() { return vantrel::codex_app().id(); }
inline vantrel::AppId claude_code_id() { return vantrel::claude_code_app().id(); }
inline vantrel::AppId claude_desktop_id() { return vantrel::claude_desktop_app().id(); }

// The row of `app` in `status`; a failed expectation (and the first row) when
// there is none.
inline const vantrel::AppStatus& row_of(const vantrel::Status& status, vantrel::AppId app) {
    auto it = std::find_if(status.apps.begin(), status.apps.end(),
                           [&](const vantrel::AppStatus& row) { return row.id == app; });
    EXPECT_NE(it, status.apps.end()) << app.text();
    return it != status.apps.end() ? *it : status.apps.front();
}

class ClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_dirs(home);
        env.set("VANTREL_HOME", home);
        for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                                 "CLAUDE_CODE_OAUTH_TOKEN", "VANTREL_CLAUDE_URL", "VANTREL_CODEX_URL",
                                 "VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"})
            env.unset(name);
        vantrel::ToolPaths t;
        t.osascript = osascript.path();
        t.open = open_tool.path();
        t.xdg_open = xdg_open.path();
        t.security = tools + "/security-missing";
        tool_guard.set(t);
    }

    // The app answers "true" to the next `n` running checks.
    void app_running_for(int n) { write_file(tools + "/running_checks", std::to_string(n) + "\n"); }

    vantrel::Paths paths() const { return vantrel::resolve_paths().value(); }
    std::string store_dir() const { return home + "/.config/vantrel"; }
    std::string settings_path() const { return home + "/.claude/settings.json"; }
    std::string codex_path() const { return home + "/.codex/config.toml"; }
    std::string journal_path() const { return store_dir() + "/changes.json"; }
    void store_key(const std::string& key = kTestKey) { write_file(store_dir() + "/key", key, 0600); }
    void install_claude_desktop() { make_dirs(home + "/Applications/Claude.app"); }

    // Temporary files and partial backup copies anywhere in the home.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".tmp" || name.find('~') != std::string::npos) out.push_back(e.path());
        }
        return out;
    }

    // The files of the store directory that hold any of `texts`.
    std::vector<std::string> store_files_holding(const std::vector<std::string>& texts) const {
        std::vector<std::string> out;
        if (!exists(store_dir())) return out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(store_dir())) {
            if (!e.is_regular_file()) continue;
            const std::string text = read_file(e.path());
            auto holds = [&](const std::string& t) { return text.find(t) != std::string::npos; };
            if (std::any_of(texts.begin(), texts.end(), holds)) out.push_back(e.path());
        }
        return out;
    }

    // A SetupCtx over a journal of the test's own, kept in memory.
    struct Ctx {
        vantrel::JournalSession journal = vantrel::JournalSession::in_memory();
        vantrel::Log& log = journal.log();
        vantrel::SetupCtx ctx;
        explicit Ctx(const vantrel::Paths& p, const std::string& exe = kTestExe)
            : ctx{exe, p, vantrel::load_gateway_config(), journal} {}
        Ctx(const Ctx&) = delete;
        Ctx& operator=(const Ctx&) = delete;
    };

    TempDir tmp;
    ScopedEnv env;
    std::string home = tmp / "home";
    std::string tools = tmp / "tools";
    // Answers "true" to the first N running checks (N read from
    // `running_checks`, 0 when missing), then "false".
    FakeTool osascript{tools, "osascript",
                       "case \"$2\" in *' to quit') exit 0;; esac\n"
                       "n=$(cat '" + tools + "/checks' 2>/dev/null || echo 0)\n"
                       "n=$((n+1)); echo $n > '" + tools + "/checks'\n"
                       "limit=$(cat '" + tools + "/running_checks' 2>/dev/null || echo 0)\n"
                       "if [ $n -le $limit ]; then echo true; else echo false; fi"};
    // Ends with the status in `open_rc` (0 when missing).
    FakeTool open_tool{tools, "open", "exit $(cat '" + tools + "/open_rc' 2>/dev/null || echo 0)"};
    FakeTool xdg_open{tools, "xdg-open"};
    ScopedHostKind host;
    ScopedToolPaths tool_guard;
};

}  // namespace vt_test
