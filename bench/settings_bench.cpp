// What `status` costs when Claude Code's settings.json has grown to 10 MB,
// beside Python's `json.load` of the same file in the same run and locale
// (target: status at most 0.25 x json.load).  `status` runs through the real
// dispatcher in a temporary home; the JSON reader alone (json::parse of the
// bytes already in memory) and the document load (read, check, parse) are
// timed as well.  Prints the medians and ratios.
//
//   settings_bench [runs] [megabytes] [copy of the generated file, to profile with]
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "edit/json_doc.h"
#include "util/file.h"

using namespace vantrel;
using namespace vt_bench;

namespace {

// A settings.json of at least `bytes` bytes, pretty-printed as Claude Code
// writes it: environment variables, permission rules, hooks whose commands
// hold quotes, backslashes, line feeds and terminal escapes, per-project
// histories in Polish with emoji, costs and counters, status line settings.
std::string generate(size_t bytes) {
    unsigned seed = 20240611;
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    auto pick = [&](const auto& list) { return list[next() % std::size(list)]; };
    static const char* const kTools[] = {"Bash", "Read", "Edit", "Write", "WebFetch", "Glob", "Grep", "mcp__github"};
    static const char* const kCommands[] = {"npm run test:*", "git status", "git diff:*", "cargo build --release",
                                            "make -j8", "docker compose up -d", "python3 -m pytest -q", "ls -la"};
    static const char* const kWords[] = {"popraw", "błąd", "w", "żółtym", "przycisku", "zażółć", "gęślą", "jaźń",
                                         "refactor", "the", "parser", "🚀", "naprawić", "testy", "łącze", "données",
                                         "München", "日本語", "ok", "why", "does", "this", "fail", "—", "“cytat”"};

    json::Object env;
    for (int i = 0; i < 40; ++i)
        env.push_back("CLAUDE_SETTING_" + std::to_string(i), std::to_string(next() % 100000));
    env.push_back("BASH_DEFAULT_TIMEOUT_MS", "120000");

    json::Array allow, deny;
    json::Object hooks, projects;
    json::Array pre_tool_use;
    size_t size = 0;
    for (size_t i = 0; size < bytes; ++i) {
        const std::string n = std::to_string(i);
        std::string rule = std::string(pick(kTools)) + "(" + pick(kCommands) + " ./src/moduł_" + n + "/**)";
        size += rule.size() + 12;
        (next() % 5 ? allow : deny).emplace_back(std::move(rule));

        if (i % 8 == 0) {
            json::Object hook{
                {"type", "command"},
                {"command", "jq -r '.tool_input.command' | grep -q \"rm -rf " + n +
                                "\" && printf '\\033[31mZablokowano: niebezpieczne polecenie\\033[0m\\n' >&2\n"
                                "exit 2\t# C:\\Users\\jan\\hook_" + n + ".ps1"},
                {"timeout", static_cast<int>(next() % 120)},
            };
            json::Array hook_list;
            hook_list.emplace_back(std::move(hook));
            pre_tool_use.emplace_back(json::Object{{"matcher", pick(kTools)}, {"hooks", std::move(hook_list)}});
            size += 360;
        }
        if (i % 20 == 0) {
            json::Array history;
            for (int h = 0; h < 6; ++h) {
                std::string line;
                for (unsigned w = 0, words = 4 + next() % 14; w < words; ++w) {
                    if (w) line += ' ';
                    line += pick(kWords);
                }
                size += line.size();
                history.emplace_back(json::Object{{"display", std::move(line)}, {"pastedContents", json::Object{}}});
            }
            json::Array tools;
            for (int t = 0; t < 3; ++t) tools.emplace_back(pick(kTools));
            json::Object project{
                {"allowedTools", std::move(tools)},
                {"history", std::move(history)},
                {"mcpContextUris", json::Array{}},
                {"enableAllProjectMcpServers", next() % 2 == 0},
                {"hasTrustDialogAccepted", true},
                {"projectOnboardingSeenCount", static_cast<int>(next() % 10)},
                {"lastCost", static_cast<double>(next() % 1000000) / 1e4},
                {"lastAPIDuration", static_cast<long long>(next() % 10000000)},
                {"lastDuration", static_cast<long long>(next() % 100000000)},
                {"lastLinesAdded", static_cast<int>(next() % 5000)},
                {"lastLinesRemoved", -static_cast<int>(next() % 5000)},
                {"lastTotalInputTokens", static_cast<long long>(next() % 10000000)},
                {"lastTotalOutputTokens", static_cast<long long>(next() % 1000000)},
                {"lastTotalCacheCreationInputTokens", static_cast<long long>(next() % 1000000)},
                {"lastTotalCacheReadInputTokens", static_cast<long long>(next() % 100000000)},
                {"lastTemperature", static_cast<double>(next() % 1000) * 1.25e-5},
                {"exampleFilesGeneratedAt", 1712345678901LL + static_cast<long long>(next() % 100000000)},
                {"lastSessionId", "5f1c2a7e-" + std::to_string(next() % 10000) + "-4c1b-9d2e-" + n},
            };
            projects.push_back("/home/użytkownik/projekty/projekt-" + n, std::move(project));
            size += 1200;
        }
    }
    hooks.push_back("PreToolUse", std::move(pre_tool_use));

    json::Object permissions;
    permissions.push_back("allow", std::move(allow));
    permissions.push_back("deny", std::move(deny));
    permissions.push_back("additionalDirectories", json::Array{"../wspólne", "~/dokumenty"});
    permissions.push_back("defaultMode", "acceptEdits");

    json::Object root;
    root.push_back("$schema", "https://json.schemastore.org/claude-code-settings.json");
    root.push_back("model", "opus");
    root.push_back("cleanupPeriodDays", 30);
    root.push_back("includeCoAuthoredBy", false);
    root.push_back("env", std::move(env));
    root.push_back("permissions", std::move(permissions));
    root.push_back("hooks", std::move(hooks));
    root.push_back("statusLine", json::Object{{"type", "command"}, {"command", "~/.claude/statusline.sh"},
                                              {"padding", 0}});
    root.push_back("projects", std::move(projects));
    root.push_back("feedbackSurveyState", json::Object{{"lastShownTime", 1.7123456789e12}});
    return json::to_pretty(json::Value(std::move(root))) + "\n";
}

struct PythonLoad {
    double ms;
    std::string interpreter;
};

// Python's json.load of `path`, `runs` times in one interpreter after one
// load to warm up: the median in milliseconds, and which Python ran.
PythonLoad python_json_load(const std::string& path, int runs) {
    const std::string script =
        "import json, sys, time\n"
        "path, runs = sys.argv[1], int(sys.argv[2])\n"
        "def load():\n"
        "    with open(path) as f:\n"
        "        json.load(f)\n"
        "load()\n"
        "times = []\n"
        "for _ in range(runs):\n"
        "    start = time.perf_counter()\n"
        "    load()\n"
        "    times.append((time.perf_counter() - start) * 1000)\n"
        "times.sort()\n"
        "print(times[len(times) // 2], sys.executable, sys.version.split()[0])\n";
    std::array<int, 2> pipe_fds{};
    if (::pipe(pipe_fds.data()) != 0) std::exit(1);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        const std::string run_count = std::to_string(runs);
        ::execlp("python3", "python3", "-c", script.c_str(), path.c_str(), run_count.c_str(), nullptr);
        std::perror("python3");
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
        std::fprintf(stderr, "python3 json.load failed\n");
        std::exit(1);
    }
    char* rest = nullptr;
    double ms = std::strtod(out.c_str(), &rest);
    std::string_view interpreter(rest);
    interpreter.remove_prefix(std::min(interpreter.size(), interpreter.find_first_not_of(' ')));
    interpreter = interpreter.substr(0, interpreter.find_last_not_of('\n') + 1);
    return PythonLoad{ms, std::string(interpreter)};
}

const char* locale_shown() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "(none)";
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    size_t megabytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 10;
    auto home = std::filesystem::temp_directory_path() / ("vantrel-settings-bench-" + std::to_string(getpid()));
    const std::string settings = (home / ".claude/settings.json").string();
    const std::string text = generate(megabytes * 1000 * 1000);
    write_file(settings, text);
    if (argc > 3) write_file(argv[3], text);
    write_file(home / ".config/vantrel/key", "vt_bench_0123456789abcdefghijklmnop");
    setenv("VANTREL_HOME", home.c_str(), 1);
    for (const char* name : {"VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"}) unsetenv(name);

    BenchShell shell;
    shell.call("status", "{}");  // warm the caches
    std::vector<double> status, load, parse;
    for (int i = 0; i < runs; ++i) {
        status.push_back(time_ms([&] { shell.call("status", "{}"); }));
        load.push_back(time_ms([&] {
            if (!load_json_doc(settings).ok()) std::exit(1);
        }));
        parse.push_back(time_ms([&] {
            if (!json::parse(text).ok()) std::exit(1);
        }));
    }
    const PythonLoad python_load = python_json_load(settings, runs);
    const double python = python_load.ms;
    std::filesystem::remove_all(home);

    const double s = median(status), l = median(load), p = median(parse);
    std::printf("status on a %.1f MB settings.json, medians of %d runs (locale %s)\n",
                static_cast<double>(text.size()) / 1e6, runs, locale_shown());
    std::printf("  python3 json.load    %8.1f ms  (%s)\n", python, python_load.interpreter.c_str());
    std::printf("  status               %8.1f ms  %5.2f x json.load (target <= 0.25)\n", s, s / python);
    std::printf("  load_json_doc        %8.1f ms  %5.2f x json.load\n", l, l / python);
    std::printf("  json::parse alone    %8.1f ms  %5.2f x json.load\n", p, p / python);
    return 0;
}
