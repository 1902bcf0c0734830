/*
 * Helpers for the desktop tests, for a Linux X11 session. They find the panel window by its name
 * and width and read its place, size hints, icon size and focus; they take and judge screen
 * pictures through ImageMagick commands; and they measure brightness and contrast. Other helpers
 * start the application, the trayer bar and other processes with a controlled environment, and
 * feed scripted steps to the page through files and numbered stdout lines. Each X helper opens its
 * own display connection through XDisplay and closes it on return, so every poll sees the server's
 * state afresh.
 */
#include "shell/desktop_fixture.h"

// Before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <unordered_map>

// spawn_with copies the test's own environment from here before applying its overrides.
extern char** environ;

namespace vt_test {

namespace {

// Xlib's default handler ends the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The error handler is process-wide and is installed before every connection. An X error, such as
// a window vanishing between a lookup and a read, then makes that call fail instead of ending the
// test run.
Display* open_display() {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
}

}  // namespace

// d is null when no display can be opened, and every helper checks it before use.
XDisplay::XDisplay() : d(open_display()) {}

XDisplay::~XDisplay() {
    if (d) XCloseDisplay(d);
}

namespace {

// The tests' output folder, made, and `name` in it.
std::string output_path(const std::string& name) {
    // The folder comes from a build-time macro and is created on each call, so a name may be
    // written into it directly.
    std::string out_dir = VANTREL_TEST_OUTPUT_DIR;
    make_dirs(out_dir);
    return out_dir + "/" + name;
}

std::string window_name(Display* d, Window w) {
    char* name = nullptr;
    std::string out;
    // XFetchName can report success with a null name; the name is freed only when it was set.
    if (XFetchName(d, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

// The first window that `matches` among the top-level windows, or inside
// a window manager's frames (`depth` levels down).
std::optional<Window> find_window_in(Display* d, Window parent_window, int depth,
                                     const std::function<bool(Window)>& matches) {
    // Checks every child at one level before descending into any of them, so a top-level match
    // wins over a nested one. depth 2 reaches client windows inside a window manager's frames. A
    // failed XQueryTree yields nothing, and the child list is always freed.
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d, parent_window, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        if (matches(children[i])) found = children[i];
    }
    for (unsigned i = 0; i < count && !found && depth > 0; ++i) found = find_window_in(d, children[i], depth - 1, matches);
    if (children) XFree(children);
    return found;
}

std::optional<Window> find_panel(Display* d) {
    // The panel is a window named "vantrel" whose width is a whole multiple of 360: a width of 360
    // or 720 matches, 400 does not.
    return find_window_in(d, DefaultRootWindow(d), 2, [d](Window w) {
        XWindowAttributes a{};
        return window_name(d, w) == "vantrel" && XGetWindowAttributes(d, w, &a) && a.width % 360 == 0;
    });
}

// trayer's bar: the top-level window of class "trayer" named "panel".
std::optional<Window> find_trayer_bar(Display* d) {
    // depth 0 looks only at the root's direct children.
    return find_window_in(d, DefaultRootWindow(d), 0, [d](Window w) {
        XClassHint hint{};
        // XGetClassHint allocates both strings, so each is freed whether or not it matched.
        if (!XGetClassHint(d, w, &hint)) return false;
        bool bar = hint.res_name && hint.res_class && std::strcmp(hint.res_name, "panel") == 0 &&
                   std::strcmp(hint.res_class, "trayer") == 0;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return bar;
    });
}

// exists is set only when the attributes can be read. x and y are translated to root coordinates,
// so a frame's offset counts. viewable also needs the window to overlap the screen: a mapped
// window at x equal to the screen width is not viewable.
PanelState state_of(Display* d, Window w) {
    PanelState s;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return s;
    Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &s.x, &s.y, &child);
    s.exists = true;
    s.mapped = a.map_state == IsViewable;
    s.width = a.width;
    s.height = a.height;
    const int screen_w = DisplayWidth(d, DefaultScreen(d));
    const int screen_h = DisplayHeight(d, DefaultScreen(d));
    s.viewable = s.mapped && s.x < screen_w && s.y < screen_h && s.x + s.width > 0 && s.y + s.height > 0;
    return s;
}

}  // namespace

// Gives an all-default PanelState when there is no display or no panel; callers poll it inside
// wait_until.
PanelState panel_state() {
    XDisplay x;
    if (!x.d) return {};
    auto w = find_panel(x.d);
    return w ? state_of(x.d, *w) : PanelState{};
}

std::optional<SizeHints> panel_size_hints() {
    XDisplay x;
    auto w = x.d ? find_panel(x.d) : std::nullopt;
    if (!w) return std::nullopt;
    XSizeHints hints{};
    long supplied = 0;
    // Both a minimum and a maximum size must be supplied; with either one missing, nothing is
    // returned.
    if (!XGetWMNormalHints(x.d, *w, &hints, &supplied) || !(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) {
        return std::nullopt;
    }
    return SizeHints{hints.min_width, hints.min_height, hints.max_width, hints.max_height};
}

std::optional<std::pair<int, int>> panel_icon_size() {
    XDisplay x;
    auto w = x.d ? find_panel(x.d) : std::nullopt;
    if (!w) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<std::pair<int, int>> size;
    // Only the first two values of _NET_WM_ICON are fetched, the width and height of the first
    // icon. Xlib returns 32-bit format data as an array of long, hence the cast to unsigned long.
    if (XGetWindowProperty(x.d, *w, XInternAtom(x.d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 2) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        size = {static_cast<int>(values[0]), static_cast<int>(values[1])};
    }
    if (data) XFree(data);
    return size;
}

namespace {

// The part of the screen the panel covers, as the user sees it, described
// and written out as a picture (a PPM file, converted).
Sight look_at(Display* d, const PanelState& panel, const std::string& path) {
    // This starting value is returned as it is, both ratios at 1, when the screen cannot be read.
    Sight sight{panel, 1, 1};
    // The rectangle is clipped to the screen: a panel at x = -20 and 360 wide gives x0 = 0 and x1
    // = 340, a 340-pixel-wide grab.
    const int x0 = std::max(panel.x, 0);
    const int y0 = std::max(panel.y, 0);
    const int x1 = std::min(panel.x + panel.width, DisplayWidth(d, DefaultScreen(d)));
    const int y1 = std::min(panel.y + panel.height, DisplayHeight(d, DefaultScreen(d)));
    XImage* image = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0),
                              static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (!image) return sight;
    std::unordered_map<unsigned long, long> colours;
    long black = 0;
    // A binary PPM header; three bytes per pixel follow, in row order.
    std::string ppm = "P6\n" + std::to_string(image->width) + " " + std::to_string(image->height) + "\n255\n";
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            // The mask keeps the low 24 bits as red, green and blue, dropping any alpha byte.
            unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
            ++colours[pixel];
            black += pixel == 0 ? 1 : 0;
            ppm += static_cast<char>((pixel >> 16) & 0xff);
            ppm += static_cast<char>((pixel >> 8) & 0xff);
            ppm += static_cast<char>(pixel & 0xff);
        }
    }
    const double total = static_cast<double>(image->width) * image->height;
    XDestroyImage(image);
    long most = 0;
    // flat is the share of the most common colour: 90 of 100 pixels in one colour give 0.9. black
    // is the share of pixels that are exactly zero.
    for (const auto& [colour, n] : colours) most = std::max(most, n);
    sight.flat = static_cast<double>(most) / total;
    sight.black = static_cast<double>(black) / total;
    write_file(path + ".ppm", ppm);
    // convert picks the output format from the path's extension. The PPM is removed only when the
    // conversion succeeds, so it stays behind otherwise.
    std::string command = "convert " + path + ".ppm " + path + " 2>/dev/null";
    if (std::system(command.c_str()) == 0) std::remove((path + ".ppm").c_str());
    return sight;
}

}  // namespace

// Polls until the panel is viewable and returns the first picture of it, or nothing when there is
// no display or the time runs out.
std::optional<Sight> first_sight(const std::string& name, int timeout_ms) {
    const std::string path = output_path(name);
    XDisplay x;
    if (!x.d) return std::nullopt;
    std::optional<Sight> sight;
    wait_until(
        [&] {
            // Held still: nothing is drawn or moved between the look at the
            // panel's place and the picture.
            XGrabServer(x.d);
            auto w = find_panel(x.d);
            PanelState panel = w ? state_of(x.d, *w) : PanelState{};
            if (panel.viewable) sight = look_at(x.d, panel, path);
            XUngrabServer(x.d);
            // The sync makes the ungrab reach the server before the next poll, so other clients
            // are not held still while this one waits.
            XSync(x.d, False);
            return sight.has_value();
        },
        timeout_ms);
    return sight;
}

// Follows the focus window up through its parents until it reaches the panel or a top-level window
// (one whose parent is the root). Focus on a window inside the panel therefore counts, while None
// and PointerRoot do not.
bool panel_has_focus() {
    XDisplay x;
    auto panel = x.d ? find_panel(x.d) : std::nullopt;
    if (!panel) return false;
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(x.d, &focus, &revert_to);
    while (focus != None && focus != PointerRoot && focus != *panel) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x.d, focus, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        focus = parent == root ? None : parent;
    }
    return focus == *panel;
}

// Sends WM_DELETE_WINDOW the way a window manager's close button does; what the application does
// with it is up to the application. The flush pushes the event out before the connection closes.
void request_panel_close() {
    XDisplay x;
    auto w = x.d ? find_panel(x.d) : std::nullopt;
    if (!w) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = *w;
    e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x.d, *w, False, NoEventMask, &e);
    XFlush(x.d);
}

// The connection stays open for the object's lifetime, because the 50 x 50 window at (0, 700)
// lives only as long as it does; closing the display in the destructor also removes the window.
FocusThief::FocusThief() {
    display_ = open_display();
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 700, 50, 50, 0, 0, 0);
    XMapWindow(display_, window_);
    XSync(display_, False);
}

FocusThief::~FocusThief() {
    if (display_) XCloseDisplay(display_);
}

void FocusThief::take_focus() {
    if (!display_) return;
    // Asking for the focus does nothing until the server has processed it, hence the sync.
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

namespace {

// The screen's rectangle of `width` x `height` at (x, y) as a PNG file.
bool capture(int x, int y, int width, int height, const std::string& path) {
    // ImageMagick's import grabs the root window cropped to WxH+X+Y: a 360 x 300 area at (10, 20)
    // becomes "360x300+10+20".
    std::string command = "import -window root -crop " + std::to_string(width) + "x" + std::to_string(height) + "+" +
                          std::to_string(x) + "+" + std::to_string(y) + " " + path + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Whether two pictures are alike pixel for pixel.
bool same_picture(const std::string& a, const std::string& b) {
    // compare exits with 0 only when no pixel differs.
    std::string command = "compare -metric AE " + a + " " + b + " null: >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// A statistic of a picture's grey levels from ImageMagick (`mean`,
// `standard_deviation`), from 0 to 1; -1 when it cannot be read.
double grey_level(const std::string& png, const char* statistic) {
    // fx statistics are normalized to the range 0 to 1; the value is printed as text and read back
    // with atof.
    std::string command =
        "convert " + png + " -colorspace Gray -format '%[fx:" + statistic + "]' info: 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[64] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    // No output at all gives -1, which stays below any threshold the callers compare against.
    return n ? std::atof(buf) : -1;
}

// Whether something is drawn: a window that has not painted yet is one
// flat colour (black on a visual with alpha and no compositor).
bool drawn(const std::string& png) { return grey_level(png, "standard_deviation") > 0.01; }

}  // namespace

// Returns the written path, or "" when the capture fails.
std::string screen_picture(const std::string& name, int x, int y, int width, int height) {
    std::string path = output_path(name);
    return capture(x, y, width, height, path) ? path : "";
}

double mean_brightness(const std::string& png) { return grey_level(png, "mean"); }

// Relative luminance of a 0xRRGGBB colour from linearized sRGB channels: 0xffffff gives 1 and
// 0x000000 gives 0.
double relative_luminance(unsigned rgb) {
    auto linear = [](unsigned channel) {
        double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear((rgb >> 16) & 0xff) + 0.7152 * linear((rgb >> 8) & 0xff) + 0.0722 * linear(rgb & 0xff);
}

// The order of the arguments does not matter. White against black gives (1 + 0.05) / (0 + 0.05) =
// 21, and a colour against itself gives 1.
double contrast_ratio(double luminance_a, double luminance_b) {
    double lighter = std::max(luminance_a, luminance_b);
    double darker = std::min(luminance_a, luminance_b);
    return (lighter + 0.05) / (darker + 0.05);
}

// Counts the pixels whose contrast with the bar's colour is at least ratio. It reads raw 8-bit RGB
// with alpha dropped, three bytes per pixel, and returns -1 when convert fails or writes nothing.
long pixels_standing_out(const std::string& png, unsigned bar, double ratio) {
    std::string command = "convert " + png + " -alpha off -depth 8 rgb:- 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string pixels;
    char buf[65536];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) pixels.append(buf, n);
    if (pclose(p) != 0 || pixels.empty()) return -1;
    double bar_luminance = relative_luminance(bar);
    long count = 0;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
        unsigned rgb = (unsigned(static_cast<unsigned char>(pixels[i])) << 16) |
                       (unsigned(static_cast<unsigned char>(pixels[i + 1])) << 8) |
                       static_cast<unsigned char>(pixels[i + 2]);
        if (contrast_ratio(relative_luminance(rgb), bar_luminance) >= ratio) ++count;
    }
    return count;
}

namespace {

std::vector<std::string> trayer_args(unsigned colour) {
    char tint[16];
    // The tint is the colour as six hex digits with a 0x prefix: 0x202020 gives "0x202020".
    std::snprintf(tint, sizeof tint, "0x%06x", colour);
    return {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32", "--transparent",
            "true", "--alpha", "0", "--tint", tint, "--SetDockType", "false"};
}

}  // namespace

// trayer runs as a BackgroundProcess with an empty log path, so its output goes to /dev/null.
XEmbedTray::XEmbedTray(unsigned colour)
    : colour_(colour), trayer_("trayer", trayer_args(colour), {{"NO_AT_BRIDGE", "1"}}, "") {}

// The tray is ready once the default screen's system-tray selection (for example
// _NET_SYSTEM_TRAY_S0) has an owner and trayer's bar window exists. If trayer never started, it
// returns false at once.
bool XEmbedTray::ready(int timeout_ms) {
    if (!trayer_.started()) return false;
    return wait_until(
        [] {
            XDisplay x;
            if (!x.d) return false;
            std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x.d));
            return XGetSelectionOwner(x.d, XInternAtom(x.d, name.c_str(), False)) != None &&
                   find_trayer_bar(x.d).has_value();
        },
        timeout_ms);
}

PanelState XEmbedTray::bar() const {
    XDisplay x;
    if (!x.d) return {};
    auto w = find_trayer_bar(x.d);
    return w ? state_of(x.d, *w) : PanelState{};
}

// Returns "" if the panel never becomes viewable at a height other than 440, or never settles
// within 30 s.
std::string panel_screenshot(const std::string& name) {
    const std::string path = output_path(name);
    if (!wait_until([] { return panel_state().viewable && panel_state().height != 440; }, 30000)) return "";
    // Settled: the panel drawn, and alike in two pictures taken a moment
    // apart, as WebKit may paint in more than one frame.
    std::string before = path + ".before.png";
    std::string now = path + ".now.png";
    bool settled = wait_until(
        [&] {
            // Each round waits 250 ms, captures the panel and renames the capture to "before", so
            // the next round compares against it. The first round always fails because no earlier
            // picture exists.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            PanelState panel = panel_state();
            if (!panel.viewable || !capture(panel.x, panel.y, panel.width, panel.height, now)) return false;
            bool alike = drawn(now) && exists(before) && same_picture(before, now);
            std::rename(now.c_str(), before.c_str());
            return alike;
        },
        30000);
    // Removes the last comparison picture whether or not the panel settled.
    std::remove(before.c_str());
    if (!settled) return "";
    PanelState panel = panel_state();
    // With a margin of the screen around it, as far as the screen goes.
    auto [screen_w, screen_h] = screen_size();
    // The margin is 8 pixels, clipped to the screen. A panel at x = 1552 and 360 wide on a
    // 1920-pixel screen gives x = 1544 and width = min(1920, 1920) - 1544 = 376.
    const int x = std::max(panel.x - 8, 0);
    const int y = std::max(panel.y - 8, 0);
    const int width = std::min(panel.x + panel.width + 8, screen_w) - x;
    const int height = std::min(panel.y + panel.height + 8, screen_h) - y;
    return capture(x, y, width, height, path) ? path : "";
}

std::string XEmbedTray::screenshot(const std::string& name) const {
    PanelState b = bar();
    return b.viewable ? screen_picture(name, b.x, b.y, b.width, b.height) : "";
}

std::pair<int, int> screen_size() {
    XDisplay x;
    if (!x.d) return {0, 0};
    return {DisplayWidth(x.d, DefaultScreen(x.d)), DisplayHeight(x.d, DefaultScreen(x.d))};
}

bool application_registered() { return bus_name_owned("vantrel.app"); }

bool bus_name_owned(const std::string& name) {
    // Asks the session bus whether the name has an owner, waiting up to 30 s. A missing bus or a
    // failed call counts as not owned.
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply, "(b)", &owned);
    return owned;
}

std::map<std::string, std::string> local_endpoints(const std::string& base) {
    return {{"VANTREL_CLAUDE_URL", base + "/claude"},
            {"VANTREL_CODEX_URL", base + "/codex"},
            {"VANTREL_SUPABASE_URL", base},
            {"VANTREL_TEST_UPDATE_ENDPOINT", base + "/desktop/latest.json"}};
}

std::string DesktopApp::exe() { return std::string(VANTREL_SHELL_TEST_DIR) + "/vantrel"; }

DesktopApp::~DesktopApp() { stop(); }

// Kills and reaps only a process that has not already been reaped. It then clears pid_ and
// status_, so start can be called again and a second stop does nothing.
void DesktopApp::stop() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    status_.reset();
}

namespace {

// Starts `program` with the test's environment and `overrides` (an empty
// value removes the variable), its output into `out_path`.out and .err, or
// nowhere when `out_path` is "".
pid_t spawn_with(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& overrides, const std::string& out_path) {
    // Copies the test's environment, splitting each entry at its first '='; an entry with no '='
    // is dropped.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [k, v] : overrides) {
        if (v.empty()) {
            env.erase(k);
        } else {
            env[k] = v;
        }
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // argv and envp point into the string vectors, which must outlive the posix_spawnp call below.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = {program};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Each start truncates the .out and .err files, so the text readers see only the latest run.
    const std::string out = out_path.empty() ? "/dev/null" : out_path + ".out";
    const std::string err = out_path.empty() ? "/dev/null" : out_path + ".err";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawnp searches PATH for program; any failure leaves pid at -1.
    if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t spawn(const std::string& program, const std::string& home, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& overrides, const std::string& out_path) {
    // The environment is built in layers: the fixed home and settings first, then the local
    // endpoints, then cleared proxies, then the caller's overrides. Because overrides come last, a
    // test can point an endpoint at its own server or set a proxy again.
    std::map<std::string, std::string> env = {
        {"VANTREL_HOME", home},
        {"HOME", home},
        {"NO_AT_BRIDGE", "1"},
        // GTK and WebKit keep their caches for the process's life.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
    // No test reaches past this machine: the gateways, the sign-in backend
    // and the update check the page makes at load go to a closed local port
    // unless a test names a server of its own.
    for (const auto& [k, v] : local_endpoints()) env[k] = v;
    // An empty value makes spawn_with remove the variable, so the application sees no proxy at
    // all.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env[proxy] = "";
    for (const auto& [k, v] : overrides) env[k] = v;
    return spawn_with(program, args, env, out_path);
}

// Polls with WNOHANG every 20 ms and dispatches pending events of the default GLib context in
// between, so GLib sources in the test process keep running. It returns the exit code, or 128 plus
// the signal number (SIGKILL gives 137), or nothing on timeout, leaving the process unreaped.
std::optional<int> wait_pid(pid_t pid, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

void DesktopApp::start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    // The output files sit beside the home folder as app.out and app.err.
    out_path_ = home_ + "/../app";
    pid_ = spawn(program_, home_, args, env, out_path_);
}

std::optional<int> DesktopApp::wait_exit(int timeout_ms) {
    // The status is stored once the process is reaped, because a pid can be reaped only once;
    // later calls return the stored value.
    if (!status_ && pid_ > 0) status_ = wait_pid(pid_, timeout_ms);
    return status_;
}

// The zero-timeout wait reaps a process that has ended, so this check also records its exit
// status.
bool DesktopApp::running() { return pid_ > 0 && !wait_exit(0); }

std::string DesktopApp::stderr_text() const { return exists(out_path_ + ".err") ? read_file(out_path_ + ".err") : ""; }

std::string DesktopApp::stdout_text() const { return exists(out_path_ + ".out") ? read_file(out_path_ + ".out") : ""; }

std::string DesktopApp::second_stderr_text() const {
    std::string path = home_ + "/../second.err";
    return exists(path) ? read_file(path) : "";
}

// Reads Linux's /proc/<pid>/task/<tid>/children for every thread, since each file lists only the
// children that thread started.
std::vector<pid_t> DesktopApp::children() const {
    std::vector<pid_t> out;
    if (pid_ <= 0) return out;
    // Each thread lists the children it started.
    std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = opendir(tasks.c_str());
    // When the task folder cannot be opened, dir is null and the loop does not run.
    while (dirent* e = dir ? readdir(dir) : nullptr) {
        if (e->d_name[0] == '.') continue;
        std::ifstream list(tasks + "/" + e->d_name + "/children");
        pid_t child = 0;
        while (list >> child) out.push_back(child);
    }
    if (dir) closedir(dir);
    return out;
}

int DesktopApp::run_to_end(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                           int timeout_ms) {
    // The second instance writes to second.out and second.err, which second_stderr_text reads. On
    // timeout it is killed and reaped, and -1 is returned.
    pid_t pid = spawn(program_, home_, args, env, home_ + "/../second");
    auto code = wait_pid(pid, timeout_ms);
    if (!code) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return *code;
}

// The given env is applied as overrides on the test's own environment, without the home, endpoint
// and proxy settings that spawn adds.
BackgroundProcess::BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env, const std::string& log)
    : pid_(spawn_with(program, args, env, log)) {}

BackgroundProcess::~BackgroundProcess() {
    // The process gets SIGTERM and up to 10 s to exit before SIGKILL.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait_pid(pid_, 10000)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

namespace {

// Every step script starts with this prelude. until polls 600 times at 50 ms, giving up after
// about 30 s; frames resolves after two animation frames.
constexpr const char* kStepPrelude = R"JS(
const until = async (f, what) => {
  for (let i = 0; i < 600; ++i) {
    const v = f();
    if (v) return v;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
};
const $ = (id) => document.getElementById(id);
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
)JS";

}  // namespace

PageSteps::PageSteps(std::string dir, DesktopApp& app) : dir_(std::move(dir)), app_(app) { make_dirs(dir_); }

// The step is written as a hidden .n.js file and then renamed. The caller waits for a stdout line
// "vantrel-test-step n ok " followed by a JSON object, which it returns; otherwise it records a
// failure and returns a null Value.
vantrel::json::Value PageSteps::run(const std::string& body) {
    // Numbering each step gives each one a unique file and a unique marker, so an earlier step's
    // output line cannot answer a later step.
    const int n = next_++;
    std::string script = std::string(kStepPrelude) + read_file(VANTREL_PAGE_PROBES) + body;
    std::string name = std::to_string(n) + ".js";
    // Whole at once: the runner must never read half a step.
    write_file(dir_ + "/." + name, script);
    // The rename stays within one folder, so the visible name appears only once the file is
    // complete.
    std::rename((dir_ + "/." + name).c_str(), (dir_ + "/" + name).c_str());
    const std::string marker = "vantrel-test-step " + std::to_string(n) + " ";
    std::string line;
    bool done = wait_until(
        [&] {
            std::string out = app_.stdout_text();
            size_t at = out.find(marker);
            size_t end = at == std::string::npos ? at : out.find('\n', at);
            // With no marker yet, or a marker without its newline, the wait continues while the
            // application runs and ends early if it exits.
            if (end == std::string::npos) return !app_.running();
            line = out.substr(at + marker.size(), end - at - marker.size());
            return true;
        },
        60000);
    EXPECT_TRUE(done) << "step " << n << " gave no outcome";
    EXPECT_TRUE(line.starts_with("ok ")) << "step " << n << ": " << line;
    if (!line.starts_with("ok ")) return {};
    auto value = vantrel::json::parse(line.substr(3));
    EXPECT_TRUE(value.ok() && value->is_object()) << line;
    return value.ok() ? *value : vantrel::json::Value();
}

testing::AssertionResult start_with_item(DesktopApp& app, SniWatcher& watcher,
                                         const std::map<std::string, std::string>& env, int timeout_ms) {
    // The watcher must hold its bus name before the application starts.
    if (!watcher.start()) return testing::AssertionFailure() << "the test's watcher did not get its name";
    app.start({}, env);
    // The wait's own result is not used; the emptiness check after it tells a missing item from an
    // ended application.
    wait_until([&] { return !watcher.items().empty() || !app.running(); }, timeout_ms);
    if (watcher.items().empty()) {
        return testing::AssertionFailure() << (app.running() ? "no tray item came: " : "the application ended: ")
                                           << app.stderr_text();
    }
    return testing::AssertionSuccess();
}

namespace {

// Gives a null pointer for a value that is not an object, which each accessor below treats as a
// missing member.
const vantrel::json::Value* member(const vantrel::json::Value& v, const char* name) {
    return v.is_object() ? v.as_object().find(name) : nullptr;
}

}  // namespace

// True only for a member that is the boolean true.
bool flag(const vantrel::json::Value& v, const char* name) {
    const vantrel::json::Value* m = member(v, name);
    return m && m->is_bool() && m->as_bool();
}

std::string text(const vantrel::json::Value& v, const char* name) {
    const vantrel::json::Value* m = member(v, name);
    return m && m->is_string() ? m->as_string() : "";
}

// A missing or non-number member gives -1, which cannot be told apart from a real -1.
double number(const vantrel::json::Value& v, const char* name) {
    const vantrel::json::Value* m = member(v, name);
    return m && m->is_number() ? m->as_double() : -1;
}

std::string store_dir(const std::string& home) { return home + "/.config/vantrel"; }

// A signed-in home has the first-run marker file and a key file with mode 0600 whose key ends in a
// newline.
void make_signed_in_home(const std::string& home) {
    write_file(store_dir(home) + "/app-first-run-done", "");
    write_file(store_dir(home) + "/key", "vt_test0123456789abcdefghij\n", 0600);
}

}  // namespace vt_test
