// Switching each app on and off again in a temporary home: every value comes
// back, hand edits are left alone and reported, and the journal is saved only
// after success.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>

#include "clients_fixture.h"
#include "edit/atomic_file.h"
#include "edit/journal.h"
#include "edit/journal_format.h"
#include "json/json.h"
#include "engine/repair.h"
#include "engine/switching.h"
#include "support/open_counter.h"
#include "util/path.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class SwitchTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        make_dirs(home + "/.codex");
    }
    // The SwitchResult, or a failed expectation.
    SwitchResult run(AppId app, bool on) {
        auto result = switch_job(app, on);
        EXPECT_TRUE(result.ok()) << app.text() << (on ? " on: " : " off: ") << result.error().message();
        return result.ok() ? std::move(result).value() : SwitchResult{};
    }
    std::string error_of(AppId app, bool on) {
        auto result = switch_job(app, on);
        return result.ok() ? "(no error)" : result.error().message();
    }
    AppState state_of(const SwitchResult& r, AppId app) { return row_of(r.status, app).state; }
    std::optional<std::string> content(const std::string& path) {
        return exists(path) ? std::optional(read_file(path)) : std::nullopt;
    }
    std::string journal() { return read_file(journal_path()); }
    static constexpr const char* kEmptyJournal = "{\n  \"changes\": []\n}";
};

const char* kUserSettings =
    "{\n"
    "  \"model\": \"opus\",\n"
    "  \"env\": {\n"
    "    \"ANTHROPIC_API_KEY\": \"sk-ant-old\",\n"
    "    \"DEBUG\": \"1\",\n"
    "    \"ANTHROPIC_AUTH_TOKEN\": \"tok\"\n"
    "  },\n"
    "  \"permissions\": {\"allow\": [\"Bash(ls)\"]},\n"
    "  \"n\": 1.5\n"
    "}\n";

// Each app switched on and off again gives every file back.
TEST_F(SwitchTest, OnThenOffPutsEverythingBack) {
    struct Case {
        const char* name;
        AppId app;
        std::string file;                // the client file
        std::optional<std::string> before;
        AppState on_state;
    } cases[] = {
        {"codex fresh", codex_id(), codex_path(), std::nullopt, AppState::On},
        {"codex with comments", codex_id(), codex_path(), kUserCodexConfig, AppState::On},
        {"codex without top-level keys", codex_id(), codex_path(), "# my profiles\n[profiles.a]\nmodel = \"o3\"\n",
         AppState::On},
        {"claude code fresh", claude_code_id(), settings_path(), std::nullopt, AppState::On},
        {"claude code with keys", claude_code_id(), settings_path(), kUserSettings, AppState::On},
        {"claude desktop", claude_desktop_id(), store_dir() + "/claude-desktop.mobileconfig", std::nullopt,
         AppState::Pending},
    };
    store_key();
    install_claude_desktop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(c.file);
        if (c.before) write_file(c.file, *c.before, 0644);

        SwitchResult on = run(c.app, true);
        EXPECT_EQ(state_of(on, c.app), c.on_state);
        EXPECT_TRUE(exists(c.file));
        EXPECT_EQ(on.restart, std::nullopt);
        if (c.app == codex_id()) {
            EXPECT_EQ(file_mode(c.file), 0600u);  // it holds the key
        }

        SwitchResult off = run(c.app, false);
        EXPECT_NE(state_of(off, c.app), c.on_state);
        EXPECT_EQ(journal(), kEmptyJournal);
        if (!c.before) {
            EXPECT_FALSE(exists(c.file));
        } else if (c.app == claude_code_id()) {
            // The settings file is rewritten from its values.
            EXPECT_EQ(json::parse(read_file(c.file)).value(), json::parse(*c.before).value());
            EXPECT_EQ(file_mode(c.file), 0644u);
        } else {
            EXPECT_EQ(read_file(c.file), *c.before);
            // Readable by its owner only while it held the key; its own bits
            // once the key is gone.
            EXPECT_EQ(file_mode(c.file), 0644u);
        }
    }
}

// An editor's save of the file to be written, made once right before the
// write's rename.
struct EditorSave {
    std::string path;
    std::string from, to;  // the text the editor changes
    int saves = 0;
} g_editor;

Result<void> save_by_hand(WriteStep step, const std::string& path) {
    if (step != WriteStep::Rename || path != g_editor.path || g_editor.saves > 0) return {};
    ++g_editor.saves;
    std::string text = read_file(path);
    const size_t at = text.find(g_editor.from);
    if (at == std::string::npos) return Error("the editor found nothing to edit");
    text.replace(at, g_editor.from.size(), g_editor.to);
    write_file(path + ".swp", text, file_mode(path));
    if (::rename((path + ".swp").c_str(), path.c_str()) != 0) return Error::last_os();
    return {};
}

// An editor's save that lands between a switch's read of a file and its
// write is kept: the switch finds the file changed right before its rename
// and makes its change again on what the user saved.  Switching off then
// gives back the file with the hand edit alone.
TEST_F(SwitchTest, AHandEditBetweenReadAndWriteIsKept) {
    const std::string settings = json::to_pretty(json::parse(kUserSettings).value()) + "\n";
    struct Case {
        const char* name;
        AppId app;
        std::string file, original;
        bool on;  // the switch the editor meets
        std::string from, to;
    } cases[] = {
        {"claude code on", claude_code_id(), settings_path(), settings, true, "\"opus\"", "\"sonnet\""},
        {"claude code off", claude_code_id(), settings_path(), settings, false, "\"opus\"", "\"sonnet\""},
        {"codex on", codex_id(), codex_path(), kUserCodexConfig, true, "\"gpt-5\"", "\"gpt-5-codex\""},
        {"codex off", codex_id(), codex_path(), kUserCodexConfig, false, "\"gpt-5\"", "\"gpt-5-codex\""},
    };
    store_key();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.file, c.original, 0644);
        if (!c.on) run(c.app, true);
        g_editor = EditorSave{c.file, c.from, c.to};
        set_write_fault_for_testing(save_by_hand);
        auto result = switch_job(c.app, c.on);
        set_write_fault_for_testing(nullptr);  // before any assertion can leave it armed
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(g_editor.saves, 1);
        EXPECT_NE(read_file(c.file).find(c.to), std::string::npos) << read_file(c.file);
        EXPECT_EQ(state_of(*result, c.app), c.on ? AppState::On : AppState::Off);
        if (c.on) {
            EXPECT_TRUE(run(c.app, false).notes.empty());
        }
        std::string edited = c.original;
        edited.replace(edited.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(read_file(c.file), edited);
        EXPECT_EQ(file_mode(c.file), 0644u);
        EXPECT_EQ(journal(), kEmptyJournal);
    }
}

TEST_F(SwitchTest, CodexOnAnswerAndJournal) {
    store_key();
    SwitchResult r = run(codex_id(), true);
    const std::string json = vantrel::json::to_compact(to_json(r));
    EXPECT_EQ(json.rfind(R"({"status":{"logged_in":true,"account":null,"apps":[{"id":"codex")", 0), 0u) << json;
    EXPECT_NE(json.find(R"({"id":"codex","name":"Codex","covers":["CLI","aplikacja Codex"],"state":"on","detail":"dostawca vantrel")"),
              std::string::npos);
    EXPECT_TRUE(json.ends_with(R"(}]},"notes":[],"restart":null})")) << json;

    EXPECT_EQ(read_file(codex_path()),
              "model_provider = \"vantrel\"\n"
              "\n"
              "[model_providers.vantrel]\n"
              "name = \"vantrel\"\n"
              "base_url = \"https://codex.vantrel.ai\"\n"
              "wire_api = \"responses\"\n"
              "requires_openai_auth = true\n"
              "supports_websockets = false\n"
              "http_headers = { x-vantrel-token = \"vt_testkey0123456789abcdef\" }\n");
    EXPECT_EQ(file_mode(codex_path()), 0600u);
    // The key never reaches the journal.
    const std::string text = journal();
    EXPECT_EQ(text.find(kTestKey), std::string::npos);
    auto log = load_journal(store_dir());
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->changes.size(), 3u);
    EXPECT_EQ(log->changes[0].client, "codex-provider");
    EXPECT_TRUE(std::holds_alternative<target::File>(log->changes[0].target));
    EXPECT_EQ(std::get<target::Toml>(log->changes[1].target).path,
              (std::vector<std::string>{"model_providers", "vantrel"}));
    EXPECT_FALSE(log->changes[1].previous);
    EXPECT_EQ(log->changes[1].applied->as_string().substr(0, 7), "sha256:");
    EXPECT_EQ(log->changes[2].client, "codex-app");
    EXPECT_EQ(log->changes[2].applied, json::Value("vantrel"));
}

TEST_F(SwitchTest, ValuesChangedByHandAreLeftAndReported) {
    store_key();
    write_file(codex_path(), kUserCodexConfig);
    write_file(settings_path(), kUserSettings);
    run(codex_id(), true);
    run(claude_code_id(), true);

    // The user points Codex back at their provider and edits one setting.
    std::string config = read_file(codex_path());
    config.replace(config.find("model_provider = \"vantrel\""), 26, "model_provider = \"local\"");
    write_file(codex_path(), config);
    std::string settings = read_file(settings_path());
    settings.replace(settings.find("https://claude.vantrel.ai"), 25, "https://my.proxy");
    write_file(settings_path(), settings);

    SwitchResult codex = run(codex_id(), false);
    EXPECT_EQ(codex.notes, (std::vector<std::string>{codex_path() + " › model_provider: zmienione ręcznie, zostawione"}));
    std::string expected = kUserCodexConfig;
    expected.replace(expected.find("model_provider = \"openai\""), 25, "model_provider = \"local\"");
    EXPECT_EQ(read_file(codex_path()), expected);

    SwitchResult claude = run(claude_code_id(), false);
    EXPECT_EQ(claude.notes,
              (std::vector<std::string>{settings_path() + " › env.ANTHROPIC_BASE_URL: zmienione ręcznie, zostawione"}));
    auto back = json::parse(read_file(settings_path())).value();
    auto want = json::parse(kUserSettings).value();
    want.as_object().find("env")->as_object().set("ANTHROPIC_BASE_URL", "https://my.proxy");
    EXPECT_EQ(back, want);
    EXPECT_EQ(journal(), kEmptyJournal);
}

TEST_F(SwitchTest, SwitchingOnNeedsAKeyButTheJournalIsReadFirst) {
    EXPECT_EQ(error_of(claude_code_id(), true), "najpierw się zaloguj");
    EXPECT_FALSE(exists(settings_path()));
    EXPECT_FALSE(exists(journal_path()));
    // Switching off needs no key.
    SwitchResult off = run(claude_code_id(), false);
    EXPECT_TRUE(off.notes.empty());
    EXPECT_FALSE(exists(store_dir()));  // nothing to save: nothing created

    // A key that cannot be read fails the switch with the reading error.
    write_file(store_dir() + "/key", "vt_\xff");
    EXPECT_EQ(error_of(codex_id(), true), "cannot read the key file: stream did not contain valid UTF-8");
    EXPECT_FALSE(exists(codex_path()));

    write_file(journal_path(), "{}");
    EXPECT_TRUE(error_of(codex_id(), true).starts_with("changes.json is corrupt: ")) << error_of(codex_id(), true);
}

TEST_F(SwitchTest, AFailedStepLeavesTheJournalUnsaved) {
    store_key();
    write_file(settings_path(), R"({"model": "opus", "env": "A=1"})");
    EXPECT_EQ(error_of(claude_code_id(), true), settings_path() + ": env is not an object");
    EXPECT_FALSE(exists(journal_path()));
    EXPECT_EQ(read_file(settings_path()), R"({"model": "opus", "env": "A=1"})");
}

// A write that fails (here its temporary file cannot be made) after the
// records were written ahead takes them back: the journal holds nothing of
// a change that never happened, and the app stays off.
TEST_F(SwitchTest, AFailedWriteLeavesNoRecordOfIt) {
    store_key();
    write_file(codex_path(), kUserCodexConfig, 0644);
    write_file(settings_path(), kPlainSettings, 0644);
    ASSERT_TRUE(switch_job(codex_id(), true).ok());
    const std::string journal_before = journal();
    for (const auto& [app, file] : {std::pair{claude_code_id(), settings_path()}, std::pair{codex_id(), codex_path()}}) {
        SCOPED_TRACE(app.text());
        const std::string before = read_file(file);
        const std::string in_the_way = temporary_path(file);
        make_dirs(in_the_way);
        const bool on = app == claude_code_id();
        EXPECT_TRUE(error_of(app, on).starts_with("cannot write " + in_the_way + ": ")) << error_of(app, on);
        std::filesystem::remove(in_the_way);
        EXPECT_EQ(read_file(file), before);
        EXPECT_EQ(journal(), journal_before);
    }
    EXPECT_TRUE(run(codex_id(), false).notes.empty());
    EXPECT_EQ(read_file(codex_path()), kUserCodexConfig);
    EXPECT_EQ(read_file(settings_path()), kPlainSettings);
}

TEST_F(SwitchTest, CodexManualIsLeftInForceAndTakenOutOfForceWhenSwitchedOff) {
    store_key();
    host.set(HostKind::MacOS);
    app_running_for(1000);
    const std::string manual =
        "model_provider = \"mine\"\n"
        "\n"
        "[model_providers.mine]\n"
        "base_url = \"http://codex.vantrel.ai/v1\"  # by hand\n";
    write_file(codex_path(), manual);

    SwitchResult on = run(codex_id(), true);
    EXPECT_EQ(state_of(on, codex_id()), AppState::Manual);
    EXPECT_TRUE(on.notes.empty());
    EXPECT_EQ(on.restart, "Codex");
    EXPECT_TRUE(json::to_compact(to_json(on)).ends_with(R"(}]},"notes":[],"restart":"Codex"})"));
    EXPECT_EQ(read_file(codex_path()), manual);

    SwitchResult off = run(codex_id(), false);
    EXPECT_EQ(state_of(off, codex_id()), AppState::Off);
    EXPECT_EQ(off.restart, "Codex");
    EXPECT_EQ(read_file(codex_path()).find("model_provider ="), std::string::npos);
    EXPECT_NE(journal().find("\"client\": \"codex-manual-off\""), std::string::npos);

    SwitchResult again = run(codex_id(), true);
    EXPECT_EQ(state_of(again, codex_id()), AppState::Manual);
    EXPECT_EQ(read_file(codex_path()).find("vantrel]"), std::string::npos);  // no table of ours
    EXPECT_NE(read_file(codex_path()).find("model_provider = \"mine\""), std::string::npos);
    EXPECT_EQ(journal(), kEmptyJournal);
}

TEST_F(SwitchTest, SecondCodexSwitchOnWritesNothing) {
    store_key();
    write_file(codex_path(), kUserCodexConfig);
    run(codex_id(), true);
    struct stat before;
    ASSERT_EQ(::stat(codex_path().c_str(), &before), 0);
    std::filesystem::remove_all(store_dir() + "/backups");
    std::filesystem::remove(journal_path());
    run(codex_id(), true);
    struct stat after;
    ASSERT_EQ(::stat(codex_path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(exists(store_dir() + "/backups"));
    EXPECT_FALSE(exists(journal_path()));  // nothing recorded: the journal removed above is not written
}

TEST_F(SwitchTest, ClaudeDesktopNotesAndRestart) {
    store_key();
    SwitchResult missing = run(claude_desktop_id(), true);
    EXPECT_TRUE(missing.notes.empty());
    EXPECT_EQ(state_of(missing, claude_desktop_id()), AppState::NotInstalled);

    install_claude_desktop();
    host.set(HostKind::MacOS);
    app_running_for(1000);
    SwitchResult on = run(claude_desktop_id(), true);
    ASSERT_EQ(on.notes.size(), 1u);
    EXPECT_TRUE(on.notes[0].starts_with("Claude Desktop: zatwierdź profil w Ustawieniach")) << on.notes[0];
    EXPECT_EQ(state_of(on, claude_desktop_id()), AppState::Pending);
    EXPECT_EQ(on.restart, std::nullopt);  // pending: not in force yet

    SwitchResult off = run(claude_desktop_id(), false);
    ASSERT_EQ(off.notes.size(), 1u);
    EXPECT_TRUE(off.notes[0].starts_with("Usuń profil „vantrel: Claude Desktop”")) << off.notes[0];
    EXPECT_EQ(off.restart, "Claude Desktop");
    EXPECT_FALSE(exists(store_dir() + "/claude-desktop.mobileconfig"));
}

TEST_F(SwitchTest, ClaudeCodeWarningsReachTheNotesButNeverARestart) {
    env.unset("VANTREL_HOME").set("HOME", home).set("VANTREL_STORE", "file").set("ANTHROPIC_API_KEY", "sk");
    host.set(HostKind::MacOS);
    app_running_for(1000);
    store_key();
    SwitchResult on = run(claude_code_id(), true);
    EXPECT_EQ(on.notes, (std::vector<std::string>{"ANTHROPIC_API_KEY jest ustawione w tej powłoce i wygra z "
                                                  "ustawieniami Claude Code; usuń je z profilu powłoki"}));
    EXPECT_EQ(on.restart, std::nullopt);
    EXPECT_EQ(osascript.calls(), "");
}

// After a lost journal and a renewed key, the repair rewrites the system's
// own entry: switching off still takes the entry and its key out of the
// file and Codex off the gateway.
TEST_F(SwitchTest, AfterALostJournalSwitchingOffStillTakesTheKeyOut) {
    write_file(codex_path(), kUserCodexConfig);
    store_key("vt_oldkey0123456789abcdefgh");
    run(codex_id(), true);
    std::filesystem::remove(journal_path());
    store_key();
    ASSERT_TRUE(heal_client_configs().ok());
    auto log = load_journal(store_dir());
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->changes.size(), 1u);
    EXPECT_FALSE(log->changes[0].previous);  // the system's own entry is nothing of the user's

    SwitchResult off = run(codex_id(), false);
    EXPECT_EQ(state_of(off, codex_id()), AppState::Off);
    EXPECT_TRUE(off.notes.empty());
    const std::string text = read_file(codex_path());
    EXPECT_EQ(text.find("vt_"), std::string::npos) << text;
    EXPECT_EQ(text.find("vantrel"), std::string::npos) << text;
    EXPECT_EQ(journal(), kEmptyJournal);
}

// Two gateway entries of the user's: taken out of force, the other picked by
// hand, taken out of force again; switching on brings back the latest choice.
TEST_F(SwitchTest, TheUsersLatestManualChoiceComesBack) {
    store_key();
    write_file(codex_path(),
               "model_provider = \"one\"\n"
               "\n"
               "[model_providers.one]\n"
               "base_url = \"https://codex.vantrel.ai/v1\"\n"
               "\n"
               "[model_providers.two]\n"
               "base_url = \"https://codex.vantrel.ai/v2\"\n");
    run(codex_id(), false);
    write_file(codex_path(), "model_provider = \"two\"\n" + read_file(codex_path()));
    EXPECT_TRUE(run(codex_id(), false).notes.empty());
    SwitchResult on = run(codex_id(), true);
    EXPECT_EQ(state_of(on, codex_id()), AppState::Manual);
    EXPECT_TRUE(read_file(codex_path()).starts_with("model_provider = \"two\"\n")) << read_file(codex_path());
    EXPECT_EQ(read_file(codex_path()).find("model_provider = \"one\""), std::string::npos);
}

// The journal's lock: nothing is created when nothing is saved, a lock file
// that cannot be locked stops no switch, and the lock is free while an
// outside tool runs.
TEST_F(SwitchTest, TheJournalLockIsMadeOnlyToSaveAndNeverHeldAroundATool) {
    EXPECT_EQ(error_of(codex_id(), true), "najpierw się zaloguj");
    EXPECT_FALSE(exists(store_dir()));

    store_key();
    make_dirs(store_dir() + "/changes.lock");
    run(claude_code_id(), true);
    EXPECT_NE(journal(), kEmptyJournal);
    run(claude_code_id(), false);
    EXPECT_EQ(journal(), kEmptyJournal);
    std::filesystem::remove(store_dir() + "/changes.lock");

    // The running check sees whether it could take the lock itself.
    ToolPaths t = tool_paths();
    t.osascript = FakeTool(tools, "osascript-lock",
                           "if flock -n '" + store_dir() + "/changes.lock' true; then echo free; else echo held; "
                           "fi >> '" + tools + "/lock.log'\necho false")
                      .path();
    tool_guard.set(t);
    host.set(HostKind::MacOS);
    run(codex_id(), true);
    run(codex_id(), false);
    EXPECT_EQ(read_file(tools + "/lock.log"), "free\nfree\n");
}

TEST_F(SwitchTest, AJournalUnderARegularFileReadsAsUnreadable) {
    store_key();
    std::filesystem::remove_all(home + "/.config");
    write_file(home + "/.config", "not a folder");
    EXPECT_EQ(error_of(claude_code_id(), false), "cannot read changes.json: Not a directory (os error 20)");
}

// A foreign record of a JSON setting without a file name is reported as
// skipped; nothing is written, in the working directory least of all.
TEST_F(SwitchTest, AForeignRecordWithoutAFileIsSkipped) {
    Log foreign;
    record_change(foreign, "claude-code", target::Json{"", {"env", "X"}}, std::nullopt, std::nullopt);
    record_change(foreign, "editors", target::JsonContainer{"", {"env"}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(save_journal(foreign, store_dir()).ok());
    TempDir cwd;
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    SwitchResult off = run(claude_code_id(), false);
    ASSERT_EQ(::chdir(before), 0);
    EXPECT_EQ(off.notes, (std::vector<std::string>{" › env.X: zmienione ręcznie, zostawione"}));
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
    EXPECT_EQ(journal(), kEmptyJournal);
}

// Every operation reads each client file once at the most, the status after
// a switch included, and opens it once more for each backup copy it makes;
// the journal is read once, when the operation begins.
TEST_F(SwitchTest, EachOperationReadsEachFileOnce) {
    const std::string codex = codex_path(), settings = settings_path(), changes = journal_path();
    write_file(codex, kUserCodexConfig, 0644);
    write_file(settings, kPlainSettings);
    make_dirs(store_dir());
    store_key();
    auto copies_of = [&](const std::string& path) {
        int n = 0;
        for (const BackupCopy& copy : backup_copies(store_dir()))
            n += path_file_name(copy.path) == backup_file_name(path);
        return n;
    };
    struct Step {
        const char* name;
        std::function<void()> run;
        std::function<void()> before = [] {};  // not counted
    };
    const std::vector<Step> steps = {
        {"codex on", [&] { run(codex_id(), true); }},
        {"status", [&] {
             auto session = open_session();
             ASSERT_TRUE(session.ok());
             (void)collect_status(session->ctx(), key_store(session->ctx().paths));
         }},
        {"repair of codex with a new key",
         [&] {
             auto made = heal_client_configs();
             ASSERT_TRUE(made.ok());
             EXPECT_EQ(made->size(), 1u);
         },
         [&] { store_key("vt_testkey_renewed_0123456789"); }},
        {"codex off", [&] { run(codex_id(), false); }},
        {"claude code on", [&] { run(claude_code_id(), true); }},
        {"claude code off", [&] { run(claude_code_id(), false); }},
        {"repair of a key command that names a program gone",
         [&] {
             auto made = heal_client_configs();
             ASSERT_TRUE(made.ok());
             EXPECT_EQ(made->size(), 1u);
         },
         [&] { write_file(settings, "{\"apiKeyHelper\": \"\\\"/gone/vantrel\\\" token --for claude\"}\n"); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.before();
        const int codex_copies = copies_of(codex), settings_copies = copies_of(settings);
        const std::vector<int> opens = opens_during({codex, settings, changes}, step.run);
        EXPECT_LE(opens[0], 1 + copies_of(codex) - codex_copies);
        EXPECT_LE(opens[1], 1 + copies_of(settings) - settings_copies);
        EXPECT_LE(opens[2], 1);
    }
    EXPECT_EQ(read_file(codex), kUserCodexConfig);
}

}  // namespace
