// The tray application under Xvfb, each figure beside its yardstick in the
// same run:
//   - the time from a first start to the panel shown;
//   - the time from a second start to the running panel shown, beside a
//     bare GTK "hello" window's start to shown;
//   - the idle application (its panel hidden, as a tray application waits)
//     with its WebKit processes, beside a bare WebKitGTK window showing the
//     same page: resident memory, CPU time, wake-ups (threads going back to
//     sleep) and read() calls a minute.
// Runs itself on a private X server in a private D-Bus session.
#include <X11/Xlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kFirstStarts = 5;
constexpr int kSecondStarts = 9;
// Idle: the page loaded and the start's work done, then one minute watched.
constexpr auto kSettle = std::chrono::seconds(15);
constexpr auto kIdleWindow = std::chrono::seconds(60);

using Clock = std::chrono::steady_clock;
using Env = std::map<std::string, std::string>;

double ms_since(Clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// --- Windows on the X server -------------------------------------------------

std::optional<Window> find_window(Display* d, const char* title, int width) {
    Window root = DefaultRootWindow(d);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d, children[i], &name) && name && std::strcmp(name, title) == 0 &&
            XGetWindowAttributes(d, children[i], &a) && (width == 0 || a.width == width)) {
            found = children[i];
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

bool viewable(Display* d, const char* title, int width = 0) {
    auto w = find_window(d, title, width);
    XWindowAttributes a{};
    return w && XGetWindowAttributes(d, *w, &a) && a.map_state == IsViewable;
}

// The panel: the top-level window titled "vantrel" that is 360 pixels wide.
bool panel_viewable(Display* d) { return viewable(d, "vantrel", 360); }

// Asks the panel to close, as a window manager's close button does: it hides.
void close_panel(Display* d) {
    auto w = find_window(d, "vantrel", 360);
    if (!w) return;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = *w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, *w, False, NoEventMask, &e);
    XFlush(d);
}

void wait_for(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// --- Processes ---------------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv, const Env& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // The process takes the first of two equal names: ours win.
        const char* eq = std::strchr(*e, '=');
        if (!eq || !extra.contains(std::string(*e, static_cast<size_t>(eq - *e)))) env.emplace_back(*e);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
}

std::vector<pid_t> numbers_in(const std::string& dir) {
    std::vector<pid_t> out;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (pid_t n = std::atoi(e->d_name); n > 0) out.push_back(n);
    }
    if (d) closedir(d);
    return out;
}

// `pid` and every process below it.
std::vector<pid_t> process_tree(pid_t pid) {
    std::vector<pid_t> tree = {pid};
    for (size_t i = 0; i < tree.size(); ++i) {
        std::string tasks = "/proc/" + std::to_string(tree[i]) + "/task";
        for (pid_t task : numbers_in(tasks)) {
            std::ifstream list(tasks + "/" + std::to_string(task) + "/children");
            pid_t child = 0;
            while (list >> child) tree.push_back(child);
        }
    }
    return tree;
}

// The value of a "Name: value" line of a /proc file; 0 when missing.
long long proc_field(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::atoll(line.c_str() + name.size() + 1);
    }
    return 0;
}

// What a process tree has done so far.
struct Usage {
    std::map<std::string, long long> sleeps;  // voluntary switches of each thread ("pid/tid")
    long long reads = 0;                      // read() calls
    double cpu_ms = 0;                        // user and system time
    long long rss_kib = 0;
};

Usage usage(pid_t pid) {
    Usage u;
    const double ms_per_tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (pid_t p : process_tree(pid)) {
        std::string proc = "/proc/" + std::to_string(p);
        for (pid_t task : numbers_in(proc + "/task")) {
            u.sleeps[std::to_string(p) + "/" + std::to_string(task)] =
                proc_field(proc + "/task/" + std::to_string(task) + "/status", "voluntary_ctxt_switches");
        }
        u.reads += proc_field(proc + "/io", "syscr");
        u.rss_kib += proc_field(proc + "/status", "VmRSS");
        // utime and stime: the 14th and 15th fields, counted after the
        // command's closing parenthesis.
        std::ifstream stat(proc + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        std::string field;
        for (char c : line.substr(close + 2)) {
            if (c == ' ') {
                fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        if (fields.size() > 12) {
            u.cpu_ms += static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) * ms_per_tick;
        }
    }
    return u;
}

struct Idle {
    double wakeups_per_min = 0;
    double reads_per_min = 0;
    double cpu_ms_per_min = 0;
    double rss_mib = 0;
};

// A process tree left alone for the idle window.
Idle watch_idle(pid_t pid) {
    std::this_thread::sleep_for(kSettle);
    Usage before = usage(pid);
    std::this_thread::sleep_for(kIdleWindow);
    Usage after = usage(pid);
    const double minutes = std::chrono::duration<double>(kIdleWindow).count() / 60.0;
    long long sleeps = 0;
    // Threads that came or went within the window are left out.
    for (const auto& [thread, count] : after.sleeps) {
        if (auto was = before.sleeps.find(thread); was != before.sleeps.end()) sleeps += count - was->second;
    }
    return Idle{static_cast<double>(sleeps) / minutes, static_cast<double>(after.reads - before.reads) / minutes,
                (after.cpu_ms - before.cpu_ms) / minutes, static_cast<double>(after.rss_kib) / 1024.0};
}

// Where the application works: its own home, its gateways and update check
// on a closed local port (the discard port), so nothing leaves this machine.
Env app_env(const std::filesystem::path& home) {
    return {{"VANTREL_HOME", home.string()},
            {"NO_AT_BRIDGE", "1"},
            {"VANTREL_CLAUDE_URL", "http://127.0.0.1:9/claude"},
            {"VANTREL_CODEX_URL", "http://127.0.0.1:9/codex"},
            {"VANTREL_SUPABASE_URL", "http://127.0.0.1:9"},
            {"VANTREL_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/desktop/latest.json"}};
}

void print_ratio(const char* what, double ratio, const char* goal) {
    std::printf("  %-34s %6.2f x  (goal %s)\n", what, ratio, goal);
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VT_DESKTOP_INNER")) {
        std::vector<char*> args = {const_cast<char*>(VANTREL_WITH_DESKTOP)};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(VANTREL_WITH_DESKTOP, args.data());
        std::perror("with-desktop");
        return 1;
    }
    // Windows of the previous run may vanish while they are looked at.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fputs("shell_bench: no X display\n", stderr);
        return 1;
    }
    auto tmp = std::filesystem::temp_directory_path() / ("vantrel-shell-bench-" + std::to_string(::getpid()));

    // A first start: the panel opens at the top right.
    std::vector<double> first_starts;
    for (int run = 0; run < kFirstStarts; ++run) {
        auto home = tmp / ("first" + std::to_string(run));
        std::filesystem::create_directories(home);
        auto begin = Clock::now();
        pid_t pid = spawn({VANTREL_SHELL_EXE}, app_env(home));
        wait_for([&] { return panel_viewable(d); });
        first_starts.push_back(ms_since(begin));
        stop(pid);
        wait_for([&] { return !panel_viewable(d); });
    }

    // A second start while the application runs with its panel hidden,
    // beside a bare GTK window's start.
    auto home = tmp / "running";
    std::filesystem::create_directories(home);
    pid_t app = spawn({VANTREL_SHELL_EXE}, app_env(home));
    wait_for([&] { return panel_viewable(d); });
    std::vector<double> second_starts;
    std::vector<double> hello_starts;
    bool all_handed_over = true;
    for (int run = 0; run < kSecondStarts; ++run) {
        close_panel(d);
        wait_for([&] { return !panel_viewable(d); });
        auto begin = Clock::now();
        pid_t second = spawn({VANTREL_SHELL_EXE}, app_env(home));
        wait_for([&] { return panel_viewable(d); });
        second_starts.push_back(ms_since(begin));
        int status = 0;
        ::waitpid(second, &status, 0);
        all_handed_over = all_handed_over && WIFEXITED(status) && WEXITSTATUS(status) == 0;

        begin = Clock::now();
        pid_t hello = spawn({VANTREL_BARE_GTK}, {{"NO_AT_BRIDGE", "1"}});
        wait_for([&] { return viewable(d, "hello"); });
        hello_starts.push_back(ms_since(begin));
        stop(hello);
        wait_for([&] { return !viewable(d, "hello"); });
    }

    // Idle, its panel hidden as a tray application waits.
    close_panel(d);
    wait_for([&] { return !panel_viewable(d); });
    Idle app_idle = watch_idle(app);
    stop(app);
    pid_t bare = spawn({VANTREL_BARE_WEBKIT, VANTREL_UI_INDEX}, {{"NO_AT_BRIDGE", "1"}});
    Idle bare_idle = watch_idle(bare);
    stop(bare);
    std::filesystem::remove_all(tmp);
    XCloseDisplay(d);

    std::printf("start to panel shown, first run (%d runs): median %.0f ms\n", kFirstStarts, median(first_starts));
    std::printf("second start to the running panel shown (%d runs): median %.1f ms%s\n", kSecondStarts,
                median(second_starts), all_handed_over ? "" : " (a second start did not end with 0!)");
    std::printf("bare GTK \"hello\" window, start to shown (%d runs):  median %.1f ms\n", kSecondStarts,
                median(hello_starts));
    print_ratio("second start / GTK hello", median(second_starts) / median(hello_starts), "<= 0.50");
    const double minutes = std::chrono::duration<double>(kIdleWindow).count() / 60.0;
    std::printf("idle for %.0f min, with WebKit's processes:  %10s %10s %12s %10s\n", minutes, "memory", "CPU",
                "wake-ups", "read()");
    std::printf("  vantrel (panel hidden)              %6.1f MiB %5.0f ms/min %6.0f /min %6.0f /min\n",
                app_idle.rss_mib, app_idle.cpu_ms_per_min, app_idle.wakeups_per_min, app_idle.reads_per_min);
    std::printf("  bare WebKitGTK window, same page    %6.1f MiB %5.0f ms/min %6.0f /min %6.0f /min\n",
                bare_idle.rss_mib, bare_idle.cpu_ms_per_min, bare_idle.wakeups_per_min, bare_idle.reads_per_min);
    print_ratio("idle memory / bare window", app_idle.rss_mib / bare_idle.rss_mib, "<= 1.20");
    print_ratio("idle CPU / bare window", app_idle.cpu_ms_per_min / bare_idle.cpu_ms_per_min, "<= 1.20");
    return 0;
}
