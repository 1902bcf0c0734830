// The real application under Xvfb in a private D-Bus session (the test
// program runs inside tests/support/with-desktop): started as its own
// process from the shell built for the tests, in a temporary VANTREL_HOME,
// with the panel window read back from the X server.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/sni_watcher.h"

struct _XDisplay;
#include "support/test_support.h"

namespace vt_test {

// A connection to the X server for the length of a scope (`d` is null when
// there is none).  The application's windows come and go while the tests
// look at them: a window that vanished between listing and asking reads as
// absent instead of ending the test process.
struct XDisplay {
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ::_XDisplay* d = nullptr;
};

struct PanelState {
    bool exists = false;
    bool mapped = false;
    bool viewable = false;  // mapped, and at least in part on the screen
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The panel window as the X server has it (the top-level window titled
// "vantrel" that is 360 pixels wide, or a multiple of that with a scale).
PanelState panel_state();

// The panel's WM_NORMAL_HINTS: the smallest and largest size it allows.
struct SizeHints {
    int min_width = 0;
    int min_height = 0;
    int max_width = 0;
    int max_height = 0;
};
std::optional<SizeHints> panel_size_hints();

// The width and height of the first picture of the panel's _NET_WM_ICON.
std::optional<std::pair<int, int>> panel_icon_size();

// What the panel showed the first moment it was on the screen, taken with
// the X server held still for each look, so that nothing is drawn between
// finding the panel there and taking its picture.
struct Sight {
    PanelState panel;
    double flat = 1;   // the share of its pixels in its most common colour
    double black = 1;  // the share of black pixels: drawn by no one yet
};
// Watches until the panel is on the screen and saves that picture as `name`
// in the tests' output folder; none when it did not come within the time.
std::optional<Sight> first_sight(const std::string& name, int timeout_ms);
// Whether the X server gives the keyboard focus to the panel (or to a window
// inside it).
bool panel_has_focus();
// Asks the panel to close, as a window manager's close button does.
void request_panel_close();
// A window of the test's own that takes the keyboard focus, as a click on
// another application does.
class FocusThief {
public:
    FocusThief();
    ~FocusThief();
    FocusThief(const FocusThief&) = delete;
    FocusThief& operator=(const FocusThief&) = delete;
    void take_focus();

private:
    ::_XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

// The screen's rectangle of `width` x `height` at (x, y) as a PNG file in
// the tests' output folder as `name`; "" when it could not be taken.
std::string screen_picture(const std::string& name, int x, int y, int width, int height);

// The panel's part of the screen in the tests' output folder as `name`,
// once the page has drawn its view (it then fits the window's height to it,
// from the 440 of the start) and the picture has settled; "" when it could
// not be taken.
std::string panel_screenshot(const std::string& name);

// The mean grey level of a picture, from 0 to 1; -1 when it cannot be read.
double mean_brightness(const std::string& png);

// The colour contrast of two relative luminances (0 to 1), as WCAG counts
// it: from 1 (none) to 21 (black on white).
double contrast_ratio(double luminance_a, double luminance_b);
// The relative luminance of an sRGB colour given as 0xRRGGBB.
double relative_luminance(unsigned rgb);
// How many pixels of a picture stand out from a bar of colour `bar`
// (0xRRGGBB) by a contrast of at least `ratio`; -1 when it cannot be read.
long pixels_standing_out(const std::string& png, unsigned bar, double ratio);

// A program run in the background (a tray host, a window manager) until
// the object goes, with the test's environment and `env` (an empty value
// removes the variable); its output goes to `log`.out and .err, or nowhere
// when `log` is "".
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& log);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// An XEmbed system tray (Debian's trayer) as a bar at the top right of the
// screen, drawn in one colour (0xRRGGBB), that grows to hold its icons.
class XEmbedTray {
public:
    explicit XEmbedTray(unsigned colour);
    XEmbedTray(const XEmbedTray&) = delete;
    XEmbedTray& operator=(const XEmbedTray&) = delete;
    // Whether it has taken the screen's tray selection within the timeout.
    bool ready(int timeout_ms);
    // The bar's window as the X server has it.
    PanelState bar() const;
    // A picture of the bar in the tests' output folder as `name`; "" when
    // it could not be taken.
    std::string screenshot(const std::string& name) const;
    unsigned colour() const { return colour_; }

private:
    unsigned colour_;
    BackgroundProcess trayer_;
};

// The size of the screen.
std::pair<int, int> screen_size();

// Whether a running application has taken its name on the session bus, so
// that a second start reaches it.
bool application_registered();
// Whether some process owns `name` on the session bus.
bool bus_name_owned(const std::string& name);

// Where the started application finds the gateways, the sign-in backend and
// the update manifest (the test build of the shell only): `base`, by default
// a port on 127.0.0.1 that nothing listens on (the discard port: privileged,
// so no test server takes it).  Every start gets these unless a test
// overrides them.
std::map<std::string, std::string> local_endpoints(const std::string& base = "http://127.0.0.1:9");

class DesktopApp {
public:
    explicit DesktopApp(const std::string& home) : home_(home) {}
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    // Starts the application with `args`; `env` overrides the inherited
    // environment (an empty value removes the variable).
    void start(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {});
    // Ends the process (if it runs) so that start() may be called again.
    void stop();
    // The exit code once the process has ended within the timeout.
    std::optional<int> wait_exit(int timeout_ms);
    bool running();
    std::string stderr_text() const;
    std::string stdout_text() const;
    // The standard error of the last run_to_end().
    std::string second_stderr_text() const;
    pid_t pid() const { return pid_; }
    // The processes the application started that still run (WebKit's).
    std::vector<pid_t> children() const;
    // Starts `program` in place of the built executable (an installed copy).
    void use_program(const std::string& program) { program_ = program; }

    // The built shell for the tests and its executable.
    static std::string exe();
    // Runs another start to its end; gives its exit code (-1 on timeout).
    int run_to_end(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   int timeout_ms = 30000);

private:
    std::string home_;
    std::string program_ = exe();
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string out_path_;  // .out and .err beside the home
};

// Runs scripts in the panel's page one after another, through the test
// build's step runner (VANTREL_TEST_STEPS, the folder given to the start).
// Each step is the body of an async function, run in the page's own world
// with these at hand: `until(f, what)` polls until `f()` gives something
// true (30 s at most), `$` finds an element by its id, `frames()` waits
// until the page has drawn (a hidden page draws nothing), and
// `vantrelProbes` (tests/page/probes.js) measures the page.
class PageSteps {
public:
    PageSteps(std::string dir, DesktopApp& app);
    const std::string& dir() const { return dir_; }
    // Runs the next step; gives its JSON answer, or a null value with the
    // failure recorded.
    vantrel::json::Value run(const std::string& body);

private:
    std::string dir_;
    DesktopApp& app_;
    int next_ = 1;
};

// Starts `app` with `env` and `watcher` on the session bus, and waits until
// the application's tray item has registered with it.
testing::AssertionResult start_with_item(DesktopApp& app, SniWatcher& watcher,
                                         const std::map<std::string, std::string>& env = {}, int timeout_ms = 30000);

// A member of a step's answer.
bool flag(const vantrel::json::Value& v, const char* name);
std::string text(const vantrel::json::Value& v, const char* name);
double number(const vantrel::json::Value& v, const char* name);

// The store directory of a VANTREL_HOME and its files.
std::string store_dir(const std::string& home);
// A later start: the first-run marker and a stored key.
void make_signed_in_home(const std::string& home);

}  // namespace vt_test
