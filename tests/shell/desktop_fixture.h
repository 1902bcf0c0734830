// The real application under Xvfb in a private D-Bus session (the test
// program runs inside tests/support/with-desktop): started as its own
// process from the shell built for the tests, in a temporary VANTREL_HOME,
// with the panel window read back from the X server.
#pragma once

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

// The panel's part of the screen in the tests' output folder as `name`,
// once the page has drawn its view (it then fits the window's height to it,
// from the 440 of the start) and the picture has settled; "" when it could
// not be taken.
std::string panel_screenshot(const std::string& name);

// The mean grey level of a picture, from 0 to 1; -1 when it cannot be read.
double mean_brightness(const std::string& png);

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

// A program run in the background (a tray host, a window manager) until
// the object goes; its output goes to `log`.
class BackgroundProcess {
public:
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const std::string& log);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

private:
    pid_t pid_ = -1;
};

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
    pid_t pid() const { return pid_; }

    // The built shell for the tests and its executable.
    static std::string exe();
    // Runs another start to its end; gives its exit code (-1 on timeout).
    int run_to_end(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   int timeout_ms = 30000);

private:
    std::string home_;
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

// A member of a step's answer.
bool flag(const vantrel::json::Value& v, const char* name);
std::string text(const vantrel::json::Value& v, const char* name);
double number(const vantrel::json::Value& v, const char* name);

// The store directory of a VANTREL_HOME and its files.
std::string store_dir(const std::string& home);
// A later start: the first-run marker and a stored key.
void make_signed_in_home(const std::string& home);

}  // namespace vt_test
