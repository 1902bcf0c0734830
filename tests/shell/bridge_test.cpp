// The page's bridge in the real web view: what the page may call, what it
// is refused, and that the page hears of every show.  The stand-in command
// layer writes the page's reports (status calls with arguments) to a log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "json/json.h"
#include "shell/desktop_fixture.h"

namespace vt_test {
namespace {

using vantrel::json::Value;

class Bridge : public testing::Test {
protected:
    void SetUp() override {
        home_ = dir_ / "home";
        make_dirs(home_);
        log_ = dir_ / "bridge.log";
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "application's standard error:\n%s\n", app_.stderr_text().c_str());
    }

    // Starts a first run (the panel opens) and waits for the page's report.
    const vantrel::json::Object& start_and_read_report(const std::map<std::string, std::string>& env = {}) {
        auto all = env;
        all["VANTREL_TEST_BRIDGE_LOG"] = log_;
        app_.start({}, all);
        EXPECT_TRUE(wait_until([&] { return read_report() || !app_.running(); }, 60000)) << app_.stderr_text();
        static const vantrel::json::Object empty;
        return report_ ? *report_ : empty;
    }

    std::vector<Value> log_lines() {
        std::vector<Value> out;
        if (!exists(log_)) return out;
        std::string text = read_file(log_);
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            auto v = vantrel::json::parse(text.substr(start, nl - start));
            if (v.ok()) out.push_back(*v);
        }
        return out;
    }

    bool read_report() {
        for (auto& line : log_lines()) {
            if (const Value* r = line.as_object().find("report")) {
                report_value_ = *r;
                report_ = &report_value_.as_object();
                return true;
            }
        }
        return false;
    }

    int focus_reports() {
        int n = 0;
        for (auto& line : log_lines()) n += line.as_object().contains("focus") ? 1 : 0;
        return n;
    }

    std::string screenshot(const std::string& name) {
        std::string out_dir = VANTREL_TEST_OUTPUT_DIR;
        make_dirs(out_dir);
        std::string path = out_dir + "/" + name;
        std::string command = "import -window root -crop 376x460+" + std::to_string(panel_state().x - 8) + "+0 " +
                              path + " 2>/dev/null";
        return std::system(command.c_str()) == 0 ? path : "";
    }

    TempDir dir_;
    std::string home_;
    std::string log_;
    DesktopApp app_{dir_ / "home"};
    Value report_value_;
    const vantrel::json::Object* report_ = nullptr;
};

TEST_F(Bridge, ThePageReachesTheCommandsAndOnlyItsTwoWindowOperations) {
    const auto& report = start_and_read_report();
    ASSERT_FALSE(report.empty()) << app_.stderr_text();
    auto ok = [&](const char* key) {
        const Value* v = report.find(key);
        return v && v->is_object() && v->as_object().find("ok") && v->as_object().find("ok")->as_bool();
    };
    auto error = [&](const char* key) -> std::string {
        const Value* v = report.find(key);
        const Value* e = v && v->is_object() ? v->as_object().find("error") : nullptr;
        return e && e->is_string() ? e->as_string() : "(no error)";
    };

    EXPECT_TRUE(report.find("bridgeBeforePage")->as_bool());
    EXPECT_FALSE(report.find("userAgentHasMac")->as_bool());
    EXPECT_FALSE(report.find("inlineScriptRan")->as_bool());  // the policy holds
    EXPECT_TRUE(ok("status"));
    EXPECT_TRUE(ok("setSize"));
    EXPECT_EQ(error("unknown"), "unknown command no_such_command");
    EXPECT_EQ(error("badArgs"), "arguments of status must be an object");
    EXPECT_EQ(error("badSize"), "setSize needs a LogicalSize with a width and a height from 1 to 4096");

    const std::pair<const char*, const char*> refused[] = {
        {"show", "window:show is not allowed for the panel"},
        {"move", "window:set_position is not allowed for the panel"},
        {"close", "window:close is not allowed for the panel"},
        {"title", "window:set_title is not allowed for the panel"},
        {"autostart", "autostart:enable is not allowed for the panel"},
        {"positioner", "positioner:move_window is not allowed for the panel"},
        {"updater", "updater:check is not allowed for the panel"},
        {"unknownOp", "unknown operation eval"},
    };
    for (const auto& [key, text] : refused) EXPECT_EQ(error(key), text) << key;
    for (const char* key : {"noOp", "notObject", "number"}) {
        EXPECT_EQ(error(key), "malformed message from the page: expected an object with a text member \"op\"") << key;
    }

    // setSize reached the window: 360 x 300 logical pixels.
    EXPECT_TRUE(wait_until([] { return panel_state().height == 300; }, 5000)) << panel_state().height;
    EXPECT_EQ(panel_state().width, 360);
    EXPECT_TRUE(app_.running());
}

TEST_F(Bridge, EscapeHidesThePanelAndEveryShowReachesThePageAsFocus) {
    const auto& report = start_and_read_report();
    ASSERT_FALSE(report.empty());
    // The first show comes before the page has loaded; the page refreshes
    // at load.  A later show reaches it as the window's focus event.
    ASSERT_EQ(std::system("xdotool search --name '^vantrel$' key --window %@ Escape >/dev/null 2>&1"), 0);
    ASSERT_TRUE(wait_until([] { return !panel_state().viewable; }, 5000));
    int before = focus_reports();
    EXPECT_EQ(app_.run_to_end({}), 0);
    ASSERT_TRUE(wait_until([] { return panel_state().viewable; }, 5000));
    EXPECT_TRUE(wait_until([&] { return focus_reports() == before + 1; }, 5000)) << focus_reports();
}

TEST_F(Bridge, ThePanelFollowsTheDesktopsDarkPreference) {
    // Light first, as the desktop has it by default.
    const auto& light = start_and_read_report();
    ASSERT_FALSE(light.empty());
    EXPECT_FALSE(light.find("darkScheme")->as_bool());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(screenshot("panel-light.png"), "");
    EXPECT_TRUE(app_.running());
}

TEST_F(Bridge, ThePanelIsDarkWhenTheDesktopPrefersDark) {
    write_file(dir_ / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    const auto& dark = start_and_read_report({{"XDG_CONFIG_HOME", dir_ / "config"}});
    ASSERT_FALSE(dark.empty());
    EXPECT_TRUE(dark.find("darkScheme")->as_bool());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(screenshot("panel-dark.png"), "");
}

}  // namespace
}  // namespace vt_test
