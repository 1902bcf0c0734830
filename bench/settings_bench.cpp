// What `status` costs when Claude Code's settings.json has grown to 10 MB,
// beside Python's `json.load` of the same file in the same run and locale
// (target: status at most 0.25 x json.load), the two taking turns.  `status`
// runs through the real dispatcher in a temporary home; the JSON reader alone
// (json::parse of the bytes already in memory) and the document load (read,
// check, parse) are timed as well.  Prints the medians and ratios.
//
//   settings_bench [runs] [megabytes] [copy of the generated file, to profile with]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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
    // The same seed gives the same file on every run, so the timings of different runs measure the
    // same text.
    unsigned seed = 20240611;
    // The shift drops the low eight bits of the generator, whose low bits repeat with short
    // periods modulo 2^32.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    // Picks an element by next() modulo the array's length, so each entry of kTools, kCommands or
    // kWords can come out.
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
    // `size` is only an estimate of the pretty-printed bytes. It counts a rule's length plus 12
    // for quotes, comma and indentation, a flat 360 per hook and 1200 per project. The file's true
    // size can differ from `bytes`, which is why main prints text.size().
    size_t size = 0;
    for (size_t i = 0; size < bytes; ++i) {
        const std::string n = std::to_string(i);
        std::string rule = std::string(pick(kTools)) + "(" + pick(kCommands) + " ./src/moduł_" + n + "/**)";
        size += rule.size() + 12;
        (next() % 5 ? allow : deny).emplace_back(std::move(rule));

        // Every eighth pass (i = 0, 8, 16, …) adds one PreToolUse matcher with a single command
        // hook.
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
        // Every twentieth pass (i = 0, 20, 40, …) adds a project whose key ends in n, so no two
        // project keys collide.
        if (i % 20 == 0) {
            json::Array history;
            for (int h = 0; h < 6; ++h) {
                std::string line;
                // Each history line holds 4 to 17 words, from 4 + next() % 14.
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
    // The hooks and the permission lists are attached only after the loop, once they are complete,
    // since push_back moves them in.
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
    // The pretty printer's output gets a closing line feed, as a file written by an editor has.
    return json::to_pretty(json::Value(std::move(root))) + "\n";
}

// The first non-empty of LC_ALL, LC_CTYPE and LANG, in that order, is the variable that sets the
// character locale. It is printed so that runs under different locales can be told apart.
const char* locale_shown() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "(none)";
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults: 9 runs and 10 megabytes. The megabytes are decimal, 10 × 1000 × 1000 bytes,
    // matching the text.size() / 1e6 printed below.
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    size_t megabytes = argc > 2 ? static_cast<size_t>(std::atoi(argv[2])) : 10;
    auto home = std::filesystem::temp_directory_path() / ("vantrel-settings-bench-" + std::to_string(getpid()));
    const std::string settings = (home / ".claude/settings.json").string();
    const std::string text = generate(megabytes * 1000 * 1000);
    write_file(settings, text);
    // An optional third argument writes the same generated text elsewhere, so it can be profiled
    // after the temporary home is removed.
    if (argc > 3) write_file(argv[3], text);
    write_file(home / ".config/vantrel/key", "vt_bench_0123456789abcdefghijklmnop");
    // These variables are cleared so the dispatched commands do not inherit them from the caller's
    // environment. Only VANTREL_HOME, set above, decides where they work.
    setenv("VANTREL_HOME", home.c_str(), 1);
    for (const char* name : {"VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"}) unsetenv(name);

    BenchShell shell;
    // This first call is left out of the timings.
    shell.call("status", "{}");  // warm the caches
    // The constructor already runs the Python statements once, so Python's first, colder run is
    // left out too.
    PythonTimer python("import json", "with open(path) as f:\n    json.load(f)", settings);
    std::vector<double> status, load, parse, python_load;
    // Each pass times all four in turn, so a slow stretch of the machine falls on each of them
    // rather than on one.
    for (int i = 0; i < runs; ++i) {
        status.push_back(time_ms([&] { shell.call("status", "{}"); }));
        load.push_back(time_ms([&] {
            if (!load_json_doc(settings).ok()) std::exit(1);
        }));
        parse.push_back(time_ms([&] {
            // This times only the reader, on bytes already in memory, with no file read and no
            // checks. It is the floor under load_json_doc.
            if (!json::parse(text).ok()) std::exit(1);
        }));
        python_load.push_back(python.run_ms());
    }
    std::filesystem::remove_all(home);

    // Each figure is a median, the middle value after sorting, and each ratio divides by Python's
    // median. For example, a 50 ms status beside a 250 ms json.load prints 0.20, within the 0.25
    // target.
    const double s = median(status), l = median(load), p = median(parse), python_ms = median(python_load);
    std::printf("status on a %.1f MB settings.json, medians of %d runs (locale %s)\n",
                static_cast<double>(text.size()) / 1e6, runs, locale_shown());
    std::printf("  python3 json.load    %8.1f ms  (%s)\n", python_ms, python.interpreter().c_str());
    std::printf("  status               %8.1f ms  %5.2f x json.load (target <= 0.25)\n", s, s / python_ms);
    std::printf("  load_json_doc        %8.1f ms  %5.2f x json.load\n", l, l / python_ms);
    std::printf("  json::parse alone    %8.1f ms  %5.2f x json.load\n", p, p / python_ms);
    return 0;
}
