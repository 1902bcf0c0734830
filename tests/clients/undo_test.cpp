// The undo's edge cases, driven through the client steps with a journal in
// memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "clients/claude_code/claude_code.h"
#include "clients/codex/codex.h"
#include "clients_fixture.h"
#include "codex_steps.h"
#include "json/json.h"
#include "engine/reverter.h"
#include "engine/undo.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class UndoTest : public ClientsTest {
protected:
    void SetUp() override {
        ClientsTest::SetUp();
        c = std::make_unique<Ctx>(paths());
    }
    Log& log() { return c->log; }
    Report off(AppId app) {
        auto report = turn_off(app, c->ctx);
        EXPECT_TRUE(report.ok()) << report.error().message();
        return report.ok() ? std::move(report).value() : Report{};
    }
    void codex_on(const std::string& key = kTestKey) {
        ASSERT_TRUE(ensure_provider_table(c->ctx, key).ok());
        ASSERT_TRUE(set_model_provider(c->ctx.paths, c->journal, "codex-app", std::string("vantrel")).ok());
    }
    void claude_on() { ASSERT_TRUE(setup_claude_code(c->ctx).ok()); }
    static std::vector<ReportKind> kinds(const Report& r) {
        std::vector<ReportKind> out;
        for (const auto& l : r) out.push_back(l.kind);
        return out;
    }
    json::Value settings() { return json::parse(read_file(settings_path())).value(); }
    std::unique_ptr<Ctx> c;
};

using K = ReportKind;

TEST_F(UndoTest, ClaudeCodeOnAndOffRewritesTheFileOnceWithOnlyDoneLines) {
    write_file(settings_path(), R"({"env": {"ANTHROPIC_API_KEY": "sk", "OTHER": "o"}, "model": "opus"})");
    claude_on();
    std::filesystem::remove_all(store_dir() + "/backups");
    Report r = off(claude_code_id());
    for (auto k : kinds(r)) EXPECT_EQ(k, K::Done);
    EXPECT_EQ(settings(), json::parse(R"({"env": {"ANTHROPIC_API_KEY": "sk", "OTHER": "o"}, "model": "opus"})").value());
    int copies = 0;
    for (const auto& folder : std::filesystem::directory_iterator(store_dir() + "/backups"))
        copies += static_cast<int>(std::distance(std::filesystem::directory_iterator(folder.path()), {}));
    EXPECT_EQ(copies, 1);
    EXPECT_TRUE(log().changes.empty());
}

TEST_F(UndoTest, ARemovedKeyComesBackEvenWhenItsParentWasDeleted) {
    write_file(settings_path(), R"({"env": {"ANTHROPIC_API_KEY": "sk"}})");
    claude_on();
    write_file(settings_path(), R"({"apiKeyHelper": "\"/opt/vantrel/bin/vantrel\" token --for claude"})");
    Report r = off(claude_code_id());
    EXPECT_EQ(settings(), json::parse(R"({"env": {"ANTHROPIC_API_KEY": "sk"}})").value());
    // The key is put back first (newest first); the three gateway settings
    // that went with env are missing again, as before the switch: no note.
    EXPECT_EQ(kinds(r), (std::vector<K>{K::Done, K::Done}));
}

TEST_F(UndoTest, ACreatedSettingsFileGoesUnlessTheUserAddedSomething) {
    claude_on();
    Report r = off(claude_code_id());
    EXPECT_FALSE(exists(settings_path()));
    EXPECT_EQ(r.back().kind, K::Done);

    claude_on();
    json::Value v = settings();
    v.as_object().set("model", "sonnet");
    write_file(settings_path(), json::to_pretty(v));
    off(claude_code_id());
    EXPECT_EQ(read_file(settings_path()), "{\n  \"model\": \"sonnet\"\n}\n");
}

TEST_F(UndoTest, CodexFreshHomeOnAndOffDeletesTheBlankFile) {
    codex_on();
    ASSERT_TRUE(exists(codex_path()));
    off(codex_id());
    EXPECT_FALSE(exists(codex_path()));
    EXPECT_TRUE(log().changes.empty());
}

TEST_F(UndoTest, CodexEntryRewrittenWithANewKeyIsStillOurs) {
    const std::string user = "model = \"o3\"\n";
    write_file(codex_path(), user);
    codex_on();
    codex_on("vt_anotherkey0123456789xyz");
    ASSERT_EQ(log().changes.size(), 2u);
    off(codex_id());
    EXPECT_EQ(read_file(codex_path()), user);
}

TEST_F(UndoTest, CodexEntryEditedByHandOrFileDeletedIsSkipped) {
    codex_on();
    std::string text = read_file(codex_path());
    text.replace(text.find("https://codex.vantrel.ai"), 24, "https://elsewhere");
    write_file(codex_path(), text);
    Report r = off(codex_id());
    // model_provider put back (removed), the entry left alone, the file kept.
    EXPECT_EQ(kinds(r), (std::vector<K>{K::Done, K::Skipped}));
    EXPECT_EQ(r[1].text, codex_path() + " › model_providers.vantrel");
    EXPECT_NE(read_file(codex_path()).find("https://elsewhere"), std::string::npos);

    // A file the system created, deleted by hand: its values are missing, as
    // before the switch, so nothing is reported; a value of the user's that
    // cannot come back is.
    std::filesystem::remove(codex_path());
    codex_on();
    std::filesystem::remove(codex_path());
    r = off(codex_id());
    EXPECT_TRUE(r.empty());
    EXPECT_FALSE(exists(codex_path()));

    write_file(codex_path(), "model_provider = \"openai\"\n");
    codex_on();
    std::filesystem::remove(codex_path());
    r = off(codex_id());
    EXPECT_EQ(kinds(r), (std::vector<K>{K::Skipped}));
    EXPECT_EQ(r[0].text, codex_path() + " › model_provider");
    EXPECT_FALSE(exists(codex_path()));
}

TEST_F(UndoTest, TheUsersOwnEntryComesBackFromTheJournal) {
    write_file(codex_path(),
               "[model_providers.vantrel]\nname = \"mine\"\nbase_url = \"https://x.example\"  # old\nretries = 3\n");
    codex_on();
    EXPECT_EQ(read_file(codex_path()).find("retries"), std::string::npos);
    off(codex_id());
    auto doc = load_codex_config(codex_path()).value();
    EXPECT_EQ(provider_table_text(doc, "vantrel"),
              "name = \"mine\"\nbase_url = \"https://x.example\"  # old\nretries = 3\n");
    EXPECT_FALSE(doc.find({"model_provider"}));
}

TEST_F(UndoTest, ManualNoteAndRegistryLinesComeOnceAndAreDropped) {
    record_change(log(), "claude-desktop", target::File{store_dir() + "/claude-desktop.mobileconfig"}, std::nullopt,
                  std::nullopt);
    record_change(log(), "claude-desktop", target::Manual{"usuń profil"}, std::nullopt, std::nullopt);
    record_change(log(), "editors", target::Registry{"Software\\Claude", "Gateway"}, std::nullopt, json::Value("x"));
    write_file(store_dir() + "/claude-desktop.mobileconfig", "<plist/>");

    Report desktop = off(claude_desktop_id());
    ASSERT_EQ(kinds(desktop), (std::vector<K>{K::Action, K::Done}));
    EXPECT_EQ(desktop[0].text, "usuń profil");
    EXPECT_FALSE(exists(store_dir() + "/claude-desktop.mobileconfig"));

    Report code = off(claude_code_id());
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].text, "HKCU\\Software\\Claude\\Gateway: tylko na Windows");
    EXPECT_TRUE(off(claude_code_id()).empty());
    EXPECT_TRUE(log().changes.empty());
}

TEST_F(UndoTest, AnErrorLeavesTheJournalInMemoryUnchanged) {
    claude_on();
    const size_t before = log().changes.size();
    write_file(settings_path(), "{ // broken by hand\n}");
    auto r = turn_off(claude_code_id(), c->ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(),
              settings_path() + " is not plain JSON (comments or trailing commas?); not touching it");
    EXPECT_EQ(log().changes.size(), before);

    // An entry to take out of a model_providers that is gone or no longer a
    // table (an inline table is none either).
    for (const char* text : {"model_providers = 1\n", "model_providers = {}\n", "model = \"o3\"\n"}) {
        write_file(codex_path(), text);
        JournalSession foreign = JournalSession::in_memory();
        record_change(foreign.log(), "codex-provider", target::Toml{codex_path(), {"model_providers", "vantrel"}},
                      std::nullopt, std::nullopt);
        auto codex = revert_client(store_dir(), foreign, "codex-provider");
        ASSERT_FALSE(codex.ok()) << text;
        EXPECT_EQ(codex.error().message(), "model_providers zniknęło") << text;
        EXPECT_EQ(foreign.log().changes.size(), 1u);
        EXPECT_EQ(read_file(codex_path()), text);
    }

    // A former value of another shape whose text does not parse, or does
    // not hold the value.
    for (const char* saved : {"[[model_providers.vantrel", "other = 1\n"}) {
        write_file(codex_path(), "model_provider = \"vantrel\"\n");
        JournalSession foreign = JournalSession::in_memory();
        record_change(foreign.log(), "codex-app", target::Toml{codex_path(), {"model_provider"}},
                      json::Value(json::Object{{"toml", saved}}), json::Value("vantrel"));
        auto codex = revert_client(store_dir(), foreign, "codex-app");
        ASSERT_FALSE(codex.ok()) << saved;
        EXPECT_EQ(codex.error().outermost(), "zapisana tabela dostawcy") << saved;
        EXPECT_EQ(read_file(codex_path()), "model_provider = \"vantrel\"\n");
    }
}

TEST_F(UndoTest, CodexInTheStateManualIsTakenOutOfForceFirst) {
    write_file(codex_path(), "model = \"o3\"\n");
    codex_on();
    // The user points model_provider at an entry of their own by hand.
    std::string text = read_file(codex_path());
    text.replace(text.find("model_provider = \"vantrel\""), 26, "model_provider = \"mine\"");
    write_file(codex_path(), text + "\n[model_providers.mine]\nbase_url = \"https://codex.vantrel.ai/v1\"\n");

    Report r = off(codex_id());
    // Taken out of force; codex-app's record of model_provider, which this
    // very call removed, goes without a note; the entry of the system goes.
    EXPECT_EQ(kinds(r), (std::vector<K>{K::Done, K::Done}));
    EXPECT_EQ(r[1].text, codex_path() + " › model_providers.vantrel: przywrócone");
    EXPECT_EQ(read_file(codex_path()),
              "model = \"o3\"\n\n[model_providers.mine]\nbase_url = \"https://codex.vantrel.ai/v1\"\n");
    ASSERT_EQ(log().changes.size(), 1u);
    const Change& manual = log().changes[0];
    EXPECT_EQ(manual.client, "codex-manual-off");
    EXPECT_EQ(std::get<target::Toml>(manual.target).path, (std::vector<std::string>{"model_provider"}));
    EXPECT_EQ(manual.previous, json::Value("mine"));
    EXPECT_FALSE(manual.applied);
}

TEST_F(UndoTest, CreatedFilesGoOnlyWhenNothingOfTheUsersIsInThem) {
    struct Case {
        std::string name;
        const char* content;  // nullptr: no such file
        bool deleted;
    } cases[] = {
        {"blank.toml", " \n\t\u00a0\n", true},
        {"kept.toml", "# mine\n", false},
        {"bad.toml", "\xff", false},
        {".toml", "x = 1\n", true},  // no extension: any other file
        {"other.conf", "x = 1\n", true},
        {"gone.conf", nullptr, false},
        {"gone.toml", nullptr, false},
    };
    write_file(settings_path(), R"({"model": "opus"})");
    JournalSession foreign = JournalSession::in_memory();
    std::vector<std::string> deleted;
    for (const auto& file : cases) {
        if (file.content) write_file(home + "/" + file.name, file.content);
        record_change(foreign.log(), "editors", target::File{home + "/" + file.name}, std::nullopt, std::nullopt);
        if (file.deleted) deleted.push_back(home + "/" + file.name);
    }
    // A settings document loaded by the undo is judged by its members, under
    // any spelling of its path.
    record_change(foreign.log(), "editors", target::File{home + "//.claude/./settings.json"}, std::nullopt, std::nullopt);
    record_change(foreign.log(), "editors", target::Json{settings_path(), {"model"}}, json::Value("sonnet"),
                  json::Value("opus"));
    auto r = revert_client(store_dir(), foreign, "editors");
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(read_file(settings_path()), "{\n  \"model\": \"sonnet\"\n}\n");
    for (const auto& file : cases)
        EXPECT_EQ(exists(home + "/" + file.name), file.content && !file.deleted) << file.name;
    // The entry's line, then one Done line per deleted file in the order met
    // (newest first).
    ASSERT_EQ(r->size(), 1 + deleted.size());
    std::reverse(deleted.begin(), deleted.end());
    for (size_t i = 0; i < deleted.size(); ++i) {
        EXPECT_EQ((*r)[i + 1].kind, K::Done);
        EXPECT_TRUE((*r)[i + 1].text.starts_with(deleted[i])) << (*r)[i + 1].text;
    }
}

TEST_F(UndoTest, PuttingBackWalksThePathMakingMissingObjects) {
    // A member the system removed while it held null: nothing to put back but
    // the way to it, and the document is written again.
    write_file(settings_path(), R"({"a":1})");
    JournalSession foreign = JournalSession::in_memory();
    record_change(foreign.log(), "claude-code", target::Json{settings_path(), {"env", "K"}}, std::nullopt, std::nullopt);
    auto r = revert_client(store_dir(), foreign, "claude-code");
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(kinds(*r), (std::vector<K>{K::Done}));
    EXPECT_EQ(read_file(settings_path()), "{\n  \"a\": 1,\n  \"env\": {}\n}\n");

    // A value on the way that is not an object: still Done, nothing changes.
    write_file(settings_path(), R"({"env":"x"})");
    record_change(foreign.log(), "claude-code", target::Json{settings_path(), {"env", "K"}}, json::Value("v"), std::nullopt);
    r = revert_client(store_dir(), foreign, "claude-code");
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(kinds(*r), (std::vector<K>{K::Done}));
    EXPECT_EQ(read_file(settings_path()), R"({"env":"x"})");
}

TEST_F(UndoTest, ASavedEntryThatDoesNotParseIsAnError) {
    codex_on();
    for (auto& ch : log().changes)
        if (ch.client == "codex-provider" && std::holds_alternative<target::Toml>(ch.target))
            ch.previous = json::Value("name = = broken");
    auto r = revert_client(store_dir(), c->journal, "codex-provider");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().message().starts_with("zapisana tabela dostawcy: ")) << r.error().message();
}

TEST_F(UndoTest, AClientWithoutChangesChangesNothing) {
    write_file(settings_path(), "{ not json");
    auto r = revert_client(store_dir(), c->journal, "claude-code");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->empty());
}

// A reverter that has no rules for TOML files opens none: a value recorded in
// one is left and reported, the file untouched.
TEST_F(UndoTest, WithoutTomlRulesATomlRecordIsLeftAlone) {
    write_file(codex_path(), "model_provider = \"vantrel\"\n");
    JournalSession foreign = JournalSession::in_memory();
    record_change(foreign.log(), "codex-app", target::Toml{codex_path(), {"model_provider"}}, json::Value("openai"),
                  json::Value("vantrel"));
    auto r = revert_journal_client(store_dir(), foreign, "codex-app", load_gateway_config(), nullptr);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(kinds(*r), (std::vector<K>{K::Skipped}));
    EXPECT_EQ((*r)[0].text, codex_path() + " › model_provider");
    EXPECT_EQ(read_file(codex_path()), "model_provider = \"vantrel\"\n");
    EXPECT_TRUE(foreign.log().changes.empty());
}

}  // namespace
