// The commands answered on the main thread: status, logout, login_key
// and autostart, in a temporary home against the real engine.
#include <gtest/gtest.h>

#include "commands/sync_commands.h"
#include "commands_fixture.h"
#include "engine/account.h"
#include "engine/key_store.h"
#include "engine/locations.h"

using namespace vantrel;
using namespace vantrel::app;
using vt_test::answers;
using vt_test::fails_with;

namespace {

const std::string kKey = "vt_cmd0123456789abcdefXYZ";
const char* const kEmptyJournal = "{\n  \"changes\": []\n}";
const char* const kBadKeyText = "to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)";
const std::string kFreshStatusApps =
    R"j("apps":[{"id":"codex","name":"Codex","covers":["CLI","aplikacja Codex"],"state":"not_installed","detail":"nie znaleziono","after_switch":"zamknij i otwórz aplikację Codex; CLI od razu"},)j"
    R"j({"id":"claude-code","name":"Claude Code","covers":["terminal (CLI)"],"state":"off","detail":"Claude Code: brak ustawień","after_switch":"nowa sesja Claude Code w terminalu"},)j"
    R"j({"id":"claude-desktop","name":"Claude Desktop","covers":["czat","Cowork","Code"],"state":"not_installed","detail":"Claude Desktop: nie znaleziono","after_switch":"zamknij Claude Desktop (Cmd-Q) i otwórz ponownie"}]})j";

class SyncCommands : public vt_test::CommandsTest {
protected:
    // The command ran on this thread, before dispatch_command returned.
    Reply call_at_once(const std::string& name, const std::string& args = "{}") {
        std::optional<Reply> reply;
        EXPECT_TRUE(dispatch_command(CommandCall{name, json::parse(args).value(), [&](Reply r) { reply = r; }}, app));
        EXPECT_TRUE(reply.has_value()) << name << " was not answered at once";
        return reply.value_or(Reply{false, "<no answer>"});
    }
    void switch_on(const char* app_id) {
        Reply r = call("switch", std::string(R"({"app":")") + app_id + R"(","on":true})");
        ASSERT_TRUE(r.ok) << r.text;
    }
};

// The journal session writes only what changed: a status changes nothing,
// so the journal is left exactly as it was (never written back stale over
// another writer's changes).
TEST_F(SyncCommands, StatusAnswersAtOnceAndLeavesTheJournalAsItWas) {
    EXPECT_TRUE(answers(call_at_once("status"), R"({"logged_in":false,"account":null,)" + kFreshStatusApps));
    EXPECT_FALSE(vt_test::exists(journal_file()));

    vt_test::write_file(journal_file(), "{\"changes\":[]}", 0600);
    store_key(kKey);
    vt_test::write_file(account_file(), R"({"email":"ala@example.pl","prefix":"vt_cmd01234","store":"plik dostępny tylko dla użytkownika"})");
    EXPECT_TRUE(answers(call_at_once("status"),
                        R"({"logged_in":true,"account":{"email":"ala@example.pl","prefix":"vt_cmd01234","store":"plik dostępny tylko dla użytkownika"},)" +
                            kFreshStatusApps));
    EXPECT_EQ(vt_test::read_file(journal_file()), "{\"changes\":[]}");
}

TEST_F(SyncCommands, StatusWithACorruptJournalAnswersTheErrorAndLeavesTheFile) {
    vt_test::write_file(journal_file(), "{\"changes\":[", 0600);
    EXPECT_TRUE(fails_with(call_at_once("status"), "changes.json is corrupt: EOF while parsing a list at line 1 column 12"));
    EXPECT_EQ(vt_test::read_file(journal_file()), "{\"changes\":[");
}

TEST_F(SyncCommands, LogoutWithAnEmptyJournal) {
    store_key(kKey);
    vt_test::write_file(account_file(), "{}");
    EXPECT_TRUE(answers(call_at_once("logout"), "[]"));
    EXPECT_FALSE(vt_test::exists(key_file()));
    EXPECT_FALSE(vt_test::exists(account_file()));
    EXPECT_FALSE(vt_test::exists(journal_file()));  // nothing to undo, nothing written
}

TEST_F(SyncCommands, LogoutAnswersOnlyTheStepsLeftToTheUser) {
    store_key(kKey);
    vt_test::make_dirs(home / "Applications/Claude.app");
    vt_test::write_file(home / ".claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
    switch_on("claude-code");
    switch_on("claude-desktop");
    // A value changed by hand since is left alone, and not reported.
    std::string settings = vt_test::read_file(home / ".claude/settings.json");
    std::string ours = "\"ANTHROPIC_BASE_URL\": \"" + server.url() + "/claude\"";
    ASSERT_NE(settings.find(ours), std::string::npos) << settings;
    settings.replace(settings.find(ours), ours.size(), "\"ANTHROPIC_BASE_URL\": \"https://proxy.example\"");
    vt_test::write_file(home / ".claude/settings.json", settings);

    EXPECT_TRUE(answers(call_at_once("logout"),
                        "[\"Usuń profil „vantrel: Claude Desktop” w Ustawieniach systemowych → Ogólne → Zarządzanie "
                        "urządzeniem (albo: sudo profiles remove -identifier vantrel.claude-desktop), potem uruchom "
                        "ponownie Claude Desktop\"]"));
    EXPECT_EQ(vt_test::read_file(home / ".claude/settings.json"),
              "{\n  \"model\": \"opus\",\n  \"env\": {\n    \"ANTHROPIC_BASE_URL\": \"https://proxy.example\"\n  }\n}\n");
    EXPECT_FALSE(vt_test::exists(key_file()));
    EXPECT_EQ(vt_test::read_file(journal_file()), kEmptyJournal);
}

TEST_F(SyncCommands, LogoutStopsAtACorruptJournalAndKeepsTheKey) {
    store_key(kKey);
    vt_test::write_file(journal_file(), "[]", 0600);
    Reply r = call_at_once("logout");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("changes.json is corrupt: ", 0), 0u) << r.text;
    EXPECT_EQ(vt_test::read_file(key_file()), kKey);
    EXPECT_EQ(vt_test::read_file(journal_file()), "[]");
}

TEST_F(SyncCommands, LoginKeyStoresTheTrimmedKey) {
    // Spaces, a line feed, a no-break space and an ideographic space.
    EXPECT_TRUE(answers(call_at_once("login_key", "{\"key\":\" \\n\\u00a0" + kKey + "\\u3000\\t\"}"), "null"));
    EXPECT_EQ(vt_test::read_file(key_file()), kKey);
    EXPECT_EQ(vt_test::read_file(account_file()),
              "{\n  \"email\": null,\n  \"prefix\": \"vt_cmd01234\",\n  \"store\": \"plik dostępny tylko dla "
              "użytkownika\"\n}");
}

TEST_F(SyncCommands, LoginKeyRefusesAMalformedKeyAndKeepsThePendingSignIn) {
    replace_pending_login(PendingLogin{"vt_cmd", "ala@example.pl"});
    const std::string bad_keys[] = {"", "   ", "sk-ant-0123456789abcdefgh", "vt_short", "vt_0123456789 abcdefghij",
                                    "vt_" + std::string(1 << 20, 'a')};
    for (const std::string& key : bad_keys) {
        SCOPED_TRACE(key.substr(0, 40));
        EXPECT_TRUE(fails_with(call_at_once("login_key", "{\"key\":" + json::quoted(key) + "}"), kBadKeyText));
    }
    EXPECT_FALSE(vt_test::exists(store_dir()));
    // The slot waited: the well-formed key that begins with its prefix takes its e-mail.
    EXPECT_TRUE(answers(call_at_once("login_key", "{\"key\":\"" + kKey + "\"}"), "null"));
    EXPECT_EQ(load_account(key_store(resolve_paths().value()))->email, "ala@example.pl");
    EXPECT_FALSE(take_pending_login());
}

TEST_F(SyncCommands, LoginKeyLendsThePendingEMailOnlyToAKeyWithItsPrefix) {
    struct Case {
        PendingLogin pending;
        std::optional<std::string> email;
    } cases[] = {
        {{"vt_cmd01234", "ala@example.pl"}, "ala@example.pl"},
        {{"vt_other", "ala@example.pl"}, std::nullopt},
        {{"", "ala@example.pl"}, std::nullopt},
        {{kKey + "X", "ala@example.pl"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pending.prefix);
        replace_pending_login(c.pending);
        EXPECT_TRUE(answers(call_at_once("login_key", "{\"key\":\"" + kKey + "\"}"), "null"));
        EXPECT_EQ(load_account(key_store(resolve_paths().value()))->email, c.email);
        EXPECT_FALSE(take_pending_login());  // emptied whether or not it was used
    }
}

TEST_F(SyncCommands, LoginKeyRepairsTheClients) {
    // Codex switched on with an older key gets the pasted one.
    store_key("vt-old0123456789abcdefXYZ");
    vt_test::write_file(home / ".codex/config.toml", "model = \"gpt-5\"\n");
    switch_on("codex");
    EXPECT_TRUE(answers(call_at_once("login_key", "{\"key\":\"" + kKey + "\"}"), "null"));
    std::string codex = vt_test::read_file(home / ".codex/config.toml");
    EXPECT_NE(codex.find(kKey), std::string::npos) << codex;
    EXPECT_EQ(codex.find("vt-old"), std::string::npos) << codex;
}

TEST_F(SyncCommands, AutostartQueryIsNeverRefused) {
    auto& fake = facilities->autostart_fake;
    for (const char* args : {"{}", R"({"enabled":null})"}) {
        SCOPED_TRACE(args);
        fake.on = false;
        EXPECT_TRUE(answers(call_at_once("autostart", args), "false"));
        fake.on = true;
        EXPECT_TRUE(answers(call_at_once("autostart", args), "true"));
    }
    EXPECT_EQ(fake.changes, 0);
    fake.query_error = "cannot read /x/vantrel.desktop: Is a directory (os error 21)";
    EXPECT_TRUE(fails_with(call_at_once("autostart"), *fake.query_error));
}

TEST_F(SyncCommands, AutostartChangeIsRefusedInTestMode) {
    auto& fake = facilities->autostart_fake;
    for (const char* args : {R"({"enabled":true})", R"({"enabled":false})"}) {
        SCOPED_TRACE(args);
        EXPECT_TRUE(fails_with(call_at_once("autostart", args),
                               "W trybie testowym i w wersji deweloperskiej uruchamianie razem z systemem jest "
                               "wyłączone."));
    }
    EXPECT_EQ(fake.changes, 0);
    EXPECT_FALSE(fake.on);
}

TEST_F(SyncCommands, AutostartChangeOutsideTestMode) {
    // The test program's own path has no component "target".
    ASSERT_FALSE(is_dev_build(current_exe_path().value()));
    env.unset("VANTREL_HOME").set("HOME", home.path());
    auto& fake = facilities->autostart_fake;
    EXPECT_TRUE(answers(call_at_once("autostart", R"({"enabled":true})"), "true"));
    EXPECT_TRUE(answers(call_at_once("autostart", R"({"enabled":false})"), "false"));
    EXPECT_EQ(fake.changes, 2);

    fake.change_error = "cannot write " + home / ".config/autostart/vantrel.desktop";
    EXPECT_TRUE(fails_with(call_at_once("autostart", R"({"enabled":true})"), *fake.change_error));
    // A change that went through, then a failed query: the error, the change stays.
    fake.change_error.reset();
    fake.query_error = "cannot read";
    EXPECT_TRUE(fails_with(call_at_once("autostart", R"({"enabled":true})"), "cannot read"));
    EXPECT_TRUE(fake.on);
}

// The system's own facility when no other was set: the XDG entry in the
// temporary home.
TEST_F(SyncCommands, AutostartWithTheSystemsOwnFacility) {
    set_facilities(nullptr);
    EXPECT_TRUE(answers(call_at_once("autostart"), "false"));
    EXPECT_TRUE(fails_with(call_at_once("autostart", R"({"enabled":true})"), kAutostartRefused));
    EXPECT_FALSE(vt_test::exists(home / ".config/autostart"));
}

}  // namespace
