#include <gtest/gtest.h>

#include <filesystem>

#include "clients_fixture.h"
#include "engine/apps.h"
#include "engine/key_store.h"
#include "engine/status.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class StatusTest : public ClientsTest {
protected:
    Status collect() {
        Ctx c(paths());
        c.log = log;
        return collect_status(c.ctx, key_store(paths()));
    }
    const AppStatus& row(const Status& s, AppId id) { return row_of(s, id); }
    Log log;
};

const char* kCodexCols = R"("name":"Codex","covers":["CLI","aplikacja Codex"])";

TEST_F(StatusTest, SignedOutEmptyHomeAsJson) {
    write_file(store_dir() + "/account.json", R"({"email":"a@b.c","prefix":"vt_12345678","store":"x"})");
    Status s = collect();
    EXPECT_FALSE(s.logged_in);
    EXPECT_FALSE(s.account);
    EXPECT_EQ(json::to_compact(to_json(s)),
              std::string(R"({"logged_in":false,"account":null,"apps":[)") +
                  R"({"id":"codex",)" + kCodexCols +
                  R"(,"state":"not_installed","detail":"nie znaleziono","after_switch":"zamknij i otwórz aplikację Codex; CLI od razu"},)"
                  R"j({"id":"claude-code","name":"Claude Code","covers":["terminal (CLI)"],"state":"off","detail":"Claude Code: brak ustawień","after_switch":"nowa sesja Claude Code w terminalu"},)j"
                  R"j({"id":"claude-desktop","name":"Claude Desktop","covers":["czat","Cowork","Code"],"state":"not_installed","detail":"Claude Desktop: nie znaleziono","after_switch":"zamknij Claude Desktop (Cmd-Q) i otwórz ponownie"}]})j");
}

TEST_F(StatusTest, AccountIsReadOnlyWithAKeyAndOnlyWhenItParses) {
    store_key();
    EXPECT_TRUE(collect().logged_in);
    EXPECT_FALSE(collect().account);
    write_file(store_dir() + "/account.json", "not json");
    EXPECT_FALSE(collect().account);
    write_file(store_dir() + "/account.json", R"({"email":null,"prefix":"vt_testkey0","store":"plik"})");
    Status s = collect();
    EXPECT_TRUE(s.logged_in);
    ASSERT_TRUE(s.account);
    EXPECT_TRUE(json::to_compact(to_json(s)).starts_with(
        R"({"logged_in":true,"account":{"email":null,"prefix":"vt_testkey0","store":"plik"},"apps":[)"));
}

TEST_F(StatusTest, CodexRows) {
    struct Case {
        const char* config;  // nullptr: the .codex directory only
        AppState state;
        std::string detail;
    } cases[] = {
        {nullptr, AppState::Off, "oryginalny dostawca"},
        {"model_provider = \"vantrel\"\n", AppState::On, "dostawca vantrel"},
        {"model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"http://codex.vantrel.ai/v1\"\n",
         AppState::Manual, "ręcznie dodany dostawca `mine`"},
        {"model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"https://api.example.com\"\n", AppState::Off,
         "oryginalny dostawca"},
        {"model_provider = \"other\"\n", AppState::Off, "oryginalny dostawca"},
        {"model_provider = 5\n", AppState::Off, "oryginalny dostawca"},
        {"model_provider = \n", AppState::Off, codex_path() + " nie jest poprawnym TOML-em: "},
    };
    make_dirs(home + "/.codex");
    for (const auto& c : cases) {
        std::filesystem::remove(codex_path());
        if (c.config) write_file(codex_path(), c.config);
        const Status s = collect();
        const AppStatus& r = row(s, codex_id());
        EXPECT_EQ(r.state, c.state) << (c.config ? c.config : "");
        EXPECT_EQ(r.detail.substr(0, c.detail.size()), c.detail);
    }
    // Without the directory (and no app bundle) Codex is not installed,
    // whatever the file would have said.
    std::filesystem::remove_all(home + "/.codex");
    EXPECT_EQ(collect().apps[0].state, AppState::NotInstalled);
}

TEST_F(StatusTest, ClaudeCodeRows) {
    const std::string on = "Claude Code: skonfigurowany (" + settings_path() + ")";
    const std::string not_gateway =
        "Claude Code: nie wskazuje bramki (" + settings_path() + "); uruchom `vantrel setup claude`";
    struct Case {
        std::string settings;
        AppState state;
        std::string detail;
    } cases[] = {
        {R"({"apiKeyHelper":"\"/x/vantrel\" token --for claude","env":{"ANTHROPIC_BASE_URL":"https://claude.vantrel.ai"}})",
         AppState::On, on},
        {R"({"apiKeyHelper":"env X=1 /x/vantrel token --for claude-desktop --v","env":{"ANTHROPIC_BASE_URL":"https://claude.vantrel.ai"}})",
         AppState::On, on},
        {R"({"apiKeyHelper":"\"/x/vantrel\" token --for claude","env":{"ANTHROPIC_BASE_URL":"https://claude.vantrel.ai/"}})",
         AppState::Off, not_gateway},
        {R"({"apiKeyHelper":"my-helper","env":{"ANTHROPIC_BASE_URL":"https://claude.vantrel.ai"}})", AppState::Off,
         not_gateway},
        {R"({"model":"opus"})", AppState::Off, not_gateway},
        {"", AppState::Off, not_gateway},
        {"{,}", AppState::Off,
         "Claude Code: " + settings_path() + " is not plain JSON (comments or trailing commas?); not touching it: "},
    };
    EXPECT_EQ(collect().apps[1].detail, "Claude Code: brak ustawień");
    for (const auto& c : cases) {
        write_file(settings_path(), c.settings);
        const Status s = collect();
        const AppStatus& r = row(s, claude_code_id());
        EXPECT_EQ(r.state, c.state) << c.settings;
        EXPECT_EQ(r.detail.substr(0, c.detail.size()), c.detail) << c.settings;
    }
}

TEST_F(StatusTest, ClaudeDesktopIsPendingOnlyWithAJournalChange) {
    install_claude_desktop();
    Status s = collect();
    EXPECT_EQ(row(s, claude_desktop_id()).state, AppState::Off);
    EXPECT_EQ(row(s, claude_desktop_id()).detail,
              "Claude Desktop: zainstalowany, ale bez konfiguracji bramki (`vantrel setup claude`)");
    record_change(log, "claude-desktop", target::Manual{"note"}, std::nullopt, std::nullopt);
    s = collect();
    EXPECT_EQ(row(s, claude_desktop_id()).state, AppState::Pending);
    EXPECT_EQ(row(s, claude_desktop_id()).detail,
              "zapisane; czeka na zatwierdzenie profilu (macOS) albo sudo (Linux)");
}

TEST(AppIds, ParseIgnoresAsciiCaseOnly) {
    struct Case {
        const char* text;
        std::optional<AppId> id;
    } cases[] = {
        {"codex", codex_id()},          {"CODEX", codex_id()},
        {"Claude-Desktop", claude_desktop_id()}, {"claude-code", claude_code_id()},
        {"claude_code", std::nullopt},    {"", std::nullopt},
        {"codex ", std::nullopt},
        // Letters outside ASCII never fold, even where Unicode would (long s
        // to "S", the Kelvin sign to "k").
        {"claude-de\u017Fktop", std::nullopt}, {"claude-des\u212Atop", std::nullopt},
    };
    for (const auto& c : cases) {
        auto id = parse_app_id(c.text);
        if (c.id) {
            ASSERT_TRUE(id.ok()) << c.text;
            EXPECT_EQ(*id, *c.id);
        } else {
            ASSERT_FALSE(id.ok()) << c.text;
            EXPECT_EQ(id.error().message(), std::string("invalid variant: ") + c.text);
        }
    }
}

}  // namespace
