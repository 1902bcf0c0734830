// How long the panel waits for its commands: `status` on a home with all
// three apps switched on (target: median under 5 ms), and a `switch` of
// Claude Code off and on again, each through the real dispatcher with a
// shell whose main loop is this program's.  Prints the medians.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"

using namespace vt_bench;

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    auto home = std::filesystem::temp_directory_path() / ("vantrel-commands-bench-" + std::to_string(getpid()));
    write_file(home / ".config/vantrel/key", "vt_bench_0123456789abcdefghijklmnop");
    write_file(home / ".codex/config.toml", "model = \"gpt-5\"\n\n[profiles.fast]\nmodel = \"gpt-5-mini\"\n");
    write_file(home / ".claude/settings.json", "{\n  \"model\": \"opus\",\n  \"env\": {\n    \"DEBUG\": \"1\"\n  }\n}\n");
    std::filesystem::create_directories(home / "Applications/Claude.app");
    setenv("VANTREL_HOME", home.c_str(), 1);
    for (const char* name : {"VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"}) unsetenv(name);

    BenchShell shell;
    for (const char* app : {"codex", "claude-code", "claude-desktop"})
        shell.call("switch", std::string(R"({"app":")") + app + R"(","on":true})");

    std::vector<double> status, off, on;
    for (int i = 0; i < runs; ++i) status.push_back(time_ms([&] { shell.call("status", "{}"); }));
    for (int i = 0; i < runs; ++i) {
        off.push_back(time_ms([&] { shell.call("switch", R"({"app":"claude-code","on":false})"); }));
        on.push_back(time_ms([&] { shell.call("switch", R"({"app":"claude-code","on":true})"); }));
    }
    std::printf("status, three apps on: median %.3f ms over %d runs (target: under 5 ms)\n", median(status), runs);
    std::printf("switch claude-code off: median %.3f ms\n", median(off));
    std::printf("switch claude-code on:  median %.3f ms\n", median(on));
    std::filesystem::remove_all(home);
    return 0;
}
