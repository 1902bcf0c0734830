/*
 * Tests restart_app_job and is_app_running on a host set to macOS, with fake osascript and open
 * tools that log each call's arguments. A restart checks whether the app runs, asks it to quit,
 * polls until it stops or the deadline passes, then reopens it by bundle id with `open -b`. While
 * VANTREL_HOME is set (test mode) a running app only yields a dry run. Outcomes are turned into
 * compact JSON and compared as exact strings. SetUp shortens the restart timings and TearDown
 * resets them, so other tests keep the defaults.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "clients_fixture.h"
#include "engine/restart.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class RestartTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        host.set(HostKind::MacOS);
        // An app that quits is seen to quit long before the deadline, also on
        // a busy machine; short polls keep the tests fast.
        set_restart_timings_for_testing({std::chrono::milliseconds(10000), std::chrono::milliseconds(10),
                                         std::chrono::milliseconds(1)});
    }
    // Resets the timings before the base teardown, so no later test inherits the short ones.
    void TearDown() override {
        reset_restart_timings_for_testing();
        ClientsTest::TearDown();
    }
    // Outside test mode: a real-looking home.
    void leave_test_mode() {
        // Without VANTREL_HOME the job really quits and reopens apps.
        env.unset("VANTREL_HOME");
        env.set("HOME", home);
    }
    std::string restart_json(AppId app) {
        auto outcome = restart_app_job(app);
        EXPECT_TRUE(outcome.ok()) << outcome.error().message();
        // Empty after a recorded failure, so the string comparison fails as well.
        return outcome.ok() ? json::to_compact(to_json(*outcome)) : "";
    }
};

const char* kCodexCheck = "-e application id \"com.openai.codex\" is running\n";
const char* kCodexQuit = "-e tell application id \"com.openai.codex\" to quit\n";

// Claude Code is `not_needed` even while an app is running and outside test mode, and neither tool
// is called.
TEST_F(RestartTest, ClaudeCodeIsNeverRestartedAndNoToolRuns) {
    app_running_for(100);
    leave_test_mode();
    EXPECT_EQ(restart_json(claude_code_id()), R"({"result":"not_needed"})");
    EXPECT_EQ(osascript.calls(), "");
    EXPECT_EQ(open_tool.calls(), "");
}

TEST_F(RestartTest, AppNotRunningIsNotNeededInAndOutsideTestMode) {
    // The running check is made in test mode too; both checks appear in the osascript log.
    EXPECT_EQ(restart_json(codex_id()), R"({"result":"not_needed"})");
    leave_test_mode();
    EXPECT_EQ(restart_json(claude_desktop_id()), R"({"result":"not_needed"})");
    EXPECT_EQ(osascript.calls(),
              std::string(kCodexCheck) + "-e application id \"com.anthropic.claudefordesktop\" is running\n");
    EXPECT_EQ(open_tool.calls(), "");
}

// A running app in test mode gives `dry_run`: one check, no quit, no open.
TEST_F(RestartTest, TestModeIsADryRunThatOnlyAsks) {
    app_running_for(100);
    EXPECT_EQ(restart_json(codex_id()), R"({"result":"dry_run","name":"Codex"})");
    EXPECT_EQ(osascript.calls(), kCodexCheck);
    EXPECT_EQ(open_tool.calls(), "");
}

// With app_running_for(3), the initial check and two polls after the quit answer running and the
// fourth does not. That gives check, quit, then three checks, followed by one reopen.
TEST_F(RestartTest, AppThatQuitsIsReopenedByBundleId) {
    // Running at the first check (before the quit) and the next two.
    app_running_for(3);
    leave_test_mode();
    EXPECT_EQ(restart_json(claude_desktop_id()), R"({"result":"restarted","name":"Claude Desktop"})");
    const std::string check = "-e application id \"com.anthropic.claudefordesktop\" is running\n";
    EXPECT_EQ(osascript.calls(), check + "-e tell application id \"com.anthropic.claudefordesktop\" to quit\n" +
                                         check + check + check);
    EXPECT_EQ(open_tool.calls(), "-b com.anthropic.claudefordesktop\n");
}

TEST_F(RestartTest, AppThatStaysOpenMakesUsAskTheUser) {
    // A 300 ms deadline with an app that never stops ends in `ask_user`; only the log's first two
    // lines are compared, because the number of polls depends on timing.
    set_restart_timings_for_testing({std::chrono::milliseconds(300), std::chrono::milliseconds(10),
                                     std::chrono::milliseconds(1)});
    app_running_for(1000000);
    leave_test_mode();
    EXPECT_EQ(restart_json(codex_id()),
              R"j({"result":"ask_user","name":"Codex","reason":"nie zamknęła się sama (może czeka na zapisanie czegoś)"})j");
    std::string log = osascript.calls();
    EXPECT_EQ(log.substr(0, std::string(kCodexCheck).size() + std::string(kCodexQuit).size()),
              std::string(kCodexCheck) + kCodexQuit);
    EXPECT_EQ(open_tool.calls(), "");
}

TEST_F(RestartTest, AppThatCannotBeReopenedMakesUsAskTheUser) {
    app_running_for(1);
    // The fake open tool fails, so the app quits but the job reports that it could not reopen it.
    write_file(tools + "/open_rc", "1");
    leave_test_mode();
    EXPECT_EQ(restart_json(codex_id()),
              R"({"result":"ask_user","name":"Codex","reason":"zamknięta, ale nie udało się jej uruchomić ponownie"})");
    EXPECT_EQ(open_tool.calls(), "-b com.openai.codex\n");
}

// Output is trimmed and must be exactly lowercase `true`; output on stderr does not count, the
// exit status is ignored, and a missing tool means not running.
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
    RestartTarget codex = *codex_id().client().restart_target();
    for (const auto& c : cases) {
        ToolPaths t = tool_paths();
        t.osascript = FakeTool(tools, "osascript-case", c.body).path();
        // Each case swaps in its own osascript through tool_guard.
        tool_guard.set(t);
        EXPECT_EQ(is_app_running(codex), c.running) << c.body;
    }
    ToolPaths t = tool_paths();
    t.osascript = tools + "/no-such-tool";
    tool_guard.set(t);
    EXPECT_FALSE(is_app_running(codex));
}

TEST_F(RestartTest, LinuxHasNoAppBundlesToAskAbout) {
    // On Linux no bundle is asked about: osascript is never run and the result is `not_needed`.
    host.set(HostKind::Linux);
    app_running_for(100);
    leave_test_mode();
    EXPECT_FALSE(is_app_running(*codex_id().client().restart_target()));
    EXPECT_EQ(restart_json(codex_id()), R"({"result":"not_needed"})");
    EXPECT_EQ(osascript.calls(), "");
}

TEST_F(RestartTest, EachAppIsQuitAndReopenedUnderItsOwnNameAndBundleId) {
    struct Case {
        AppId app;
        const char* answer;
        std::string bundle_id;
    } cases[] = {
        {codex_id(), R"({"result":"restarted","name":"Codex"})", "com.openai.codex"},
        {claude_desktop_id(), R"({"result":"restarted","name":"Claude Desktop"})", "com.anthropic.claudefordesktop"},
    };
    leave_test_mode();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle_id);
        // Clears both logs and the checks file, so each case counts from its first check again.
        osascript.clear();
        open_tool.clear();
        ::unlink((tools + "/checks").c_str());
        app_running_for(1);  // running until asked to quit
        EXPECT_EQ(restart_json(c.app), c.answer);
        const std::string check = "-e application id \"" + c.bundle_id + "\" is running\n";
        // app_running_for(1) makes the first check after the quit already answer not running, so
        // the log holds exactly two checks.
        EXPECT_EQ(osascript.calls(), check + "-e tell application id \"" + c.bundle_id + "\" to quit\n" + check);
        EXPECT_EQ(open_tool.calls(), "-b " + c.bundle_id + "\n");
    }
}

}  // namespace
