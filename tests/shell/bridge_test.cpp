// The page's bridge in the real web view: what the page may call, what it
// is refused, and that the page hears of every show.  The bridge's test page
// (tests/shell/bridge_page) reports on the console, which the test build of
// the shell writes out.  The panel page itself is
// photographed in light and dark.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "application's standard error:\n%s\n", app_.stderr_text().c_str());
    }

    // Starts a first run (the panel opens) and waits for the page's report.
    const vantrel::json::Object& start_and_read_report(const std::map<std::string, std::string>& env = {}) {
        auto all = env;
        all["VANTREL_TEST_PAGE"] = std::string(VANTREL_SHELL_TEST_DIR) + "/bridge-page.gresource";
        app_.start({}, all);
        EXPECT_TRUE(wait_until([&] { return read_report() || !app_.running(); }, 60000)) << app_.stderr_text();
        static const vantrel::json::Object empty;
        return report_ ? *report_ : empty;
    }

    // The page's reports: the JSON after the marker on each console line.
    std::vector<Value> log_lines() {
        static const std::string kMarker = "vantrel-test-report ";
        std::vector<Value> out;
        std::string text = app_.stdout_text() + app_.stderr_text();
        for (size_t at = 0; (at = text.find(kMarker, at)) != std::string::npos;) {
            size_t start = at + kMarker.size();
            size_t nl = text.find('\n', start);
            if (nl == std::string::npos) break;
            auto v = vantrel::json::parse(text.substr(start, nl - start));
            if (v.ok() && v->is_object()) out.push_back(*v);
            at = nl;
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

    static std::string screenshot(const std::string& name) { return panel_screenshot(name); }

    TempDir dir_;
    std::string home_;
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
    // The command layer's own text for a name that is not a command.
    EXPECT_TRUE(error("unknown").starts_with("unknown command")) << error("unknown");
    EXPECT_NE(error("unknown").find("no_such_command"), std::string::npos) << error("unknown");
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
    EXPECT_TRUE(wait_until([] { return panel_state().height == 300; }, 30000)) << panel_state().height;
    EXPECT_EQ(panel_state().width, 360);
    EXPECT_TRUE(app_.running());
}

TEST_F(Bridge, EscapeHidesThePanelAndEveryShowReachesThePageAsFocus) {
    const auto& report = start_and_read_report();
    ASSERT_FALSE(report.empty());
    // The first show comes before the page has loaded; the shell still
    // hands it to the page once it is there, which may come after the
    // report.  A later show reaches it as the window's focus event.
    ASSERT_TRUE(wait_until([&] { return focus_reports() >= 1; }, 30000)) << focus_reports();
    // Typed as on a keyboard, into the window that has the focus: a key
    // sent to a window directly leaves its release unseen once the panel
    // hides, and the page takes it for a key held down at the next show.
    ASSERT_TRUE(wait_until(panel_has_focus, 30000));
    ASSERT_EQ(std::system("xdotool key Escape >/dev/null 2>&1"), 0);
    ASSERT_TRUE(wait_until([] { return !panel_state().viewable; }, 30000));
    int before = focus_reports();
    EXPECT_EQ(app_.run_to_end({}), 0);
    ASSERT_TRUE(wait_until([] { return panel_state().viewable; }, 30000));
    EXPECT_TRUE(wait_until([&] { return focus_reports() == before + 1; }, 30000)) << focus_reports();
}

TEST_F(Bridge, TheTestPageSeesTheDesktopsDarkPreference) {
    write_file(dir_ / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    const auto& dark = start_and_read_report({{"XDG_CONFIG_HOME", dir_ / "config"}});
    ASSERT_FALSE(dark.empty());
    EXPECT_TRUE(dark.find("darkScheme")->as_bool());
}

// The panel page as the user sees it at a first run, photographed in the
// desktop's light and dark appearance.

TEST_F(Bridge, ThePanelPageFollowsTheDesktopsLightOrDarkAppearance) {
    app_.start();
    std::string light = screenshot("panel-light.png");
    ASSERT_NE(light, "") << app_.stderr_text();
    app_.stop();

    write_file(dir_ / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
    app_.start({}, {{"XDG_CONFIG_HOME", dir_ / "config"}});
    std::string dark = screenshot("panel-dark.png");
    ASSERT_NE(dark, "") << app_.stderr_text();
    EXPECT_LT(mean_brightness(dark), mean_brightness(light));
}

}  // namespace
}  // namespace vt_test
