// What switching Codex off and on again costs as the files grow, through
// the real dispatcher as the panel's switch runs it:
// - with a change journal of 100,000 records (about 29 MB), beside Python's
//   json.load plus json.dump(indent=2) of that journal in the same run, the
//   two taking turns (target: at most 1 x), and its peak memory beside the
//   journal's size (target: below 3 x);
// - with a 10 MB config.toml;
// and how often each operation opens the client files (target: one read of
// a file per operation, the backup copy aside).  Each switch pair runs in a
// child process of its own, whose peak memory the system reports.  Prints
// medians and ratios.
//
//   switch_bench [runs]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "config_toml.h"
#include "edit/atomic_file.h"
#include "edit/journal_format.h"
#include "support/open_counter.h"
#include "util/path.h"

using namespace vantrel;
using namespace vt_bench;

namespace {

// kKey is written as every new home's key file. kOtherKey is what the repair operation logs in
// with, so it differs from the stored key.
constexpr const char* kKey = "vt_bench_0123456789abcdefghijklmnop";
constexpr const char* kOtherKey = "vt_bench_other_0123456789abcdefghij";

void use_home(const std::filesystem::path& home) {
    // The last argument 1 replaces any value already set. The other location variables are removed
    // so that nothing from the caller's shell points the store or the client folders elsewhere.
    setenv("VANTREL_HOME", home.c_str(), 1);
    for (const char* name : {"VANTREL_STORE", "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"}) unsetenv(name);
}

std::filesystem::path new_home(const char* name) {
    // The process id in the name keeps homes of concurrent runs apart, and the name argument keeps
    // each home within one run apart.
    auto home = std::filesystem::temp_directory_path() /
                ("vantrel-bench-" + std::string(name) + "-" + std::to_string(getpid()));
    write_file(home / ".config/vantrel/key", kKey);
    return home;
}

std::string store_of(const std::filesystem::path& home) { return (home / ".config/vantrel").string(); }

std::string switch_args(const char* app, bool on) {
    // The app name is pasted in unescaped, so it must not hold quotes or backslashes. For example,
    // ("codex", false) gives {"app":"codex","on":false}.
    return std::string(R"({"app":")") + app + R"(","on":)" + (on ? "true" : "false") + "}";
}

// The child: Codex off, then on again, in the home given; prints its memory
// at rest and the milliseconds of each switch.
int run_pair(const char* home) {
    // Set before BenchShell is built, so the shell sees the child's home. rest is read before any
    // switch, as the baseline.
    use_home(home);
    BenchShell shell;
    const double rest = resident_mib();
    const double off = time_ms([&] { shell.call("switch", switch_args("codex", false)); });
    const double on = time_ms([&] { shell.call("switch", switch_args("codex", true)); });
    // Three numbers on one line, in the order that pair_in_child's sscanf expects.
    std::printf("%f %f %f\n", rest, off, on);
    return 0;
}

struct Pair {
    double ms = 0;
    double peak_mib = 0;
    double rest_mib = 0;
};

Pair pair_in_child(const std::filesystem::path& home) {
    // Runs this same executable with --pair, which main routes to run_pair. peak_mib is the
    // child's peak as reported by run_self.
    ChildRun run = run_self({"--pair", home.string()});
    Pair pair;
    double off = 0, on = 0;
    // Fewer than three parsed numbers ends the benchmark with the child's output. The pair's time
    // is off plus on.
    if (std::sscanf(run.out.c_str(), "%lf %lf %lf", &pair.rest_mib, &off, &on) != 3) fail("switch pair: " + run.out);
    pair.ms = off + on;
    pair.peak_mib = run.peak_mib;
    return pair;
}

// Records of other apps than Codex, of several kinds and shapes, about 290
// bytes each as the journal prints them.
void add_records(Log& log, const std::filesystem::path& home, size_t count) {
    const std::string settings = (home / ".claude/settings.json").string();
    const std::string editor = (home / ".config/Code/User/settings.json").string();
    for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // i % 10 chooses the shape. Out of 100,000 records, 10,000 each go to case 0, 1 and 2, and
        // 70,000 are string env records. None belong to Codex, so a Codex switch must carry all of
        // them through, which main checks afterwards.
        switch (i % 10) {
            case 0:
                log.changes.push_back({"editors", target::Json{editor, {"claude.environment", "E" + n}},
                                       json::Value(json::Object{{"url", "https://example.com/" + n}, {"on", true}}),
                                       json::Value(json::Object{{"url", "https://gateway/" + n}, {"n", 1.5}})});
                break;
            case 1:
                log.changes.push_back({"claude-code", target::JsonContainer{settings, {"hooks", "h" + n}}, std::nullopt,
                                       std::nullopt});
                break;
            case 2:
                log.changes.push_back({"claude-code", target::Json{settings, {"permissions", "allow" + n}},
                                       json::Value(json::Array{"Bash(ls " + n + ")", "Read(./src/**)"}),
                                       json::Value(json::Array{"Bash(ls " + n + ")"})});
                break;
            default:
                log.changes.push_back({"claude-code", target::Json{settings, {"env", "S" + n}},
                                       json::Value("był " + n), json::Value("value " + n)});
        }
    }
}

void print_opens() {
    const auto home = new_home("opens");
    use_home(home);
    const std::string config = (home / ".codex/config.toml").string();
    const std::string settings = (home / ".claude/settings.json").string();
    write_file(config, "model = \"gpt-5\"\nmodel_provider = \"openai\"\n");
    write_file(settings, "{\n  \"model\": \"opus\"\n}\n");
    const std::string store = store_of(home);
    // Counts the backup copies in the store whose file name matches the backup name of path.
    // Counting before and after an operation gives the copies that operation made.
    auto copies = [&](const std::string& path) {
        int n = 0;
        for (const BackupCopy& copy : backup_copies(store)) n += path_file_name(copy.path) == backup_file_name(path);
        return n;
    };

    BenchShell shell;
    struct Op {
        const char* name;
        const char* command;
        std::string args;
    };
    // All operations run in this order on one shell, so each starts from the state the previous
    // one left. For example, switching Codex off follows the on and the repair.
    const std::vector<Op> ops = {
        {"switch codex on", "switch", switch_args("codex", true)},
        {"status", "status", "{}"},
        {"repair (a new key)", "login_key", std::string(R"({"key":")") + kOtherKey + "\"}"},
        {"switch codex off", "switch", switch_args("codex", false)},
        {"switch claude-code on", "switch", switch_args("claude-code", true)},
        {"switch claude-code off", "switch", switch_args("claude-code", false)},
    };
    std::printf("opens of the client files per operation, and the backup copies made of them\n"
                "(target: opens <= 1 + copies: one read, and one open for each copy)\n");
    std::printf("  %-24s %20s %20s\n", "operation", "config.toml", "settings.json");
    for (const Op& op : ops) {
        const int config_copies = copies(config), settings_copies = copies(settings);
        // opens holds one count per path, in the order given: [0] is config.toml, [1] is
        // settings.json.
        std::vector<int> opens = vt_test::opens_during({config, settings}, [&] { shell.call(op.command, op.args); });
        const int config_copied = copies(config) - config_copies, settings_copied = copies(settings) - settings_copies;
        std::printf("  %-24s %8d open, %d copy %8d open, %d copy\n", op.name, opens[0], config_copied, opens[1],
                    settings_copied);
    }
    std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: exactly one argument after --pair, the home to use.
    if (argc == 3 && std::string(argv[1]) == "--pair") return run_pair(argv[2]);
    // Defaults to 3 runs.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    constexpr size_t kRecords = 100'000;

    // A home with Codex on and a journal of 100,000 records.
    const auto journal_home = new_home("journal");
    {
        // Codex is switched on once before the journal is padded, so the journal already holds
        // Codex's own records. The check after the runs expects exactly two of them.
        use_home(journal_home);
        write_file(journal_home / ".codex/config.toml", "model = \"gpt-5\"\nmodel_provider = \"openai\"\n");
        BenchShell shell;
        shell.call("switch", switch_args("codex", true));
        const std::string store = store_of(journal_home);
        Log log = load_journal(store).value();
        add_records(log, journal_home, kRecords);
        if (!save_journal(log, store).ok()) fail("cannot write the journal");
    }
    const std::string journal = journal_path(store_of(journal_home));
    const double journal_mb = static_cast<double>(std::filesystem::file_size(journal)) / 1e6;
    // journal_mb is in decimal megabytes for printing; journal_mib is in binary MiB to match
    // peak_mib. For example, 29,000,000 bytes is 29.0 MB and about 27.7 MiB.
    const double journal_mib = journal_mb * 1e6 / (1024.0 * 1024.0);

    std::vector<double> ours, python_ms, peaks, rests;
    {
        // Python writes its dump to path + ".python", so the journal is left as it was. That copy
        // goes when the home is removed.
        PythonTimer python("import json",
                           "with open(path) as f:\n"
                           "    d = json.load(f)\n"
                           "with open(path + '.python', 'w') as f:\n"
                           "    json.dump(d, f, indent=2)",
                           journal);
        for (int i = 0; i < runs; ++i) {
            Pair pair = pair_in_child(journal_home);
            ours.push_back(pair.ms);
            peaks.push_back(pair.peak_mib);
            rests.push_back(pair.rest_mib);
            // Python runs right after each switch pair, so the two take turns under the same
            // machine state.
            python_ms.push_back(python.run_ms());
        }
        std::printf("Codex off, then on, with a journal of %zu records (%.1f MB), medians of %d runs\n", kRecords,
                    journal_mb, runs);
        std::printf("  python3 json.load + json.dump(indent=2) %8.1f ms  (%s)\n", median(python_ms),
                    python.interpreter().c_str());
    }
    const size_t left = load_journal(store_of(journal_home)).value().changes.size();
    // Every off/on pair must return the journal to the same size. A pair that dropped or
    // duplicated records stops the benchmark here.
    if (left != kRecords + 2) fail("the journal holds " + std::to_string(left) + " records after the runs");
    std::printf("  switch pair                             %8.1f ms  %5.2f x python (target <= 1)\n", median(ours),
                median(ours) / median(python_ms));
    std::printf("  peak memory                             %8.1f MiB %5.2f x the journal (target < 3; %.1f MiB at rest)\n",
                median(peaks), median(peaks) / journal_mib, median(rests));
    std::filesystem::remove_all(journal_home);

    // A home with Codex on and a 10 MB config.toml.
    const auto config_home = new_home("config");
    const std::string config_text = generate_config_toml(10'000'000);
    {
        use_home(config_home);
        write_file(config_home / ".codex/config.toml", config_text);
        BenchShell shell;
        // Switched on once in the parent, so every child starts with Codex on. Its off-then-on
        // pair leaves Codex on for the next run.
        shell.call("switch", switch_args("codex", true));
    }
    // rests is not cleared and not printed for the config runs.
    ours.clear();
    peaks.clear();
    for (int i = 0; i < runs; ++i) {
        Pair pair = pair_in_child(config_home);
        ours.push_back(pair.ms);
        peaks.push_back(pair.peak_mib);
    }
    const double config_mb = static_cast<double>(config_text.size()) / 1e6;
    std::printf("Codex off, then on, with a %.1f MB config.toml, medians of %d runs\n", config_mb, runs);
    std::printf("  switch pair  %8.1f ms  (%.1f ms per MB)\n", median(ours), median(ours) / config_mb);
    std::printf("  peak memory  %8.1f MiB %5.2f x the file\n", median(peaks),
                median(peaks) * 1024.0 * 1024.0 / static_cast<double>(config_text.size()));
    std::filesystem::remove_all(config_home);

    // Runs last, in a home of its own.
    print_opens();
    return 0;
}
