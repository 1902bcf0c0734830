// Logging out leaves no copy of the gateway key in the store directory: not
// in a backup taken while a key was in a file, after a key rotation either,
// and not in a temporary file or a partial backup copy.  Backups of what the
// user had before any key was written stay as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "clients_fixture.h"
#include "edit/atomic_file.h"
#include "engine/account.h"
#include "engine/key_store.h"
#include "engine/logout.h"
#include "engine/repair.h"
#include "engine/switching.h"
#include "json/json.h"

using namespace vantrel;
using namespace vt_test;

namespace {

constexpr const char* kFirstKey = "vt_firstkey0123456789abcdef";
constexpr const char* kRotatedKey = "vt_rotatedkey23456789abcdef";

long long second_now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class LogoutTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        make_dirs(home + "/.codex");
        install_claude_desktop();
    }

    // Waits until the clock shows the next second, so that the next backup
    // gets a folder of its own.
    void next_second() {
        const long long now = second_now();
        ASSERT_TRUE(eventually([&] { return second_now() > now; }));
    }

    void switch_all_on() {
        for (AppId app : {codex_id(), claude_code_id(), claude_desktop_id()}) {
            auto on = switch_job(app, true);
            ASSERT_TRUE(on.ok()) << app.text() << ": " << on.error().message();
        }
    }

    std::vector<std::string> holding_a_key() const { return store_files_holding({kFirstKey, kRotatedKey}); }

    // The backup copies of `file`, oldest first.
    std::vector<BackupCopy> copies_of(const std::string& file) const {
        std::vector<BackupCopy> out;
        for (BackupCopy& c : backup_copies(store_dir()))
            if (std::filesystem::path(c.path).filename() == backup_file_name(file)) out.push_back(std::move(c));
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return out;
    }

    // The process id of a process that has ended.
    static pid_t ended_process() {
        pid_t pid = fork_child([] { return 0; });
        wait_child(pid);
        return pid;
    }
};

// A key entered, every app on, the key rotated and the repair run, each in a
// second of its own so that each leaves its own backups; then logout.
TEST_F(LogoutTest, NoFileOfTheStoreHoldsEitherKeyAfterARotation) {
    struct Case {
        const char* name;
        std::optional<std::string> config;  // Codex's config.toml before, if any
    } cases[] = {
        {"the user's config.toml", std::string(kUserCodexConfig)},
        {"a config.toml the system created", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(store_dir());
        std::filesystem::remove(codex_path());
        write_file(settings_path(), kPlainSettings, 0644);
        if (c.config) write_file(codex_path(), *c.config, 0644);
        const KeyStore store = key_store(paths());

        ASSERT_TRUE(save_login(store, kFirstKey, std::string("ann@example.com")).ok());
        switch_all_on();
        next_second();
        ASSERT_TRUE(save_login(store, kRotatedKey, std::string("ann@example.com")).ok());
        auto repairs = heal_client_configs();
        ASSERT_TRUE(repairs.ok()) << repairs.error().message();
        ASSERT_EQ(repairs->size(), 1u);
        next_second();
        // What killed writers would have left: a temporary file beside the
        // client file and in the store, a partial backup copy.
        write_file(home + "/.codex/config.tmp", std::string("x-vantrel-token = \"") + kRotatedKey + "\"\n");
        write_file(store_dir() + "/key.tmp", kRotatedKey);
        write_file(backup_folder(store_dir(), 1) + "/copy~" + std::to_string(ended_process()) + "~0", kFirstKey);
        ASSERT_FALSE(holding_a_key().empty());

        auto notes = log_out();
        ASSERT_TRUE(notes.ok()) << notes.error().message();
        EXPECT_EQ(notes->size(), 1u);  // the profile's removal, which only the user can do
        EXPECT_EQ(holding_a_key(), std::vector<std::string>{});
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(exists(store_dir() + "/key"));
        EXPECT_FALSE(exists(store_dir() + "/account.json"));

        // The client files are the user's again, and the backups taken before
        // the first key was written are exactly what the user had.
        EXPECT_EQ(read_file(settings_path()), kPlainSettings);
        const auto settings_copies = copies_of(settings_path());
        ASSERT_FALSE(settings_copies.empty());
        EXPECT_EQ(read_file(settings_copies.front().path), kPlainSettings);
        const auto config_copies = copies_of(codex_path());
        if (c.config) {
            EXPECT_EQ(read_file(codex_path()), *c.config);
            // Taken when switching on, at the rotation and at logout: the
            // first as it was, the others without the key but with all of
            // the user's own.
            ASSERT_EQ(config_copies.size(), 3u);
            EXPECT_EQ(read_file(config_copies[0].path), *c.config);
            for (size_t i = 1; i < config_copies.size(); ++i) {
                const std::string text = read_file(config_copies[i].path);
                EXPECT_NE(text.find("[profiles.fast]"), std::string::npos) << text;
                EXPECT_NE(text.find("x-vantrel-token = \"\""), std::string::npos) << text;
            }
        } else {
            // Copies that held nothing but the system's own values are gone.
            EXPECT_FALSE(exists(codex_path()));
            EXPECT_EQ(config_copies.size(), 0u);
        }
    }
}

// A backup copy cut short by a kill leaves a partial copy: the next switch
// that takes a backup removes it, and so does logout.
TEST_F(LogoutTest, APartialCopyOfAKilledBackupGoesWithTheNextSwitchAndWithLogout) {
    store_key(kFirstKey);
    write_file(codex_path(), kUserCodexConfig, 0644);
    // Too big for the file-size limit below, so that its backup is killed.
    write_file(settings_path(),
               json::to_pretty(json::Value(json::Object{{"model", "opus"}, {"notes", std::string(1 << 20, 'n')}}))
                   + "\n",
               0644);
    const std::string settings = read_file(settings_path());
    auto killed_switch = [&] {
        int status = wait_child(fork_child([&] {
            ::signal(SIGXFSZ, SIG_DFL);
            struct rlimit small {64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &small);
            (void)switch_job(claude_code_id(), true);
            return 0;
        }));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        ASSERT_EQ(leftovers().size(), 1u);
        EXPECT_NE(leftovers()[0].find(backup_file_name(settings_path()) + "~"), std::string::npos);
    };

    killed_switch();
    ASSERT_TRUE(switch_job(codex_id(), true).ok());  // backs up config.toml
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    killed_switch();
    auto notes = log_out();
    ASSERT_TRUE(notes.ok()) << notes.error().message();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(holding_a_key(), std::vector<std::string>{});
    EXPECT_EQ(read_file(settings_path()), settings);
    EXPECT_EQ(read_file(codex_path()), kUserCodexConfig);
}

}  // namespace
