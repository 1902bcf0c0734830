// What the benchmarks share: a shell whose main loop is the benchmark's own
// (for commands run through the real dispatcher), medians and timing, Python
// as a yardstick, and runs of the benchmark itself as a child process whose
// peak memory the system reports.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatch.h"
#include "json/json.h"
#include "support/main_loop.h"

namespace vt_bench {

class BenchShell : public vantrel::app::AppHandle {
public:
    void show_panel() override {}
    void post_to_main(std::function<void()> fn) override { loop_.post(std::move(fn)); }
    void exit(int) override {}
    void restart() override {}

    // The command's answer; a failed command ends the benchmark.
    vantrel::app::Reply call(const std::string& name, const std::string& args) {
        using namespace vantrel::app;
        std::optional<Reply> reply;
        dispatch_command(CommandCall{name, vantrel::json::parse(args).value(), [&](Reply r) { reply = std::move(r); }},
                         *this);
        loop_.run_until([&] { return reply.has_value(); });
        if (!reply->ok) {
            std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply->text.c_str());
            std::exit(1);
        }
        return *reply;
    }

private:
    vt_test::MainLoop loop_;
};

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double time_ms(F&& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Python beside us: one interpreter that runs `timed` (Python statements
// over `path`) each time it is asked and answers the milliseconds it took,
// so that its runs alternate with ours and both meet the same machine state.
class PythonTimer {
public:
    PythonTimer(const std::string& imports, const std::string& timed, const std::string& path) {
        std::string script = "import sys, time\n" + imports +
                             "\nprint(sys.executable, sys.version.split()[0], flush=True)\n"
                             "path = sys.argv[1]\n"
                             "def timed():\n";
        size_t start = 0;
        while (start < timed.size()) {
            size_t end = timed.find('\n', start);
            if (end == std::string::npos) end = timed.size();
            script += "    " + timed.substr(start, end - start) + "\n";
            start = end + 1;
        }
        script +=
            "for _ in sys.stdin:\n"
            "    start = time.perf_counter()\n"
            "    timed()\n"
            "    print((time.perf_counter() - start) * 1000, flush=True)\n";
        std::array<int, 2> to{}, from{};
        if (::pipe(to.data()) != 0 || ::pipe(from.data()) != 0) fail("python3: pipe failed");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], 0);
            ::dup2(from[1], 1);
            for (int fd : {to[0], to[1], from[0], from[1]}) ::close(fd);
            ::execlp("python3", "python3", "-c", script.c_str(), path.c_str(), nullptr);
            std::perror("python3");
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        requests_ = ::fdopen(to[1], "w");
        answers_ = ::fdopen(from[0], "r");
        interpreter_ = line();
        run_ms();  // the first run warms the caches
    }
    ~PythonTimer() {
        std::fclose(requests_);
        std::fclose(answers_);
        ::waitpid(pid_, nullptr, 0);
    }
    PythonTimer(const PythonTimer&) = delete;
    PythonTimer& operator=(const PythonTimer&) = delete;

    const std::string& interpreter() const { return interpreter_; }
    double run_ms() {
        std::fputs("run\n", requests_);
        std::fflush(requests_);
        return std::atof(line().c_str());
    }

private:
    std::string line() {
        char buf[512];
        if (!std::fgets(buf, sizeof buf, answers_)) fail("python3: no answer");
        std::string text(buf);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

    pid_t pid_ = -1;
    FILE* requests_ = nullptr;
    FILE* answers_ = nullptr;
    std::string interpreter_;
};

// A run of this benchmark's own program as a child process: what it printed
// and the peak of its resident memory.
struct ChildRun {
    std::string out;
    double peak_mib = 0;
};

inline ChildRun run_self(const std::vector<std::string>& args) {
    std::array<int, 2> from{};
    if (::pipe(from.data()) != 0) fail("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(from[1], 1);
        ::close(from[0]);
        ::close(from[1]);
        std::vector<char*> argv{const_cast<char*>("bench")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
        std::perror("exec");
        ::_exit(127);
    }
    ::close(from[1]);
    ChildRun run;
    char buf[4096];
    for (ssize_t n; (n = ::read(from[0], buf, sizeof buf)) > 0;) run.out.append(buf, static_cast<size_t>(n));
    ::close(from[0]);
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the child run failed");
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

// The resident memory of this process now, in MiB.
inline double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

}  // namespace vt_bench
