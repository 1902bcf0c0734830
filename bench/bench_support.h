// What the benchmarks share: a shell whose main loop is the benchmark's own
// (for commands run through the real dispatcher), medians and timing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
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

}  // namespace vt_bench
