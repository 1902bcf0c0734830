// A temporary test home (VANTREL_HOME) with fake macOS tools that record
// their arguments, shared by the client tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/journal.h"
#include "engine/locations.h"
#include "platform/system.h"
#include "engine/session.h"
#include "support/test_support.h"

namespace vt_test {

inline constexpr const char* kTestKey = "vt_testkey0123456789abcdef";
inline constexpr const char* kTestExe = "/opt/vantrel/bin/vantrel";

class ClientsTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = tmp / "home";
        tools = tmp / "tools";
        make_dirs(home);
        make_dirs(tools);
        env.set("VANTREL_HOME", home);
        for (const char* name : {"ANTHROPIC_BASE_URL", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY",
                                 "CLAUDE_CODE_OAUTH_TOKEN", "VANTREL_CLAUDE_URL", "VANTREL_CODEX_URL",
                                 "VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"})
            env.unset(name);
        // osascript: answers "true" to the first N running checks (N read
        // from `running_checks`, 0 when missing), then "false".
        vantrel::ToolPaths t;
        t.osascript = make_fake_tool(tools, "osascript",
                                     "printf '%s\\n' \"$*\" >> '" + tools + "/osascript.log'\n"
                                     "case \"$2\" in *' to quit') exit 0;; esac\n"
                                     "n=$(cat '" + tools + "/checks' 2>/dev/null || echo 0)\n"
                                     "n=$((n+1)); echo $n > '" + tools + "/checks'\n"
                                     "limit=$(cat '" + tools + "/running_checks' 2>/dev/null || echo 0)\n"
                                     "if [ $n -le $limit ]; then echo true; else echo false; fi");
        t.open = make_fake_tool(tools, "open",
                                "printf '%s\\n' \"$*\" >> '" + tools + "/open.log'\n"
                                "exit $(cat '" + tools + "/open_rc' 2>/dev/null || echo 0)");
        t.xdg_open = make_fake_tool(tools, "xdg-open", "printf '%s\\n' \"$*\" >> '" + tools + "/xdg-open.log'");
        t.security = tools + "/security-missing";
        vantrel::set_tool_paths_for_testing(t);
    }

    void TearDown() override {
        vantrel::reset_tool_paths_for_testing();
        vantrel::reset_host_kind_for_testing();
    }

    // The app answers "true" to the next `n` running checks.
    void app_running_for(int n) { write_file(tools + "/running_checks", std::to_string(n) + "\n"); }
    std::string tool_log(const std::string& tool) const {
        return exists(tools + "/" + tool + ".log") ? read_file(tools + "/" + tool + ".log") : "";
    }

    vantrel::Paths paths() const { return vantrel::resolve_paths().value(); }
    std::string store_dir() const { return home + "/.config/vantrel"; }
    std::string settings_path() const { return home + "/.claude/settings.json"; }
    std::string codex_path() const { return home + "/.codex/config.toml"; }
    std::string journal_path() const { return store_dir() + "/changes.json"; }
    void store_key(const std::string& key = kTestKey) { write_file(store_dir() + "/key", key, 0600); }
    void install_claude_desktop() { make_dirs(home + "/Applications/Claude.app"); }

    // A SetupCtx over a journal of the test's own.
    struct Ctx {
        vantrel::Log log;
        vantrel::SetupCtx ctx;
        explicit Ctx(const vantrel::Paths& p, const std::string& exe = kTestExe)
            : ctx{exe, p, vantrel::load_gateway_config(), log} {}
    };

    TempDir tmp;
    ScopedEnv env;
    std::string home;
    std::string tools;
};

}  // namespace vt_test
