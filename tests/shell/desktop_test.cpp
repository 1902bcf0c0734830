// The tray application as a user meets it: the tray item on the session
// bus, the panel window on the X server, the single instance and the start.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "shell/desktop_fixture.h"

namespace vt_test {
namespace {

constexpr int kStartMs = 30000;
// Without a window manager the X server gives the focus to the window under
// the pointer, which Xvfb keeps at the centre of the screen; the panels of
// these tests open away from it, as a panel under the icon does.

class Desktop : public testing::Test {
protected:
    void SetUp() override {
        home_ = dir_ / "home";
        make_dirs(home_);
    }

    void TearDown() override {
        if (HasFailure()) std::fprintf(stderr, "application's standard error:\n%s\n", app_.stderr_text().c_str());
    }

    // Starts the application with a watcher on the bus and waits for its item.
    void start_with_tray() { ASSERT_TRUE(start_with_item(app_, watcher_, {}, kStartMs)); }

    bool panel_viewable_within(int ms) {
        return wait_until([] { return panel_state().viewable; }, ms);
    }
    bool panel_hidden_within(int ms) {
        return wait_until([] { return !panel_state().viewable; }, ms);
    }

    TempDir dir_;
    std::string home_;
    SniWatcher watcher_;
    DesktopApp app_{dir_ / "home"};
};

TEST_F(Desktop, TrayItemRegistersWithIdTooltipPixmapAndMenu) {
    make_signed_in_home(home_);
    start_with_tray();

    GVariant* id = watcher_.item_property("Id");
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(g_variant_get_string(id, nullptr), "main");
    g_variant_unref(id);

    GVariant* tooltip = watcher_.item_property("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "vantrel");
    g_variant_unref(tooltip);

    // One 96 x 96 ARGB32 picture in network byte order: the bar through the
    // centre is opaque black, the corners are clear.
    auto pixmaps = watcher_.item_pixmaps();
    ASSERT_EQ(pixmaps.size(), 1u);
    const ItemPixmap& picture = pixmaps[0];
    EXPECT_EQ(picture.width, 96);
    EXPECT_EQ(picture.height, 96);
    ASSERT_EQ(picture.argb.size(), 96u * 96u * 4u);
    EXPECT_EQ(picture.pixel(47, 48), 0xff000000u);
    EXPECT_EQ(picture.pixel(0, 0), 0u);
    EXPECT_EQ(picture.pixel(95, 95), 0u);

    GVariant* item_is_menu = watcher_.item_property("ItemIsMenu");
    ASSERT_NE(item_is_menu, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(item_is_menu));
    g_variant_unref(item_is_menu);

    auto menu = watcher_.menu_items();
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].second, "Zakończ vantrel");
}

TEST_F(Desktop, ActivateShowsThePanelUnderThePointAndASecondOneHidesIt) {
    make_signed_in_home(home_);
    start_with_tray();
    auto [screen_w, screen_h] = screen_size();

    // A bar at the bottom of the screen: the panel stands on the icon.
    ASSERT_TRUE(watcher_.call_item("Activate", 1000, screen_h - 12));
    ASSERT_TRUE(panel_viewable_within(30000));
    PanelState shown = panel_state();
    EXPECT_EQ(shown.x, 1000 - 360 / 2);
    EXPECT_EQ(shown.y, screen_h - 12 - shown.height);

    ASSERT_TRUE(watcher_.call_item("Activate", 1000, screen_h - 12));
    EXPECT_TRUE(panel_hidden_within(30000));

    // A bar at the top: the panel opens below the point, not above the
    // screen nor under the pointer, and as far left as keeps it on the screen.
    ASSERT_TRUE(watcher_.call_item("Activate", screen_w - 40, 10));
    ASSERT_TRUE(panel_viewable_within(30000));
    shown = panel_state();
    EXPECT_EQ(shown.x, screen_w - 360);
    EXPECT_EQ(shown.y, 11);
    EXPECT_TRUE(app_.running());
}

// Wherever a tray host's click lands (hosts of StatusNotifierItems give the
// point, not the icon), the panel opens beside the point, never over it, and
// wholly on the screen; also when GTK draws at twice the size.
class TrayPoint : public Desktop, public testing::WithParamInterface<int> {};  // GDK_SCALE

TEST_P(TrayPoint, ThePanelOpensBesideThePointAndWhollyOnTheScreen) {
    const int scale = GetParam();
    make_signed_in_home(home_);
    ASSERT_TRUE(watcher_.start());
    app_.start({}, {{"GDK_SCALE", std::to_string(scale)}});
    ASSERT_TRUE(wait_until([&] { return !watcher_.items().empty() || !app_.running(); }, kStartMs));
    auto [screen_w, screen_h] = screen_size();
    const std::pair<int, int> points[] = {
        {screen_w - 4, 4}, {4, 4}, {screen_w - 4, screen_h - 4}, {4, screen_h - 4}, {screen_w / 2, screen_h - 4}};
    for (auto [x, y] : points) {
        SCOPED_TRACE("Activate(" + std::to_string(x) + ", " + std::to_string(y) + ")");
        ASSERT_TRUE(watcher_.call_item("Activate", x, y));
        ASSERT_TRUE(panel_viewable_within(30000));
        PanelState shown = panel_state();
        EXPECT_EQ(shown.width, 360 * scale);
        EXPECT_GE(shown.x, 0);
        EXPECT_GE(shown.y, 0);
        EXPECT_LE(shown.x + shown.width, screen_w);
        EXPECT_LE(shown.y + shown.height, screen_h);
        EXPECT_FALSE(x >= shown.x && x < shown.x + shown.width && y >= shown.y && y < shown.y + shown.height)
            << "the panel covers the point";
        // Right above a bar at the bottom, right below one at the top.
        if (y > screen_h / 2) {
            EXPECT_EQ(shown.y + shown.height, y - y % scale);
        } else {
            EXPECT_EQ(shown.y, y - y % scale + scale);
        }
        ASSERT_TRUE(watcher_.call_item("Activate", x, y));
        ASSERT_TRUE(panel_hidden_within(30000));
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, TrayPoint, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& param) { return "x" + std::to_string(param.param); });

TEST_F(Desktop, ThePanelWindowCarriesTheLogoAsItsIcon) {
    make_signed_in_home(home_);
    start_with_tray();
    EXPECT_EQ(panel_icon_size(), std::optional(std::pair(32, 32)));
}

TEST_F(Desktop, AClickRightAfterTheOneThatHidThePanelShowsItAgain) {
    make_signed_in_home(home_);
    start_with_tray();
    ASSERT_TRUE(watcher_.call_item("Activate", 1000, 790));
    // Two clicks passed on at once: the panel hides and shows again, often
    // before the application reads the focus-out that the hide caused.
    // Reading a property comes after both clicks.
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(panel_viewable_within(30000)) << "round " << round;
        ASSERT_TRUE(wait_until(panel_has_focus, 30000)) << "round " << round;
        watcher_.send_to_item("Activate", 1000, 790);
        watcher_.send_to_item("Activate", 1000, 790);
        GVariant* id = watcher_.item_property("Id");
        ASSERT_NE(id, nullptr);
        g_variant_unref(id);
    }
    ASSERT_TRUE(panel_viewable_within(30000));
    EXPECT_FALSE(panel_hidden_within(1500));
}

TEST_F(Desktop, RightAndMiddleClicksNeverOpenThePanel) {
    make_signed_in_home(home_);
    start_with_tray();
    ASSERT_TRUE(watcher_.call_item("SecondaryActivate", 600, 790));
    ASSERT_TRUE(watcher_.call_item("ContextMenu", 600, 790));
    EXPECT_FALSE(panel_viewable_within(1500));
    EXPECT_TRUE(app_.running());
}

TEST_F(Desktop, TheMenuItemEndsTheApplicationWithExitCodeZero) {
    make_signed_in_home(home_);
    start_with_tray();
    auto menu = watcher_.menu_items();
    ASSERT_EQ(menu.size(), 1u);
    ASSERT_TRUE(watcher_.click_menu_item(menu[0].first));
    EXPECT_EQ(app_.wait_exit(30000), std::optional<int>(0)) << app_.stderr_text();
}

// The session ends its programs with SIGTERM at logout, a terminal with
// SIGINT: either ends the application as its quit item does.
class DesktopSignal : public Desktop, public testing::WithParamInterface<int> {};

TEST_P(DesktopSignal, EndsTheApplicationAsItsQuitItemDoes) {
    make_signed_in_home(home_);
    start_with_tray();
    // WebKit's processes have started.
    ASSERT_TRUE(wait_until([&] { return app_.children().size() >= 2; }, kStartMs));
    std::vector<pid_t> children = app_.children();
    ASSERT_EQ(::kill(app_.pid(), GetParam()), 0);
    EXPECT_EQ(app_.wait_exit(30000), std::optional<int>(0)) << app_.stderr_text();
    EXPECT_TRUE(wait_until([&] { return !watcher_.item_on_bus(); }, 30000));
    auto gone = [](pid_t pid) {
        // A child whose parent ended may stay a zombie until its new parent
        // reaps it; it runs no more.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        auto state = line.rfind(')');
        return state != std::string::npos && line.compare(state + 1, 3, " Z ") == 0;
    };
    for (pid_t child : children) EXPECT_TRUE(wait_until([&] { return gone(child); }, 30000)) << "process " << child;
}

INSTANTIATE_TEST_SUITE_P(Signals, DesktopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& signal) {
                             return std::string(signal.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

TEST_F(Desktop, ASecondStartShowsTheRunningPanelAndEnds) {
    make_signed_in_home(home_);
    start_with_tray();
    EXPECT_FALSE(panel_state().viewable);
    EXPECT_EQ(app_.run_to_end({"--no-such-option", "token-like", "x"}), 0);
    EXPECT_TRUE(panel_viewable_within(30000));
    EXPECT_EQ(watcher_.items().size(), 1u);  // no second tray item
    EXPECT_TRUE(app_.running());
}

TEST_F(Desktop, ASecondStartHandsOverWithoutLoadingTheDesktopShell) {
    make_signed_in_home(home_);
    start_with_tray();
    // The loader reports every object it loads.
    EXPECT_EQ(app_.run_to_end({}, {{"LD_DEBUG", "libs"}}), 0);
    EXPECT_TRUE(panel_viewable_within(30000));
    std::string loaded = app_.second_stderr_text();
    EXPECT_NE(loaded.find("libgio-2.0.so"), std::string::npos) << loaded;
    for (const char* library : {"libvantrel-shell.so", "libgtk-3.so", "libwebkit2gtk"}) {
        EXPECT_EQ(loaded.find(library), std::string::npos) << library;
    }
}

TEST_F(Desktop, WithoutASessionBusASecondStartEndsAndTheFirstStaysTheOnlyOne) {
    const std::map<std::string, std::string> no_bus = {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ / "no-bus"}};
    app_.start({}, no_bus);
    ASSERT_TRUE(panel_viewable_within(kStartMs)) << app_.stderr_text();
    EXPECT_EQ(app_.run_to_end({}, no_bus), 0);
    EXPECT_TRUE(app_.running());
    // Once the first has ended, a start is the application again.
    app_.stop();
    ASSERT_TRUE(panel_hidden_within(30000));
    app_.start({}, no_bus);
    EXPECT_TRUE(panel_viewable_within(kStartMs)) << app_.stderr_text();
}

TEST_F(Desktop, FirstRunWritesTheMarkerAndOpensThePanelAtTheTopRightCorner) {
    start_with_tray();
    ASSERT_TRUE(panel_viewable_within(kStartMs));
    EXPECT_TRUE(exists(store_dir(home_) + "/app-first-run-done"));
    PanelState shown = panel_state();
    EXPECT_EQ(shown.x, screen_size().first - 360);
    EXPECT_EQ(shown.y, 0);
}

TEST_F(Desktop, ALaterStartWithAKeyOpensNoPanel) {
    make_signed_in_home(home_);
    start_with_tray();
    EXPECT_FALSE(panel_viewable_within(2000));
    EXPECT_TRUE(panel_state().exists);  // created hidden
}

TEST_F(Desktop, ALaterStartWithoutAKeyOpensThePanel) {
    write_file(store_dir(home_) + "/app-first-run-done", "");
    start_with_tray();
    EXPECT_TRUE(panel_viewable_within(kStartMs));
}

TEST_F(Desktop, ClosingThePanelHidesItAndTheApplicationStays) {
    start_with_tray();
    ASSERT_TRUE(panel_viewable_within(kStartMs));
    request_panel_close();
    EXPECT_TRUE(panel_hidden_within(30000));
    EXPECT_TRUE(app_.running());
    ASSERT_TRUE(watcher_.call_item("Activate", 1000, 790));
    EXPECT_TRUE(panel_viewable_within(30000));
}

TEST_F(Desktop, LosingTheFocusHidesThePanel) {
    FocusThief other;
    start_with_tray();
    ASSERT_TRUE(panel_viewable_within(kStartMs));
    ASSERT_TRUE(wait_until(panel_has_focus, 30000));
    other.take_focus();
    EXPECT_TRUE(panel_hidden_within(30000));
    EXPECT_TRUE(app_.running());
}

TEST_F(Desktop, ATrayClickThatTakesTheFocusFromThePanelClosesIt) {
    // The tray host takes the focus and at once passes the click on: the
    // panel hides on losing the focus, and the click does not reopen it.
    FocusThief tray_host;
    start_with_tray();
    ASSERT_TRUE(panel_viewable_within(kStartMs));
    ASSERT_TRUE(wait_until(panel_has_focus, 30000));
    tray_host.take_focus();
    ASSERT_TRUE(watcher_.call_item("Activate", 1000, 790));
    ASSERT_TRUE(panel_hidden_within(30000));
    EXPECT_FALSE(panel_viewable_within(1000));
}

TEST_F(Desktop, ABrokenTrayPictureFailsTheStart) {
    write_file(dir_ / "broken.png", "\x89PNG\r\n\x1a\nnot a picture");
    app_.start({}, {{"VANTREL_TEST_TRAY_PICTURE", dir_ / "broken.png"}});
    EXPECT_EQ(app_.wait_exit(kStartMs), std::optional<int>(101));
    EXPECT_EQ(app_.stderr_text().rfind("vantrel app failed to start: cannot decode the tray picture: ", 0), 0u)
        << app_.stderr_text();
}

TEST_F(Desktop, WithoutADisplayTheStartFailsClearly) {
    app_.start({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(app_.wait_exit(kStartMs), std::optional<int>(101));
    EXPECT_EQ(app_.stderr_text(), "vantrel app failed to start: cannot open the X11 display (DISPLAY is not set)\n");
}

TEST_F(Desktop, WithoutASessionBusTheApplicationStillStarts) {
    app_.start({}, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ / "no-bus"}});
    EXPECT_TRUE(panel_viewable_within(kStartMs)) << app_.stderr_text();
    EXPECT_TRUE(app_.running());
}

TEST_F(Desktop, WithoutATrayHostTheApplicationRunsAndRegistersWhenAWatcherAppears) {
    make_signed_in_home(home_);
    app_.start();
    // Running without a watcher (nothing shows the icon, so the panel opens
    // at start): once closed, a second start opens it again.
    ASSERT_TRUE(wait_until([&] { return application_registered() || !app_.running(); }, kStartMs));
    ASSERT_TRUE(app_.running()) << app_.stderr_text();
    ASSERT_TRUE(panel_viewable_within(kStartMs));
    request_panel_close();
    ASSERT_TRUE(panel_hidden_within(30000));
    EXPECT_EQ(app_.run_to_end({}), 0);
    EXPECT_TRUE(panel_viewable_within(kStartMs));
    ASSERT_TRUE(watcher_.start());
    EXPECT_TRUE(wait_until([&] { return !watcher_.items().empty(); }, 30000));
}

}  // namespace
}  // namespace vt_test
