// Codex: the provider entry and model_provider in a real config.toml under a
// temporary home, with real backups and the journal records they leave.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>

#include "clients/codex/codex.h"
#include "codex_steps.h"
#include "edit/atomic_file.h"
#include "edit/journal_format.h"
#include "support/test_support.h"

using namespace vantrel;
using vt_test::set_model_provider;

namespace {

// Default key for the tests; they check it lands in config.toml but never in the entry's journal
// record, which holds only a fingerprint.
constexpr const char* kKey = "vt_codexkey0123456789";

// Body lines of the provider table that ensure_provider_table is expected to write, with the key
// inside an inline http_headers table; the default url is the base_url the tests expect when
// VANTREL_CODEX_URL is unset.
std::string entry_lines(const std::string& key = kKey, const std::string& url = "https://codex.vantrel.ai") {
    return "name = \"vantrel\"\n"
           "base_url = \"" + url + "\"\n"
           "wire_api = \"responses\"\n"
           "requires_openai_auth = true\n"
           "supports_websockets = false\n"
           "http_headers = { x-vantrel-token = \"" + key + "\" }\n";
}

// Names in a directory without "." and "..", sorted; a directory that cannot be opened gives an
// empty list rather than an error, so backups() works before any backup exists.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir gives no fixed order; sorting lets backups() list the per-second folders by name.
    std::sort(out.begin(), out.end());
    return out;
}

// Each test gets a temporary home through VANTREL_HOME, paths resolved from it, and an in-memory
// journal session whose log the tests inspect directly.
class CodexTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("VANTREL_HOME", tmp.path());
        // Cleared so that the host's environment cannot move config.toml, the store or the gateway
        // URL away from the temporary home.
        for (const char* name : {"CODEX_HOME", "VANTREL_CODEX_URL", "VANTREL_STORE", "XDG_CONFIG_HOME"})
            env.unset(name);
        paths = resolve_paths().value();
        config = codex_config_path(paths);
    }

    // load_gateway_config is read on every call, so it sees the environment as SetUp left it.
    SetupCtx ctx() { return SetupCtx{"/opt/vantrel/bin/vantrel", paths, load_gateway_config(), session}; }

    // Writes only the provider table, not model_provider; a failed ASSERT here ends only this
    // helper, not the calling test.
    void ensure(const std::string& key = kKey) {
        SetupCtx c = ctx();
        auto r = ensure_provider_table(c, key);
        ASSERT_TRUE(r.ok()) << r.error().message();
    }
    // What switching Codex on does: the entry, then model_provider.
    void switch_on(const std::string& key = kKey) {
        // The entry goes first, so its records come before the model_provider record; tests rely
        // on that order when they index log.changes.
        ensure(key);
        auto r = set_model_provider(paths, session, kClientCodexApp, std::string(kProviderName));
        ASSERT_TRUE(r.ok()) << r.error().message();
    }

    // Every backup copy of config.toml, oldest second first.
    std::vector<std::string> backups() const {
        std::vector<std::string> out;
        // A copy sits at store_dir/backups/<folder>/<backup_file_name(config)>; a folder without a
        // copy of config.toml is skipped.
        const std::string root = paths.store_dir + "/backups";
        for (const std::string& second : list_dir(root)) {
            const std::string copy = root + "/" + second + "/" + backup_file_name(config);
            if (vt_test::exists(copy)) out.push_back(vt_test::read_file(copy));
        }
        return out;
    }

    // Null both when the value is absent and when it is not a string, e.g. a previous recorded as
    // a {"toml": ...} object.
    static const std::string* text_of(const std::optional<json::Value>& v) { return v ? v->if_string() : nullptr; }

    vt_test::TempDir tmp;
    vt_test::ScopedEnv env;
    Paths paths;
    std::string config;
    JournalSession session = JournalSession::in_memory();
    // Declared after session, so members are initialised in that order and the reference binds to
    // a live session.
    Log& log = session.log();
};

// A new file gives three records in order: the file itself, the provider entry, then
// model_provider.
TEST_F(CodexTest, FreshHomeGetsTheKeyTheEntryAndThreeRecords) {
    switch_on();
    // model_provider comes before the table header: under TOML, a key written after
    // [model_providers.vantrel] would belong to that table.
    const std::string expected =
        "model_provider = \"vantrel\"\n\n[model_providers.vantrel]\n" + entry_lines();
    EXPECT_EQ(vt_test::read_file(config), expected);
    // 0600 even though the file is new, because it holds the key.
    EXPECT_EQ(vt_test::file_mode(config), 0600u);

    ASSERT_EQ(log.changes.size(), 3u);
    const Change& file = log.changes[0];
    EXPECT_EQ(file.client, kClientCodexProvider);
    ASSERT_TRUE(std::holds_alternative<target::File>(file.target));
    EXPECT_EQ(std::get<target::File>(file.target).file, config);
    // The file record has neither previous nor applied; it marks only that the file did not exist
    // before.
    EXPECT_FALSE(file.previous);
    EXPECT_FALSE(file.applied);

    const Change& entry = log.changes[1];
    EXPECT_EQ(entry.client, kClientCodexProvider);
    ASSERT_TRUE(std::holds_alternative<target::Toml>(entry.target));
    EXPECT_EQ(std::get<target::Toml>(entry.target).file, config);
    EXPECT_EQ(std::get<target::Toml>(entry.target).path, (std::vector<std::string>{"model_providers", "vantrel"}));
    EXPECT_FALSE(entry.previous);
    ASSERT_TRUE(text_of(entry.applied));
    // applied holds a fingerprint of the body, not the body, so the key stays out of the journal.
    EXPECT_EQ(*text_of(entry.applied), fingerprint(entry_lines()));
    EXPECT_EQ(text_of(entry.applied)->find(kKey), std::string::npos);

    const Change& provider = log.changes[2];
    // model_provider is recorded under the app's client, the entry under the provider client.
    EXPECT_EQ(provider.client, kClientCodexApp);
    EXPECT_EQ(std::get<target::Toml>(provider.target).path, (std::vector<std::string>{"model_provider"}));
    EXPECT_FALSE(provider.previous);
    ASSERT_TRUE(text_of(provider.applied));
    EXPECT_EQ(*text_of(provider.applied), "vantrel");

    // Only the second save found a file to back up: the one the first wrote.
    EXPECT_EQ(backups(), std::vector<std::string>{"[model_providers.vantrel]\n" + entry_lines()});
}

// An existing file: the new table is placed right after the last model_providers table and before
// [profiles.quick], and model_provider is rewritten in place, keeping its trailing comment.
TEST_F(CodexTest, CommentsAndTheOtherProviderStayAndTheBackupHoldsTheFileBefore) {
    const std::string head = "# My Codex settings\nmodel = \"gpt-5\"  # the model\n";
    const std::string rest =
        "\n"
        "# OpenAI directly\n"
        "[model_providers.openai]\n"
        "name = \"OpenAI\"\n"
        "base_url = \"https://api.openai.com/v1\"\n";
    const std::string tail = "\n[profiles.quick]\nmodel = 'o4-mini'\n";
    const std::string before = head + "model_provider = \"openai\" # in force\n" + rest + tail;
    // Starts at 0640 so the check below shows the mode being narrowed.
    vt_test::write_file(config, before, 0640);
    switch_on();
    EXPECT_EQ(vt_test::read_file(config), head + "model_provider = \"vantrel\" # in force\n" + rest +
                                              "\n[model_providers.vantrel]\n" + entry_lines() + tail);
    // The file now holds the key: nobody but its owner may read it.
    EXPECT_EQ(vt_test::file_mode(config), 0600u);
    const std::vector<std::string> copies = backups();
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.front(), before);
    // Two records, not three: a file that existed gets no "file" record, so index 1 is
    // model_provider.
    ASSERT_EQ(log.changes.size(), 2u);
    ASSERT_TRUE(text_of(log.changes[1].previous));
    EXPECT_EQ(*text_of(log.changes[1].previous), "openai");
    auto state = codex_state(paths, load_gateway_config());
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state->kind, CodexState::Kind::On);
}

// A second ensure with the same key finds the fingerprint matching: no write, no backup and no new
// record.
TEST_F(CodexTest, TheSameKeyAgainWritesNothing) {
    vt_test::write_file(config, "model = \"o3\"\n");
    ensure();
    const std::string written = vt_test::read_file(config);
    const size_t copies = backups().size();
    // A copy of the journal, taken before the second call for comparison.
    const Log journal = log;
    ensure();
    EXPECT_EQ(vt_test::read_file(config), written);
    EXPECT_EQ(backups().size(), copies);
    ASSERT_EQ(log.changes.size(), journal.changes.size());
    EXPECT_EQ(log.changes.back().applied, journal.changes.back().applied);
}

// Two rewrites with different keys stay one record: previous keeps the user's body from before the
// first, applied moves to the second key's fingerprint.
TEST_F(CodexTest, ANewKeyRewritesTheEntryAndKeepsTheFirstPrevious) {
    vt_test::write_file(config, "[model_providers.vantrel]\nname = \"mine\"\n");
    ensure("vt_first");
    ensure("vt_second");
    EXPECT_EQ(vt_test::read_file(config), "[model_providers.vantrel]\n" + entry_lines("vt_second"));
    ASSERT_EQ(log.changes.size(), 1u);
    ASSERT_TRUE(text_of(log.changes[0].previous));
    EXPECT_EQ(*text_of(log.changes[0].previous), "name = \"mine\"\n");
    const std::string applied = *text_of(log.changes[0].applied);
    EXPECT_EQ(applied, fingerprint(entry_lines("vt_second")));
    // "sha256:" is 7 characters, followed by 64 lowercase hex digits.
    ASSERT_EQ(applied.size(), 7u + 64u);
    EXPECT_EQ(applied.substr(0, 7), "sha256:");
    EXPECT_EQ(applied.find_first_not_of("0123456789abcdef", 7), std::string::npos);
    // The fingerprint is that of the entry as read back from the file.
    auto doc = load_codex_config(config);
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(fingerprint(*provider_table_text(*doc, "vantrel")), applied);
}

// A hand-written entry with a sub-table is swapped for the standard body in one piece.
TEST_F(CodexTest, AUsersOwnEntryIsReplacedWholeAndKeptInTheRecord) {
    vt_test::write_file(config,
                        "[model_providers.vantrel]\n"
                        "# added by hand\n"
                        "name = \"mine\"   # mine\n"
                        "base_url = \"https://codex.vantrel.ai\"\n"
                        "extra = 1\n"
                        "\n"
                        "[model_providers.vantrel.http_headers]\n"
                        "x-vantrel-token = \"old\"\n");
    ensure();
    EXPECT_EQ(vt_test::read_file(config), "[model_providers.vantrel]\n" + entry_lines());
    ASSERT_EQ(log.changes.size(), 1u);
    ASSERT_TRUE(text_of(log.changes[0].previous));
    // In previous, the standalone comment line and the blank line are dropped, inline comments
    // stay, and the http_headers sub-table is folded into a dotted key.
    EXPECT_EQ(*text_of(log.changes[0].previous),
              "name = \"mine\"   # mine\n"
              "base_url = \"https://codex.vantrel.ai\"\n"
              "extra = 1\n"
              "http_headers.x-vantrel-token = \"old\"\n");
    // The saved text reads back as a table that can be put in place again.
    auto saved = toml::Document::parse(*text_of(log.changes[0].previous));
    ASSERT_TRUE(saved.ok()) << saved.error().message();
}

// provider_table_text gives nothing for an inline table; ensure moves the entry to its own table
// after the [model_providers] keys that remain, and previous holds its members as key lines.
TEST_F(CodexTest, AnInlineEntryHasNoSnapshotAndBecomesATableButItsMembersAreKept) {
    vt_test::write_file(config, "[model_providers]\nvantrel = { name = \"inline\", n = [1, 2] }\nother = { name = \"o\" }\n");
    auto before = load_codex_config(config);
    ASSERT_TRUE(before.ok());
    EXPECT_FALSE(provider_table_text(*before, "vantrel"));
    ensure();
    EXPECT_EQ(vt_test::read_file(config),
              "[model_providers]\nother = { name = \"o\" }\n\n[model_providers.vantrel]\n" + entry_lines());
    ASSERT_EQ(log.changes.size(), 1u);
    ASSERT_TRUE(text_of(log.changes[0].previous));
    EXPECT_EQ(*text_of(log.changes[0].previous), "name = \"inline\"\nn = [1, 2]\n");
}

// An entry that is no table, or a model_provider that is no string, goes into
// the record as a document of its own under "toml", so that switching off
// can write it back; a reader that knows only text reads it as nothing.
TEST_F(CodexTest, ValuesOfAnotherShapeAreRecordedAsWritten) {
    // record is 0 for the entry and 1 for model_provider: each file exists, so there is no "file"
    // record.
    struct Case {
        const char* name;
        std::string file;
        size_t record;          // which change holds it
        std::string previous;   // the text under "toml"
    } cases[] = {
        {"an entry that is a string", "[model_providers]\nvantrel = \"s\"  # mine\n", 0,
         "[model_providers]\nvantrel = \"s\"  # mine\n"},
        {"an array of tables", "[[model_providers.vantrel]]\nname = \"a\"\n\n# b\n[[model_providers.vantrel]]\nn = 1\n", 0,
         "[[model_providers.vantrel]]\nname = \"a\"\n\n# b\n[[model_providers.vantrel]]\nn = 1\n"},
        {"a model_provider that is a number", "model_provider = 5\n", 1, "model_provider = 5\n"},
        {"a model_provider that is a table", "[model_provider]\nname = \"x\"\n", 1,
         "[model_provider]\nname = \"x\"\n"},
        {"a model_provider built by dotted keys", "model_provider.name = \"x\"\n", 1,
         "[model_provider]\nname = \"x\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the record indexes count from this case's switch_on.
        log.changes.clear();
        vt_test::write_file(config, c.file);
        switch_on();
        ASSERT_GT(log.changes.size(), c.record);
        const std::optional<json::Value>& previous = log.changes[c.record].previous;
        ASSERT_TRUE(previous && previous->is_object());
        EXPECT_EQ(*previous, json::Value(json::Object{{"toml", c.previous}}));
        // The {"toml": ...} form survives a round trip through journal_text and parse_journal.
        EXPECT_EQ(parse_journal(journal_text(log).value()).value().changes[c.record].previous, previous);
    }
}

// Four shapes are refused with one message: an inline table with content, an empty inline table, a
// string and an array of tables; the file is left as written and nothing is recorded.
TEST_F(CodexTest, ModelProvidersThatIsNoTableIsRefused) {
    for (const std::string text : {"model_providers = { x = { name = \"x\" } }\n", "model_providers = {}\n",
                                   "model_providers = \"x\"\n", "[[model_providers]]\nname = \"x\"\n"}) {
        vt_test::write_file(config, text);
        SetupCtx c = ctx();
        auto r = ensure_provider_table(c, kKey);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error().message(), "model_providers w config.toml nie jest tabelą");
        EXPECT_EQ(vt_test::read_file(config), text);
        EXPECT_TRUE(log.changes.empty());
    }
    // A refused ensure makes no backup either.
    EXPECT_TRUE(backups().empty());
}

// Lines added to a CRLF file use CRLF too; with no model_providers table yet, the new table goes
// at the end, after [profiles.a].
TEST_F(CodexTest, CrlfFileStaysCrlf) {
    vt_test::write_file(config, "# settings\r\nmodel_provider = \"openai\"\r\n\r\n[profiles.a]\r\nmodel = \"o3\"\r\n");
    switch_on();
    const std::string text = vt_test::read_file(config);
    std::string lf = entry_lines(), crlf;
    // Turns the LF body into the CRLF form expected in the file.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(text, "# settings\r\nmodel_provider = \"vantrel\"\r\n\r\n[profiles.a]\r\nmodel = \"o3\"\r\n\r\n"
                    "[model_providers.vantrel]\r\n" + crlf);
    // The snapshot (and so the fingerprint) does not depend on line endings.
    EXPECT_EQ(*text_of(log.changes[0].applied), fingerprint(entry_lines()));
}

TEST_F(CodexTest, ModelProviderIsSetReplacedAndRemovedOnlyWhenNeeded) {
    // Nothing to remove: nothing is written, not even a new file.
    ASSERT_TRUE(set_model_provider(paths, session, kClientCodexManualOff, std::nullopt).ok());
    // Even with nothing to remove, no empty config.toml is created.
    EXPECT_FALSE(vt_test::exists(config));
    EXPECT_TRUE(log.changes.empty());

    // A number is no provider name: it is replaced, and previous keeps it as
    // written, in a form that no reader takes for a name.
    vt_test::write_file(config, "model_provider = 5 # odd\nmodel = \"o3\"\n");
    ASSERT_TRUE(set_model_provider(paths, session, kClientCodexApp, "vantrel").ok());
    EXPECT_EQ(vt_test::read_file(config), "model_provider = \"vantrel\" # odd\nmodel = \"o3\"\n");
    ASSERT_EQ(log.changes.size(), 1u);
    // previous is an object here, so text_of gives null.
    EXPECT_FALSE(text_of(log.changes[0].previous));
    EXPECT_EQ(log.changes[0].previous, json::Value(json::Object{{"toml", "model_provider = 5 # odd\n"}}));

    // Already "vantrel": nothing happens.
    ASSERT_TRUE(set_model_provider(paths, session, kClientCodexApp, "vantrel").ok());
    EXPECT_EQ(log.changes.size(), 1u);

    // Removing it records the former name under the caller's client.
    ASSERT_TRUE(set_model_provider(paths, session, kClientCodexManualOff, std::nullopt).ok());
    EXPECT_EQ(vt_test::read_file(config), "model = \"o3\"\n");
    ASSERT_EQ(log.changes.size(), 2u);
    EXPECT_EQ(log.changes[1].client, kClientCodexManualOff);
    EXPECT_EQ(*text_of(log.changes[1].previous), "vantrel");
    EXPECT_FALSE(log.changes[1].applied);
}

// On when model_provider is "vantrel"; Manual when the provider it names has a base_url that
// contains the gateway host, whatever the scheme or path; Other otherwise, including a missing
// file, a non-string value, a non-string base_url and a named table that does not exist. name is
// set only for On and Manual.
TEST_F(CodexTest, StateTellsOnManualAndOther) {
    GatewayConfig gateway = load_gateway_config();
    struct Case {
        const char* text;  // nullptr: no file
        CodexState::Kind kind;
        const char* name;
    } cases[] = {
        {nullptr, CodexState::Kind::Other, ""},
        {"model_provider = \"vantrel\"\n", CodexState::Kind::On, "vantrel"},
        {"model_provider = 5\n", CodexState::Kind::Other, ""},
        {"model = \"o3\"\n", CodexState::Kind::Other, ""},
        {"model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"http://codex.vantrel.ai/v1/extra\"\n",
         CodexState::Kind::Manual, "mine"},
        {"model_provider = \"mine\"\n[model_providers]\nmine = { base_url = \"wss://codex.vantrel.ai\" }\n",
         CodexState::Kind::Manual, "mine"},
        {"model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"https://api.openai.com/v1\"\n",
         CodexState::Kind::Other, ""},
        {"model_provider = \"mine\"\n[model_providers.mine]\nbase_url = 1\n", CodexState::Kind::Other, ""},
        {"model_provider = \"mine\"\n[model_providers.other]\nbase_url = \"https://codex.vantrel.ai\"\n",
         CodexState::Kind::Other, ""},
    };
    for (const Case& c : cases) {
        if (c.text) vt_test::write_file(config, c.text);
        auto state = codex_state(paths, gateway);
        ASSERT_TRUE(state.ok()) << (c.text ? c.text : "no file");
        EXPECT_EQ(state->kind, c.kind) << (c.text ? c.text : "no file");
        EXPECT_EQ(state->name, c.name);
    }
    // A URL without a scheme is looked for whole.
    gateway.codex_url = "codex.example";
    // The dotted-key form of the provider table is read the same as a [model_providers.x] header.
    vt_test::write_file(config, "model_provider = \"x\"\nmodel_providers.x.base_url = \"https://codex.example/v2\"\n");
    EXPECT_EQ(codex_state(paths, gateway)->kind, CodexState::Kind::Manual);
}

// Errors from loading config.toml: an invalid file gives the parser's line and column;
// ensure_provider_table gives the same failure under a context whose outermost text names the
// file.
TEST_F(CodexTest, UnreadableAndInvalidFilesAreErrorsThatTouchNothing) {
    vt_test::write_file(config, "model_provider = \"openai\"\nbroken = \n");
    auto state = codex_state(paths, load_gateway_config());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message(), config + " nie jest poprawnym TOML-em: expected a value at line 2, column 10");
    SetupCtx c = ctx();
    auto r = ensure_provider_table(c, kKey);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), config + " nie jest poprawnym TOML-em");

    // A byte that is not valid UTF-8 fails the read before any TOML parsing.
    vt_test::write_file(config, "model = \"\xFF\"\n");
    auto bad = load_codex_config(config);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "nie mogę odczytać " + config + ": stream did not contain valid UTF-8");

    // A directory in place of the file fails with a nonzero OS code.
    vt_test::make_dirs(config + ".d");
    auto dir = load_codex_config(config + ".d");
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().outermost(), "nie mogę odczytać " + config + ".d");
    EXPECT_NE(dir.error().os_code(), 0);
    // None of these failures leave a record or a backup.
    EXPECT_TRUE(log.changes.empty());
    EXPECT_TRUE(backups().empty());

    // saved_table_error puts a fixed prefix before the parser's message.
    EXPECT_EQ(saved_table_error(Error("expected a value at line 1, column 5")).message(),
              "zapisana tabela dostawcy: expected a value at line 1, column 5");
}

}  // namespace
