// Many processes on one home at once, as the panel, a second command, the
// repair at start and a sign-in can meet: switches of every app on and off,
// status, the repair, logout and a pasted key, in random order, through the
// real tools, while the user's editor saves settings.json and config.toml
// now and then.  After each round, switching every app off must give back
// every client file as the hand edits alone would have left it: no record
// lost, no app left on, no hand edit lost, nothing of ours left behind.
//
// The rounds are fixed (seeded) for CI; VANTREL_SOAK_SECONDS=N runs rounds
// with fresh seeds for N seconds instead (scripts/soak-concurrency).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "clients/clients_fixture.h"
#include "edit/journal_format.h"
#include "json/json.h"
#include "support/test_support.h"

using namespace vt_test;

namespace {

constexpr const char* kKeys[] = {"vt_concurrent0123456789abcd", "vt_concurrentROTATED789abcd"};
constexpr const char* kApps[] = {"codex", "claude-code", "claude-desktop"};

// Where the model's value starts in `text`: after the first line that starts
// with `prefix`; npos when there is no such line.
size_t model_start(const std::string& text, const std::string& prefix) {
    if (text.starts_with(prefix)) return prefix.size();
    const size_t at = text.find("\n" + prefix);
    return at == std::string::npos ? at : at + 1 + prefix.size();
}

// The model's value in `text` (up to the next quotation mark).
std::string model_of(const std::string& text, const std::string& prefix) {
    const size_t start = model_start(text, prefix);
    if (start == std::string::npos) return "";
    return text.substr(start, text.find('"', start) - start);
}

// The text with the model's value replaced by `value`.
std::string with_model(const std::string& text, const std::string& prefix, const std::string& value) {
    const size_t start = model_start(text, prefix);
    const size_t end = start == std::string::npos ? start : text.find('"', start);
    if (end == std::string::npos) return text;
    return text.substr(0, start) + value + text.substr(end);
}

struct ClientFile {
    std::string path;
    std::string model_prefix;  // what comes before the model's value
    const char* original;
};

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mode == b.st_mode &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// How a hand edit went.
enum class Save {
    Done,
    // Another program saved between the editor's last look and its own save:
    // the editor's file stood in place for a moment before it was swapped
    // back, which no writer can guard against.  The round cannot be judged.
    Raced,
    Failed,
};

// The user's editor: reads the file, changes the model's value and saves
// through a file of its own.  So that the test never blames a lost change
// on the editor, it looks again right before it saves and starts over when
// the file changed; it swaps its file in, and when the one it replaced is
// still not the one it read, swaps it back.  `seen` is the model's value it
// found before its edit.
Save hand_edit(const ClientFile& file, const std::string& value, std::string& seen) {
    const std::string mine = file.path + "~editor";
    for (;;) {
        int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return Save::Failed;
        struct stat read_st;
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        ::fstat(fd, &read_st);
        ::close(fd);
        seen = model_of(text, file.model_prefix);

        write_file(mine, with_model(text, file.model_prefix, value), read_st.st_mode & 07777);
        struct stat own, now;
        if (::stat(mine.c_str(), &own) != 0) return Save::Failed;
        if (::stat(file.path.c_str(), &now) != 0 || !same_file(now, read_st)) {
            ::unlink(mine.c_str());
            continue;
        }
        if (::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, file.path.c_str(), RENAME_EXCHANGE) != 0) {
            // A file system that cannot swap: the plain save of most editors.
            return ::rename(mine.c_str(), file.path.c_str()) == 0 ? Save::Done : Save::Failed;
        }
        struct stat displaced;
        if (::stat(mine.c_str(), &displaced) == 0 && same_file(displaced, read_st)) {
            ::unlink(mine.c_str());
            return Save::Done;
        }
        if (::renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, file.path.c_str(), RENAME_EXCHANGE) != 0)
            return Save::Failed;
        struct stat back;
        if (::stat(mine.c_str(), &back) != 0 || back.st_ino != own.st_ino) return Save::Failed;
        ::unlink(mine.c_str());
        return Save::Raced;
    }
}

// What one round found wrong, by kind.
struct Findings {
    std::map<std::string, int> counts;
    std::vector<std::string> details;
    void add(const std::string& kind, const std::string& detail) {
        ++counts[kind];
        if (details.size() < 40) details.push_back(kind + ": " + detail);
    }
};

class ManyProcesses : public ::testing::Test {
protected:
    std::string home() const { return tmp / "home"; }
    std::string store() const { return home() + "/.config/vantrel"; }
    std::vector<ClientFile> client_files() const {
        return {{home() + "/.claude/settings.json", "  \"model\": \"", kPlainSettings},
                {home() + "/.codex/config.toml", "model = \"", kUserCodexConfig}};
    }

    Env env() const { return {{"VANTREL_HOME", home()}}; }

    void fresh_home() {
        std::filesystem::remove_all(home());
        for (const ClientFile& f : client_files()) write_file(f.path, f.original, 0644);
        make_dirs(home() + "/Applications/Claude.app");
        write_file(store() + "/key", kKeys[0], 0600);
    }

    // One random operation: the panel's commands through the dispatcher,
    // the repair through the engine tool.  Gives the error text of a failed
    // run, "" when it succeeded or failed as it may.
    std::string random_operation(std::mt19937& rng) {
        std::uniform_int_distribution<int> pick(0, 99);
        const int p = pick(rng);
        std::vector<std::string> args;
        std::string tool = VANTREL_COMMAND_TOOL;
        if (p < 60) {
            const char* app = kApps[static_cast<size_t>(pick(rng)) % 3];
            const bool on = pick(rng) % 2 == 0;
            args = {"switch", std::string("{\"app\":\"") + app + "\",\"on\":" + (on ? "true" : "false") + "}"};
        } else if (p < 70) {
            args = {"status"};
        } else if (p < 80) {
            tool = VANTREL_ENGINE_TOOL;
            args = {"heal"};
        } else if (p < 92) {
            args = {"login_key", std::string("{\"key\":\"") + kKeys[pick(rng) % 2] + "\"}"};
        } else {
            args = {"logout"};
        }
        vantrel::ProcessOutput out = run(tool, args, env());
        if (out.success()) return "";
        // Switching on while signed out is refused, as it should be.
        if (out.out == "ERR najpierw się zaloguj\n") return "";
        // A wait for another operation's turn may end (on the main thread
        // after two seconds) on a busy machine: a failure that says so.
        if (out.out.starts_with("ERR cannot lock ") && out.out.ends_with(": another operation is still under way\n")) {
            ++gave_up;
            return "";
        }
        // A change that found its file saved by the editor again on every
        // one of its runs (this editor saves every few milliseconds, and a
        // busy machine slows each run down) ends with a failure that says
        // so; the round's end still judges that nothing was lost.
        if (out.out.starts_with("ERR cannot replace ") &&
            out.out.ends_with(": changed by another program while it was being written\n")) {
            ++outrun;
            return "";
        }
        std::string text = args[0] + (args.size() > 1 ? " " + args[1] : "") + ": " + out.out + out.err;
        return text.empty() ? "(no output)" : text;
    }

    // Runs one round: `workers` processes at a time, each `ops` operations,
    // and the editor until they are done; then switches everything off and
    // compares.  False when the editor raced another save (Save::Raced): the
    // round cannot be judged.
    bool round(unsigned seed, int workers, int ops, Findings& found) {
        fresh_home();
        std::vector<ClientFile> files = client_files();
        std::map<std::string, std::string> last_model{{files[0].path, "opus"}, {files[1].path, "gpt-5"}};

        std::atomic<int> running{workers};
        std::atomic<bool> raced{false};
        std::mutex found_mutex;
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&, w] {
                std::mt19937 rng(seed * 131u + static_cast<unsigned>(w));
                for (int i = 0; i < ops; ++i) {
                    std::string failed = random_operation(rng);
                    if (!failed.empty()) {
                        std::lock_guard<std::mutex> l(found_mutex);
                        found.add("an operation failed", failed);
                    }
                }
                --running;
            });
        }
        std::thread editor([&] {
            std::mt19937 rng(seed * 7919u + 1u);
            int n = 0;
            while (running > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 30)(rng)));
                const ClientFile& f = files[static_cast<size_t>(n) % files.size()];
                const std::string value = "edit-" + std::to_string(++n);
                std::string seen;
                const Save saved = hand_edit(f, value, seen);
                // Only the editor changes the model: every other writer
                // must carry its last value over.
                if (seen != last_model[f.path]) {
                    std::lock_guard<std::mutex> l(found_mutex);
                    found.add("a hand edit was lost", f.path + ": " + seen + " instead of " + last_model[f.path]);
                }
                if (saved == Save::Raced) raced = true;
                if (saved == Save::Done) {
                    last_model[f.path] = value;
                } else if (saved == Save::Failed) {
                    std::lock_guard<std::mutex> l(found_mutex);
                    found.add("the editor could not save", f.path);
                }
            }
        });
        for (auto& t : threads) t.join();
        editor.join();

        vantrel::ProcessOutput off = run(VANTREL_ENGINE_TOOL, {"off-all"}, env());
        if (!off.success()) found.add("switching everything off failed", off.out + off.err);

        for (const ClientFile& f : files) {
            const std::string expected = with_model(f.original, f.model_prefix, last_model[f.path]);
            const std::string now = read_file(f.path);
            if (now != expected) {
                const bool ours = now.find("vantrel") != std::string::npos;
                const bool edit_kept = model_of(now, f.model_prefix) == last_model[f.path];
                found.add(ours ? "a value of ours stayed (a record was lost)"
                               : (!edit_kept ? "a hand edit was lost" : "a user's value was lost"),
                          f.path + ":\n" + now + "--- expected:\n" + expected);
            }
            if (file_mode(f.path) != 0644) found.add("the file's bits were not given back", f.path);
        }
        if (exists(store() + "/claude-desktop.mobileconfig")) found.add("the profile stayed", "");
        auto journal = vantrel::load_journal(store());
        if (!journal.ok()) found.add("the journal cannot be read", journal.error().message());
        else if (!journal->changes.empty())
            found.add("records stayed after switching everything off",
                      std::to_string(journal->changes.size()) + " records");

        vantrel::ProcessOutput status = run(VANTREL_COMMAND_TOOL, {"status"}, env());
        auto parsed = vantrel::json::parse(status.out);
        if (!status.success() || !parsed.ok()) {
            found.add("status failed", status.out + status.err);
        } else {
            for (const auto& row : parsed->as_object().find("apps")->as_array()) {
                const auto& r = row.as_object();
                if (r.find("state")->as_string() != "off")
                    found.add("an app is not off", r.find("id")->as_string() + ": " + r.find("state")->as_string());
            }
        }
        for (const auto& e : std::filesystem::recursive_directory_iterator(home())) {
            const std::string name = e.path().filename().string();
            if (e.path().extension() == ".tmp" || name.find('~') != std::string::npos)
                found.add("a temporary file was left", e.path().string());
        }
        return !raced;
    }

    TempDir tmp;
    std::atomic<int> gave_up{0};  // operations whose wait for the lock ended
    std::atomic<int> outrun{0};   // operations whose file the editor changed under every run
};

TEST_F(ManyProcesses, NoChangeIsLostWhateverRunsAtTheSameTime) {
    const char* soak = std::getenv("VANTREL_SOAK_SECONDS");
    const int soak_seconds = soak ? std::atoi(soak) : 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(soak_seconds);
    const unsigned first_seed = soak ? static_cast<unsigned>(std::random_device{}()) : 20250101u;

    Findings found;
    int rounds = 0, failed_rounds = 0, raced_rounds = 0;
    for (unsigned seed = first_seed;; ++seed) {
        // Four judged rounds in CI, or twelve in all when the editor keeps
        // racing (a round that cannot be judged is no failure of ours).
        if (soak ? std::chrono::steady_clock::now() >= end : rounds == 4 || rounds + raced_rounds == 12) break;
        Findings here;
        if (!round(seed, 6, 6, here)) {
            ++raced_rounds;
            continue;
        }
        ++rounds;
        if (!here.counts.empty()) {
            ++failed_rounds;
            for (const auto& [kind, count] : here.counts) found.counts[kind] += count;
            for (auto& d : here.details)
                if (found.details.size() < 40) found.details.push_back("seed " + std::to_string(seed) + ": " + d);
        }
    }
    std::ostringstream summary;
    summary << rounds << " rounds from seed " << first_seed << ", " << failed_rounds << " with findings ("
            << raced_rounds << " more not judged: the editor raced another save; " << gave_up
            << " operations gave up waiting for the lock, " << outrun
            << " on a file the editor changed under every run)";
    for (const auto& [kind, count] : found.counts) summary << "\n  " << kind << ": " << count;
    std::printf("%s\n", summary.str().c_str());
    EXPECT_GT(rounds, 0) << summary.str();
    EXPECT_EQ(failed_rounds, 0) << summary.str() << "\n" << [&] {
        std::string all;
        for (const auto& d : found.details) all += d + "\n";
        return all;
    }();
}

}  // namespace
