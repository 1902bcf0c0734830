// The tray application under Xvfb: the time from start to the panel shown on
// a first run, and the resident memory of the idle application (with its
// WebKit processes) beside that of a bare WebKitGTK window showing the same
// page.  Runs itself on a private X server in a private D-Bus session.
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
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 5;

bool panel_viewable(Display* d) {
    Window root = DefaultRootWindow(d);
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return false;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes a{};
        if (XFetchName(d, children[i], &name) && name && std::strcmp(name, "vantrel") == 0 &&
            XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width == 360) {
            found = true;
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) {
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

// Resident memory in KiB of `pid` and every process below it.
long tree_rss_kib(pid_t pid) {
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, long> rss;
    DIR* proc = opendir("/proc");
    while (dirent* e = proc ? readdir(proc) : nullptr) {
        pid_t p = std::atoi(e->d_name);
        if (p <= 0) continue;
        std::ifstream status("/proc/" + std::string(e->d_name) + "/status");
        std::string line;
        pid_t ppid = 0;
        long kib = 0;
        while (std::getline(status, line)) {
            if (line.rfind("PPid:", 0) == 0) ppid = std::atoi(line.c_str() + 5);
            if (line.rfind("VmRSS:", 0) == 0) kib = std::atol(line.c_str() + 6);
        }
        children[ppid].push_back(p);
        rss[p] = kib;
    }
    if (proc) closedir(proc);
    long total = 0;
    std::vector<pid_t> todo = {pid};
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        total += rss[p];
        for (pid_t c : children[p]) todo.push_back(c);
    }
    return total;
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
    std::vector<double> starts;
    long app_rss = 0;
    for (int run = 0; run < kRuns; ++run) {
        auto home = tmp / ("home" + std::to_string(run));
        std::filesystem::create_directories(home);
        auto begin = std::chrono::steady_clock::now();
        // Nothing leaves this machine: the gateways and the update check the
        // page makes at load go to a closed local port (the discard port).
        pid_t pid = spawn({VANTREL_SHELL_EXE}, {{"VANTREL_HOME", home.string()},
                                                {"NO_AT_BRIDGE", "1"},
                                                {"VANTREL_CLAUDE_URL", "http://127.0.0.1:9/claude"},
                                                {"VANTREL_CODEX_URL", "http://127.0.0.1:9/codex"},
                                                {"VANTREL_SUPABASE_URL", "http://127.0.0.1:9"},
                                                {"VANTREL_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/desktop/latest.json"}});
        while (!panel_viewable(d)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        starts.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count());
        if (run == kRuns - 1) {
            std::this_thread::sleep_for(std::chrono::seconds(5));  // idle: the page loaded, the repair done
            app_rss = tree_rss_kib(pid);
        }
        stop(pid);
    }
    pid_t bare = spawn({VANTREL_BARE_WEBKIT, VANTREL_UI_INDEX}, {{"NO_AT_BRIDGE", "1"}});
    std::this_thread::sleep_for(std::chrono::seconds(6));
    long bare_rss = tree_rss_kib(bare);
    stop(bare);
    std::filesystem::remove_all(tmp);
    XCloseDisplay(d);

    std::sort(starts.begin(), starts.end());
    std::printf("start to panel shown (first run, %d runs): median %.0f ms, min %.0f ms, max %.0f ms\n", kRuns,
                starts[kRuns / 2], starts.front(), starts.back());
    std::printf("resident memory, idle, with WebKit's processes: vantrel %.1f MiB, bare WebKitGTK window %.1f MiB\n",
                static_cast<double>(app_rss) / 1024.0, static_cast<double>(bare_rss) / 1024.0);
    return 0;
}
