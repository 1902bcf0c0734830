// The application beside a real tray host from Debian: xfce4-panel as a
// dark bar at the top of the screen, whose notification area hosts
// StatusNotifierItems, clicked as a user clicks it; without a window
// manager, and with openbox, which keeps the bar's space out of the work
// area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "shell/desktop_fixture.h"

// Last: Xlib's macros (Bool, None) would break the headers above.
#include <glob.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vt_test {
namespace {

constexpr int kBarHeight = 26;

constexpr const char* kPanelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="dark-mode" type="bool" value="true"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="26"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The notification area on the bar: the right-most of xfce4-panel's plugin
// windows ("wrapper-2.0", the plugin's own process) that lies in the bar.
void find_tray_area(Display* d, Window w, std::optional<Box>& found) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d, children[i], &name) && name && std::string(name) == "wrapper-2.0" &&
            XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.height >= 16) {
            Box box{0, 0, a.width, a.height};
            Window child = 0;
            XTranslateCoordinates(d, children[i], root, 0, 0, &box.x, &box.y, &child);
            if (box.y >= 0 && box.y < kBarHeight && (!found || box.x > found->x)) found = box;
        }
        if (name) XFree(name);
        find_tray_area(d, children[i], found);
    }
    if (children) XFree(children);
}

std::optional<Box> tray_area() {
    XDisplay x;
    std::optional<Box> found;
    if (x.d) find_tray_area(x.d, DefaultRootWindow(x.d), found);
    return found;
}

// The box's pixels on the screen as 0xRRGGBB, row by row; none when they
// cannot be read.
std::vector<unsigned> pixels_in(const Box& box) {
    XDisplay x;
    std::vector<unsigned> pixels;
    if (!x.d || box.width <= 0 || box.height <= 0) return pixels;
    XImage* image = XGetImage(x.d, DefaultRootWindow(x.d), box.x, box.y, static_cast<unsigned>(box.width),
                              static_cast<unsigned>(box.height), AllPlanes, ZPixmap);
    if (!image) return pixels;
    for (int y = 0; y < image->height; ++y) {
        for (int x0 = 0; x0 < image->width; ++x0) {
            pixels.push_back(static_cast<unsigned>(XGetPixel(image, x0, y) & 0xffffff));
        }
    }
    XDestroyImage(image);
    return pixels;
}

// Whether something is drawn in the box (an icon): not one flat colour.
bool drawn_in(const Box& box) {
    auto pixels = pixels_in(box);
    if (pixels.empty()) return false;
    return std::count_if(pixels.begin(), pixels.end(), [&](unsigned p) { return p != pixels.front(); }) > 20;
}

// How many pixels in the box stand out from the bar behind them (its corner
// pixel) by a contrast of at least `ratio`: an icon the user can see.
long standing_out_in(const Box& box, double ratio) {
    auto pixels = pixels_in(box);
    if (pixels.empty()) return 0;
    const double bar = relative_luminance(pixels.front());
    return std::count_if(pixels.begin(), pixels.end(),
                         [&](unsigned p) { return contrast_ratio(relative_luminance(p), bar) >= ratio; });
}

// The top of the work area a window manager publishes; none without one.
std::optional<long> work_area_top() {
    XDisplay x;
    if (!x.d) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<long> top;
    if (XGetWindowProperty(x.d, DefaultRootWindow(x.d), XInternAtom(x.d, "_NET_WORKAREA", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && count == 4) {
        top = reinterpret_cast<const long*>(data)[1];
    }
    if (data) XFree(data);
    return top;
}

// Xfconf's settings daemon, in the machine's multiarch folder.
std::string xfconfd() {
    glob_t found{};
    std::string path;
    if (glob("/usr/lib/*/xfce4/xfconf/xfconfd", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
        path = found.gl_pathv[0];
    }
    globfree(&found);
    return path;
}

class TrayHost : public testing::TestWithParam<bool> {  // with openbox
protected:
    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "application's output:\n%s\n%s\npanel's log:\n%s\n", app_.stdout_text().c_str(),
                         app_.stderr_text().c_str(), read_file(dir_ / "xfce4-panel.err").c_str());
        }
    }

    // The desktop's own programs read their settings from the test's folder.
    std::map<std::string, std::string> desktop_env() {
        return {{"XDG_CONFIG_HOME", dir_ / "config"},
                {"XDG_CACHE_HOME", dir_ / "cache"},
                {"XDG_DATA_HOME", dir_ / "data"},
                {"NO_AT_BRIDGE", "1"}};
    }

    TempDir dir_;
    DesktopApp app_{dir_ / "home"};
    PageSteps steps_{dir_ / "steps", app_};
    std::unique_ptr<BackgroundProcess> settings_;
    std::unique_ptr<BackgroundProcess> window_manager_;
    std::unique_ptr<BackgroundProcess> bar_;
};

TEST_P(TrayHost, AClickOnTheIconOpensThePanelBelowTheBarFittedAndItStays) {
    const bool openbox = GetParam();
    write_file(dir_ / "config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml", kPanelConfig);
    // Started here rather than by the bus, which would not pass it the
    // test's settings folder.
    ASSERT_NE(xfconfd(), "");
    settings_ = std::make_unique<BackgroundProcess>(xfconfd(), std::vector<std::string>{}, desktop_env(),
                                                    dir_ / "xfconfd");
    ASSERT_TRUE(wait_until([] { return bus_name_owned("org.xfce.Xfconf"); }, 30000));
    if (openbox) {
        window_manager_ = std::make_unique<BackgroundProcess>("openbox", std::vector<std::string>{"--sm-disable"},
                                                              desktop_env(), dir_ / "openbox");
    }
    bar_ = std::make_unique<BackgroundProcess>("xfce4-panel", std::vector<std::string>{}, desktop_env(),
                                               dir_ / "xfce4-panel");
    ASSERT_TRUE(wait_until([] { return bus_name_owned("org.kde.StatusNotifierWatcher"); }, 30000))
        << read_file(dir_ / "xfce4-panel.err");
    if (openbox) {
        ASSERT_TRUE(wait_until([] { return work_area_top().value_or(0) >= kBarHeight; }, 30000));
    }

    make_signed_in_home(dir_ / "home");
    auto env = local_endpoints();
    env["VANTREL_TEST_STEPS"] = steps_.dir();
    app_.start({}, env);
    // The icon is drawn in the notification area.
    std::optional<Box> area;
    ASSERT_TRUE(wait_until(
        [&] {
            area = tray_area();
            return (area && drawn_in(*area)) || !app_.running();
        },
        60000));
    ASSERT_TRUE(app_.running()) << app_.stderr_text();
    // On the dark bar the icon stands out (3 : 1, as for graphics that
    // must be seen), not only differs.
    EXPECT_GE(standing_out_in(*area, 3.0), 20);
    const int click_x = area->x + area->width / 2;
    const int click_y = area->y + area->height / 2;
    std::string click = "xdotool mousemove " + std::to_string(click_x) + " " + std::to_string(click_y) +
                        " click 1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(click.c_str()), 0);

    ASSERT_TRUE(wait_until([] { return panel_state().viewable; }, 30000));
    // It stays open: the click that opened it does not close it again.
    EXPECT_FALSE(wait_until([] { return !panel_state().viewable; }, 2000));
    PanelState shown = panel_state();
    auto [screen_w, screen_h] = screen_size();
    EXPECT_GE(shown.x, 0);
    EXPECT_LE(shown.x + shown.width, screen_w);
    EXPECT_LE(shown.y + shown.height, screen_h);
    EXPECT_GT(shown.y, click_y) << "the panel covers the pointer";
    // Below the bar where a window manager says where the bar ends.
    if (openbox) {
        EXPECT_GE(shown.y, kBarHeight);
    }
    auto page = steps_.run(R"JS(
await until(() => !$('signed-in').hidden && $('apps').children.length > 0, 'the signed-in view');
return { height: vantrelProbes.panelHeight() };
)JS");
    EXPECT_EQ(shown.height, number(page, "height"));
    std::string shot = std::string("beside-xfce4-panel") + (openbox ? "-openbox" : "") + ".png";
    EXPECT_NE(screen_picture(shot, shown.x - 8, 0, screen_w - shown.x + 8, shown.y + shown.height + 8), "");
}

INSTANTIATE_TEST_SUITE_P(WindowManager, TrayHost, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) { return param.param ? "Openbox" : "None"; });

}  // namespace
}  // namespace vt_test
