// The panel window as the user meets it, with the real page in the real
// web view: seen only once drawn, always as tall as its content, and the
// page's keyboard focus and long texts as WebKitGTK lays them out (the page
// tests cover the same cases in Chromium; the engines differ).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/desktop_fixture.h"
#include "support/http_test_server.h"

namespace vt_test {
namespace {

constexpr int kStartMs = 60000;

// The page's fitted height once the signed-in view has its rows (measured
// while hidden too: a hidden page draws no frames).
constexpr const char* kSignedInHeight = R"JS(
await until(() => !$('signed-in').hidden && $('apps').children.length > 0, 'the signed-in view');
return { height: vantrelProbes.panelHeight() };
)JS";

class PanelWindow : public testing::Test {
protected:
    void SetUp() override {
        home_ = dir_ / "home";
        make_dirs(home_);
    }

    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "application's output:\n%s\n%s\n", app_.stdout_text().c_str(),
                         app_.stderr_text().c_str());
        }
    }

    // The environment of a start: the page's steps, and the desktop's dark
    // appearance when asked for.
    std::map<std::string, std::string> env(bool dark = false) {
        auto all = local_endpoints();
        all["VANTREL_TEST_STEPS"] = steps_.dir();
        if (dark) {
            write_file(dir_ / "config/gtk-3.0/settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
            all["XDG_CONFIG_HOME"] = dir_ / "config";
        }
        return all;
    }

    // A later start with a key: the panel stays hidden while its page loads.
    void start_signed_in(std::map<std::string, std::string> environment) {
        make_signed_in_home(home_);
        ASSERT_TRUE(start_with_item(app_, watcher_, environment, kStartMs));
    }

    // Opens the panel from a bar at the bottom of the screen, as a click on
    // the icon at `bar_y` does.
    void open_from_bottom_bar(int bar_y) {
        ASSERT_TRUE(watcher_.call_item("Activate", 1000, bar_y));
        ASSERT_TRUE(wait_until([] { return panel_state().viewable; }, 30000));
        ASSERT_TRUE(wait_until(panel_has_focus, 30000));
    }

    static void expect_fixed_size(int height) {
        auto hints = panel_size_hints();
        ASSERT_TRUE(hints);
        EXPECT_EQ(hints->min_width, 360);
        EXPECT_EQ(hints->max_width, 360);
        EXPECT_EQ(hints->min_height, height);
        EXPECT_EQ(hints->max_height, height);
    }

    TempDir dir_;
    std::string home_;
    SniWatcher watcher_;
    DesktopApp app_{dir_ / "home"};
    PageSteps steps_{dir_ / "steps", app_};
};

// A window that is seen before its page has drawn is one flat colour: black
// on a visual with alpha and no compositor, or the page's background.
void expect_drawn(const Sight& sight) {
    EXPECT_LT(sight.black, 0.02) << "a blank window was seen";
    EXPECT_LT(sight.flat, 0.95) << "a blank window was seen";
}

class FirstRun : public PanelWindow, public testing::WithParamInterface<bool> {};  // dark appearance

TEST_P(FirstRun, ThePanelIsFirstSeenDrawnAtTheHeightOfItsContent) {
    const bool dark = GetParam();
    app_.start({}, env(dark));
    auto sight = first_sight(std::string("first-sight-") + (dark ? "dark" : "light") + ".png", kStartMs);
    ASSERT_TRUE(sight) << app_.stderr_text();
    expect_drawn(*sight);
    auto page = steps_.run(R"JS(
await until(() => !$('signed-out').hidden, 'the signed-out view');
return { height: vantrelProbes.panelHeight() };
)JS");
    EXPECT_EQ(sight->panel.height, number(page, "height"));
    // Placed with that height at the top-right corner.
    EXPECT_EQ(sight->panel.x, screen_size().first - 360);
    EXPECT_EQ(sight->panel.y, 0);
    expect_fixed_size(sight->panel.height);
}

INSTANTIATE_TEST_SUITE_P(Appearance, FirstRun, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Dark" : "Light"; });

TEST_F(PanelWindow, AfterAStartWithAKeyItOpensAsTallAsItsContentAndFollowsItOnItsBar) {
    start_signed_in(env());
    // The page has drawn its view and fitted the hidden window to it.
    const int loaded = static_cast<int>(number(steps_.run(kSignedInHeight), "height"));
    ASSERT_GT(loaded, 0);

    const int bar_y = screen_size().second - 12;
    ASSERT_TRUE(watcher_.call_item("Activate", 1000, bar_y));
    auto sight = first_sight("opened-with-a-key.png", 30000);
    ASSERT_TRUE(sight);
    expect_drawn(*sight);
    EXPECT_EQ(sight->panel.height, loaded);
    EXPECT_EQ(sight->panel.y + sight->panel.height, bar_y);
    expect_fixed_size(loaded);

    // The content grows while the panel is shown: the connection test's
    // results (the gateways' local port is closed).
    auto grown = steps_.run(R"JS(
$('test').click();
await until(() => !$('test').disabled && $('test-results').children.length > 0, 'the test results');
await frames();
return { height: vantrelProbes.panelHeight() };
)JS");
    const int height = static_cast<int>(number(grown, "height"));
    EXPECT_GT(height, loaded);
    EXPECT_TRUE(wait_until([&] { return panel_state().height == height; }, 30000)) << panel_state().height;
    expect_fixed_size(height);
    // Its lower edge stays on the bar.
    EXPECT_EQ(panel_state().y + height, bar_y);
}

// The keyboard as a user types it into the panel: the key goes to the window
// that has the focus.
void press(const char* key) {
    std::string command = std::string("xdotool key ") + key + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST_F(PanelWindow, KeyboardFocusShowsOnTheStartAtLoginBoxAndStaysOnASwitchAcrossARedraw) {
    start_signed_in(env());
    steps_.run(kSignedInHeight);
    open_from_bottom_bar(screen_size().second - 12);

    const char* kFocused = "await frames(); return vantrelProbes.focused();";
    auto tab_to = [&](const std::string& name) {
        for (int i = 0; i < 20; ++i) {
            press("Tab");
            auto focused = steps_.run(kFocused);
            if (text(focused, "name") == name) return focused;
        }
        return vantrel::json::Value();
    };

    auto box = tab_to("#autostart");
    ASSERT_EQ(text(box, "name"), "#autostart");
    EXPECT_TRUE(flag(box, "ring"));
    auto ring = steps_.run("return vantrelProbes.style('#autostart', ['outline-style', 'outline-width']);");
    EXPECT_EQ(text(ring, "outline-style"), "solid");
    EXPECT_EQ(text(ring, "outline-width"), "2px");
    EXPECT_NE(panel_screenshot("focus-autostart-light.png"), "");

    // Claude Code's switch, the one app a fresh home has: Space flips it, the
    // rows are drawn anew, and the focus is on the same switch again.
    auto toggle = tab_to("Claude Code: vantrel");
    ASSERT_EQ(text(toggle, "row"), "Claude Code");
    press("space");
    auto after = steps_.run(R"JS(
await until(() => $('notes').textContent !== '', 'the outcome of the switch');
await frames();
return { ...vantrelProbes.focused(), on: document.querySelector('#apps input[aria-label^="Claude Code"]').checked };
)JS");
    EXPECT_TRUE(flag(after, "on")) << app_.stdout_text();
    EXPECT_EQ(text(after, "row"), "Claude Code");
    EXPECT_EQ(text(after, "name"), "Claude Code: vantrel");
    EXPECT_TRUE(flag(after, "ring"));
}

TEST_F(PanelWindow, ALongUnbrokenUpdateTextWrapsBesideItsButtonInTheFittedWindow) {
    // A version that is one long word: the banner's text must wrap within
    // the room its button leaves.
    HttpTestServer server;
    const std::string version = "9.0.0-" + std::string(120, 'a');
    std::string platforms;
    for (const char* target : {"linux-x86_64", "linux-aarch64"}) {
        if (!platforms.empty()) platforms += ",";
        platforms += std::string("\"") + target + "\":{\"url\":\"" + server.url() + "/v.tar.gz\",\"signature\":\"c2ln\"}";
    }
    server.on("/desktop/latest.json",
              ScriptedAnswer(200, "{\"version\":\"" + version + "\",\"platforms\":{" + platforms + "}}"));
    auto environment = env();
    for (const auto& [k, v] : local_endpoints(server.url())) environment[k] = v;
    start_signed_in(environment);
    open_from_bottom_bar(screen_size().second - 12);

    auto banner = steps_.run(R"JS(
await until(() => !$('update').hidden, 'the update banner');
await frames();
return { ...vantrelProbes.banner(), text: $('update-text').textContent, height: vantrelProbes.panelHeight() };
)JS");
    EXPECT_EQ(text(banner, "text"), "Dostępna wersja " + version);
    EXPECT_LE(number(banner, "textRight"), number(banner, "buttonLeft") - 8);
    EXPECT_EQ(number(banner, "bannerRight"), 344);
    EXPECT_EQ(number(banner, "pageWidth"), 360);
    const int height = static_cast<int>(number(banner, "height"));
    EXPECT_TRUE(wait_until([&] { return panel_state().height == height; }, 30000)) << panel_state().height;
    EXPECT_NE(panel_screenshot("update-long-version-light.png"), "");
}

}  // namespace
}  // namespace vt_test
