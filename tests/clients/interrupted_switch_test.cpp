// Switching on and off, and the repair, cut short at every write: the
// process killed there, or the write failing.  A switch off afterwards gives
// back every file as it was, with no "changed by hand" note; a write that
// failed leaves no record of it, and nothing of ours stays behind: no
// temporary file, and after logout no file that holds the key.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "clients/claude_code/claude_code.h"
#include "clients/codex/codex.h"
#include "clients_fixture.h"
#include "edit/atomic_file.h"
#include "edit/journal_format.h"
#include "engine/logout.h"
#include "engine/repair.h"
#include "engine/switching.h"
#include "json/json.h"

using namespace vantrel;
using namespace vt_test;

namespace {

enum class Cut { Count, Kill, Fail };

// The fault hook's state: the steps seen, and where and how to cut.
struct Hook {
    int steps = 0;
    int cut_at = 0;
    Cut how = Cut::Count;
    std::map<std::string, int> opened;  // writes begun, per file
    std::string cut_path{};             // the file whose write was cut
    WriteStep cut_step = WriteStep::Open;
} g_hook;

Result<void> count_or_cut(WriteStep step, const std::string& path) {
    ++g_hook.steps;
    if (step == WriteStep::Open) ++g_hook.opened[path];
    if (g_hook.how == Cut::Count || g_hook.steps != g_hook.cut_at) return {};
    g_hook.cut_path = path;
    g_hook.cut_step = step;
    if (g_hook.how == Cut::Kill) ::kill(::getpid(), SIGKILL);
    return Error("injected write failure");
}

// The file a record names; "" for a note.
std::string file_of(const Change& change) {
    return std::visit(
        [](const auto& t) -> std::string {
            if constexpr (requires { t.file; }) return t.file;
            else return "";
        },
        change.target);
}

// The journal's records of `file`, as text.
std::string records_of(const std::string& store, const std::string& file) {
    auto log = load_journal(store);
    if (!log.ok()) return "unreadable: " + log.error().message();
    std::erase_if(log->changes, [&](const Change& c) { return !path_equal(file_of(c), file); });
    return journal_text(*log).value();
}

const char* const kOlderKey = "vt_oldkey0123456789abcdefgh";

const char* const kManualCodexConfig =
    "model_provider = \"mine\"\n"
    "\n"
    "[model_providers.mine]\n"
    "base_url = \"https://codex.vantrel.ai/v1\"  # by hand\n";

// Settings in the form the settings writer gives them, so that a rewrite
// that puts every value back gives the same bytes.
std::string user_settings() {
    return json::to_pretty(json::parse(R"({"model": "opus", "env": {"ANTHROPIC_API_KEY": "sk-old", "DEBUG": "1"},
                                          "apiKeyHelper": "my-helper"})")
                               .value()) +
           "\n";
}

class InterruptedSwitchTest : public ClientsTest {
protected:
    void TearDown() override {
        set_write_fault_for_testing(nullptr);
        ClientsTest::TearDown();
    }

    // Every regular file of the home with its bits: the client files and the
    // Claude Desktop profile, not the store's own files and not the
    // temporary files a cut write leaves beside its target.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(home)) {
            if (!e.is_regular_file()) continue;
            const std::string path = e.path().string();
            if (path.starts_with(store_dir() + "/") && e.path().filename() != "claude-desktop.mobileconfig") continue;
            if (e.path().extension() == ".tmp") continue;
            out[path.substr(home.size())] = std::to_string(file_mode(path)) + ":" + read_file(path);
        }
        return out;
    }

    void fresh_home() {
        std::filesystem::remove_all(home);
        make_dirs(home + "/.codex");
        store_key();
    }

    // The notes of a switch that must succeed.
    std::vector<std::string> must_switch(AppId app, bool on) {
        auto r = switch_job(app, on);
        EXPECT_TRUE(r.ok()) << app.text() << (on ? " on: " : " off: ") << r.error().message();
        return r.ok() ? r->notes : std::vector<std::string>{};
    }

    // Runs `op` with the hook armed; with Kill, in a child process that the
    // hook kills.  Gives whether the process was killed.
    bool run_cut(const std::function<void()>& op, int at, Cut how) {
        g_hook = Hook{0, at, how, {}};
        set_write_fault_for_testing(count_or_cut);
        bool killed = false;
        if (how == Cut::Kill) {
            int status = vt_test::wait_child(vt_test::fork_child([&] {
                op();
                return 0;
            }));
            killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        } else {
            op();
        }
        set_write_fault_for_testing(nullptr);
        return killed;
    }
};

struct Scenario {
    const char* name;
    std::function<void(InterruptedSwitchTest&)> files;   // the home as the user has it
    std::function<void(InterruptedSwitchTest&)> before;  // steps before the one that is cut
    std::function<void(InterruptedSwitchTest&)> cut;     // the step that is cut short
    std::vector<std::pair<AppId, bool>> after;           // the switches that must give everything back
};

void codex_user_file(InterruptedSwitchTest&, const std::string& path) { write_file(path, kUserCodexConfig, 0644); }

TEST_F(InterruptedSwitchTest, EveryWriteCutShortIsUndoneBySwitchingOff) {
    auto on = [](AppId app) { return [app](InterruptedSwitchTest&) { (void)switch_job(app, true); }; };
    auto off = [](AppId app) { return [app](InterruptedSwitchTest&) { (void)switch_job(app, false); }; };
    auto nothing = [](InterruptedSwitchTest&) {};
    auto codex_user = [this](InterruptedSwitchTest& t) { codex_user_file(t, codex_path()); };
    auto claude_user = [this](InterruptedSwitchTest&) { write_file(settings_path(), user_settings(), 0640); };
    auto desktop = [this](InterruptedSwitchTest&) { install_claude_desktop(); };
    auto both_user = [&](InterruptedSwitchTest& t) {
        codex_user(t);
        claude_user(t);
    };
    // Both apps switched on by an executable that is gone since, with a key
    // that has been renewed since: the repair rewrites both.
    auto stale = [this](InterruptedSwitchTest&) {
        Ctx c(paths(), "/gone/vantrel");
        ASSERT_TRUE(setup_claude_code(c.ctx).ok());
        ASSERT_TRUE(switch_codex_config_on(c.ctx, kOlderKey).ok());
        ASSERT_TRUE(save_journal(c.log, store_dir()).ok());
    };
    const Scenario scenarios[] = {
        {"codex on, no file", nothing, nothing, on(codex_id()), {{codex_id(), false}}},
        {"codex on, the user's file", codex_user, nothing, on(codex_id()), {{codex_id(), false}}},
        {"codex off", codex_user, on(codex_id()), off(codex_id()), {{codex_id(), false}}},
        {"codex manual, off", [this](InterruptedSwitchTest&) { write_file(codex_path(), kManualCodexConfig, 0644); },
         nothing, off(codex_id()), {{codex_id(), false}, {codex_id(), true}}},
        {"codex manual, back on", [this](InterruptedSwitchTest&) { write_file(codex_path(), kManualCodexConfig, 0644); },
         off(codex_id()), on(codex_id()), {{codex_id(), false}, {codex_id(), true}}},
        {"claude code on, no file", nothing, nothing, on(claude_code_id()), {{claude_code_id(), false}}},
        {"claude code on, the user's file", claude_user, nothing, on(claude_code_id()), {{claude_code_id(), false}}},
        {"claude code off", claude_user, on(claude_code_id()), off(claude_code_id()), {{claude_code_id(), false}}},
        {"claude desktop on", desktop, nothing, on(claude_desktop_id()), {{claude_desktop_id(), false}}},
        {"claude desktop off", desktop, on(claude_desktop_id()), off(claude_desktop_id()),
         {{claude_desktop_id(), false}}},
        {"repair", both_user, stale, [](InterruptedSwitchTest&) { (void)heal_client_configs(); },
         {{codex_id(), false}, {claude_code_id(), false}}},
    };

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        auto prepare = [&] {
            fresh_home();
            s.files(*this);
            auto original = files();
            s.before(*this);
            return original;
        };
        // A whole run: how many steps, and each file written once.
        prepare();
        run_cut([&] { s.cut(*this); }, 0, Cut::Count);
        const int steps = g_hook.steps;
        ASSERT_GT(steps, 0);
        for (const auto& [path, count] : g_hook.opened) {
            if (!path.ends_with("/changes.json")) {
                EXPECT_EQ(count, 1) << path;
            }
        }

        for (Cut how : {Cut::Kill, Cut::Fail}) {
            for (int at = 1; at <= steps; ++at) {
                SCOPED_TRACE((how == Cut::Kill ? "killed at step " : "failed at step ") + std::to_string(at));
                const auto original = prepare();
                const std::string journal_before = exists(journal_path()) ? read_file(journal_path()) : "";
                bool killed = run_cut([&] { s.cut(*this); }, at, how);
                if (how == Cut::Kill) {
                    EXPECT_TRUE(killed);
                }
                // A client write that failed before it replaced its file
                // leaves the journal's records of that file as they were.
                if (how == Cut::Fail && g_hook.cut_step != WriteStep::Renamed &&
                    !g_hook.cut_path.ends_with("/changes.json")) {
                    const std::string before_store = tmp / "journal-before";
                    std::filesystem::remove_all(before_store);
                    if (!journal_before.empty()) write_file(before_store + "/changes.json", journal_before);
                    EXPECT_EQ(records_of(store_dir(), g_hook.cut_path), records_of(before_store, g_hook.cut_path))
                        << g_hook.cut_path;
                }
                for (const auto& [app, switch_on] : s.after) {
                    for (const std::string& note : must_switch(app, switch_on)) {
                        EXPECT_EQ(note.find("zmienione ręcznie"), std::string::npos) << note;
                    }
                }
                EXPECT_EQ(files(), original);
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
                auto out = log_out();
                ASSERT_TRUE(out.ok()) << out.error().message();
                EXPECT_EQ(store_files_holding({kTestKey, kOlderKey}), std::vector<std::string>{});
                EXPECT_EQ(leftovers(), std::vector<std::string>{});
            }
        }
    }
}

// The store's backup folder is a regular file: whatever a switch on does
// then (a new config.toml needs no backup; the user's settings.json does,
// and fails), switching off after the cause is gone gives everything back.
TEST_F(InterruptedSwitchTest, ABackupFolderThatIsAFileLeavesNothingBehind) {
    fresh_home();
    write_file(settings_path(), user_settings(), 0644);
    const auto original = files();
    write_file(store_dir() + "/backups", "not a folder");
    (void)switch_job(codex_id(), true);
    EXPECT_FALSE(switch_job(claude_code_id(), true).ok());
    std::filesystem::remove(store_dir() + "/backups");
    for (AppId app : {codex_id(), claude_code_id()}) EXPECT_TRUE(must_switch(app, false).empty());
    EXPECT_EQ(files(), original);
}

}  // namespace
