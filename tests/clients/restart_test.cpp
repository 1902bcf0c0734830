#include <gtest/gtest.h>

#include "clients_fixture.h"
#include "engine/restart.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class RestartTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        set_host_kind_for_testing(HostKind::MacOS);
        // An app that quits is seen to quit long before the deadline, also on
        // a busy machine; short polls keep the tests fast.
        set_restart_timings_for_testing({std::chrono::milliseconds(10000), std::chrono::milliseconds(10),
                                         std::chrono::milliseconds(1)});
    }
    void TearDown() override {
        reset_restart_timings_for_testing();
        ClientsTest::TearDown();
    }
    // Outside test mode: a real-looking home.
    void leave_test_mode() {
        env.unset("VANTREL_HOME");
        env.set("HOME", home);
    }
    std::string restart_json(AppId app) {
        auto outcome = restart_app_job(app);
        EXPECT_TRUE(outcome.ok()) << outcome.error().message();
        return outcome.ok() ? json::to_compact(to_json(*outcome)) : "";
    }
};

const char* kCodexCheck = "-e application id \"com.openai.codex\" is running\n";
const char* kCodexQuit = "-e tell application id \"com.openai.codex\" to quit\n";

TEST_F(RestartTest, ClaudeCodeIsNeverRestartedAndNoToolRuns) {
    app_running_for(100);
    leave_test_mode();
    EXPECT_EQ(restart_json(AppId::ClaudeCode), R"({"result":"not_needed"})");
    EXPECT_EQ(tool_log("osascript"), "");
    EXPECT_EQ(tool_log("open"), "");
}

TEST_F(RestartTest, AppNotRunningIsNotNeededInAndOutsideTestMode) {
    EXPECT_EQ(restart_json(AppId::Codex), R"({"result":"not_needed"})");
    leave_test_mode();
    EXPECT_EQ(restart_json(AppId::ClaudeDesktop), R"({"result":"not_needed"})");
    EXPECT_EQ(tool_log("osascript"),
              std::string(kCodexCheck) + "-e application id \"com.anthropic.claudefordesktop\" is running\n");
    EXPECT_EQ(tool_log("open"), "");
}

TEST_F(RestartTest, TestModeIsADryRunThatOnlyAsks) {
    app_running_for(100);
    EXPECT_EQ(restart_json(AppId::Codex), R"({"result":"dry_run","name":"Codex"})");
    EXPECT_EQ(tool_log("osascript"), kCodexCheck);
    EXPECT_EQ(tool_log("open"), "");
}

TEST_F(RestartTest, AppThatQuitsIsReopenedByBundleId) {
    // Running at the first check (before the quit) and the next two.
    app_running_for(3);
    leave_test_mode();
    EXPECT_EQ(restart_json(AppId::ClaudeDesktop), R"({"result":"restarted","name":"Claude Desktop"})");
    const std::string check = "-e application id \"com.anthropic.claudefordesktop\" is running\n";
    EXPECT_EQ(tool_log("osascript"), check + "-e tell application id \"com.anthropic.claudefordesktop\" to quit\n" +
                                         check + check + check);
    EXPECT_EQ(tool_log("open"), "-b com.anthropic.claudefordesktop\n");
}

TEST_F(RestartTest, AppThatStaysOpenMakesUsAskTheUser) {
    set_restart_timings_for_testing({std::chrono::milliseconds(300), std::chrono::milliseconds(10),
                                     std::chrono::milliseconds(1)});
    app_running_for(1000000);
    leave_test_mode();
    EXPECT_EQ(restart_json(AppId::Codex),
              R"j({"result":"ask_user","name":"Codex","reason":"nie zamknęła się sama (może czeka na zapisanie czegoś)"})j");
    std::string log = tool_log("osascript");
    EXPECT_EQ(log.substr(0, std::string(kCodexCheck).size() + std::string(kCodexQuit).size()),
              std::string(kCodexCheck) + kCodexQuit);
    EXPECT_EQ(tool_log("open"), "");
}

TEST_F(RestartTest, AppThatCannotBeReopenedMakesUsAskTheUser) {
    app_running_for(1);
    write_file(tools + "/open_rc", "1");
    leave_test_mode();
    EXPECT_EQ(restart_json(AppId::Codex),
              R"({"result":"ask_user","name":"Codex","reason":"zamknięta, ale nie udało się jej uruchomić ponownie"})");
    EXPECT_EQ(tool_log("open"), "-b com.openai.codex\n");
}

TEST_F(RestartTest, RunningCheckReadsOnlyATrimmedTrue) {
    struct Case {
        const char* body;
        bool running;
    } cases[] = {
        {"echo true", true},
        {"printf '  true \\n\\n'", true},
        {"echo false", false},
        {"true", false},
        {"echo 'execution error: no such application' >&2; exit 1", false},
        {"echo true; exit 1", true},  // the exit status is not looked at
        {"echo TRUE", false},
    };
    RestartTarget codex = *restart_target(AppId::Codex);
    for (const auto& c : cases) {
        ToolPaths t = tool_paths();
        t.osascript = make_fake_tool(tools, "osascript-case", c.body);
        set_tool_paths_for_testing(t);
        EXPECT_EQ(is_app_running(codex), c.running) << c.body;
    }
    ToolPaths t = tool_paths();
    t.osascript = tools + "/no-such-tool";
    set_tool_paths_for_testing(t);
    EXPECT_FALSE(is_app_running(codex));
}

TEST_F(RestartTest, LinuxHasNoAppBundlesToAskAbout) {
    set_host_kind_for_testing(HostKind::Linux);
    app_running_for(100);
    leave_test_mode();
    EXPECT_FALSE(is_app_running(*restart_target(AppId::Codex)));
    EXPECT_EQ(restart_json(AppId::Codex), R"({"result":"not_needed"})");
    EXPECT_EQ(tool_log("osascript"), "");
}

TEST_F(RestartTest, OnlyCodexAndClaudeDesktopHaveTargets) {
    EXPECT_FALSE(restart_target(AppId::ClaudeCode));
    EXPECT_STREQ(restart_target(AppId::Codex)->name, "Codex");
    EXPECT_STREQ(restart_target(AppId::ClaudeDesktop)->bundle_id, "com.anthropic.claudefordesktop");
}

}  // namespace
