/*
 * Tests of heal_client_configs, which runs only when a key is stored and rewrites client settings
 * that have gone stale. Two kinds count as stale: a Claude Code key command naming an executable
 * that no longer exists, and a Codex provider entry that is in force but holds a key other than
 * the stored one. The tests pin down exactly which shapes count as stale. They check that a repair
 * goes into the journal and that nothing is written when nothing is stale: no journal, no lock
 * file, no backup and no replaced file. RepairTest wraps the call and reads `apiKeyHelper` back,
 * and codex_on_with sets Codex up as switched on with a chosen key.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "clients/claude_code/claude_code.h"
#include "clients/codex/codex.h"
#include "clients_fixture.h"
#include "codex_steps.h"
#include "json/json.h"
#include "engine/repair.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class RepairTest : public ClientsTest {
protected:
    // Returns the list of repairs, or an empty list after recording a failure, so a test expecting
    // no repairs still fails when the call errs.
    std::vector<std::string> heal() {
        auto repairs = heal_client_configs();
        EXPECT_TRUE(repairs.ok()) << repairs.error().message();
        return repairs.ok() ? std::move(repairs).value() : std::vector<std::string>{};
    }
    std::string helper() {
        // Assumes settings.json parses and holds `apiKeyHelper` as a string; neither the parse
        // result nor the find result is checked.
        return json::parse(read_file(settings_path())).value().as_object().find("apiKeyHelper")->as_string();
    }
    // Codex switched on with `key` in its provider entry, journal saved.
    void codex_on_with(const std::string& key) {
        // Writes the provider table with `key`, points `model_provider` at "vantrel" while
        // recording the former value in the journal, then saves the journal to the store, so heal
        // sees an entry the system put in force.
        Ctx c(paths());
        ASSERT_TRUE(ensure_provider_table(c.ctx, key).ok());
        ASSERT_TRUE(set_model_provider(c.ctx.paths, c.journal, "codex-app", std::string("vantrel")).ok());
        ASSERT_TRUE(save_journal(c.log, store_dir()).ok());
    }
};

// With no key stored, heal returns before looking at anything: the corrupt journal stays byte for
// byte and the stale helper is kept.
TEST_F(RepairTest, WithoutAKeyNothingIsReadOrWritten) {
    write_file(settings_path(), R"({"apiKeyHelper": "\"/gone/vantrel\" token --for claude"})");
    write_file(codex_path(), "model_provider = \"vantrel\"\n");
    write_file(journal_path(), "{}");  // corrupt, and not even read
    EXPECT_TRUE(heal().empty());
    EXPECT_EQ(read_file(journal_path()), "{}");
    EXPECT_EQ(helper(), "\"/gone/vantrel\" token --for claude");
}

// A stored key alone, with nothing stale, must neither create the journal nor take the changes
// lock.
TEST_F(RepairTest, NothingStaleWritesNothing) {
    store_key();
    EXPECT_TRUE(heal().empty());
    EXPECT_FALSE(exists(journal_path()));
    EXPECT_FALSE(exists(store_dir() + "/changes.lock"));
}

TEST_F(RepairTest, KeyCommandNamingAMissingExecutableIsRewritten) {
    store_key();
    write_file(settings_path(), R"({"apiKeyHelper": "\"/gone/vantrel\" token --for claude", "model": "opus"})");
    EXPECT_EQ(heal().size(), 1u);
    EXPECT_EQ(helper(), claude_key_command(current_exe_path().value()));
    // The edits are in the journal, so switching off puts the old value back.
    auto log = load_journal(store_dir()).value();
    // The first journal entry keeps the stale command as its previous value, which is what
    // switching off restores.
    ASSERT_FALSE(log.changes.empty());
    EXPECT_EQ(log.changes[0].previous, json::Value("\"/gone/vantrel\" token --for claude"));
    EXPECT_TRUE(heal().empty());  // now it names this executable
}

// Only the exact form `"<path>" token --for claude`, with the path quoted and missing, counts as
// stale; each command below breaks that form in one way, and every one must come back unchanged.
TEST_F(RepairTest, KeyCommandsThatAreNotOursOrStillWorkAreLeftAlone) {
    store_key();
    write_file(home + "/other-program", "#!/bin/sh\n", 0755);
    const std::string exe = current_exe_path().value();
    const std::string commands[] = {
        "/gone/vantrel token --for claude",                      // no quotation marks
        "\"/gone/vantrel\" token --for claude --verbose",        // something after it
        "\"/gone/vantrel token --for claude",                    // no closing quotation mark
        "\"" + home + "/other-program\" token --for claude",     // exists
        "\"" + exe + "\" token --for claude",                    // this executable
        "token --for claude",                                    // too short to name a path
    };
    for (const auto& command : commands) {
        json::Object settings{{"apiKeyHelper", command}};
        write_file(settings_path(), json::to_pretty(json::Value(settings)));
        EXPECT_TRUE(heal().empty()) << command;
        EXPECT_EQ(helper(), command);
    }
}

TEST_F(RepairTest, CodexEntryWithAnOlderKeyGetsTheCurrentOne) {
    // The old key is written before store_key, so the entry is in force but holds a key other than
    // the stored one.
    codex_on_with("vt_oldkey0123456789abcdefgh");
    store_key();
    EXPECT_EQ(heal().size(), 1u);
    std::string config = read_file(codex_path());
    EXPECT_NE(config.find(std::string("x-vantrel-token = \"") + kTestKey + "\""), std::string::npos);
    // The old key is replaced outright, not kept beside the new one.
    EXPECT_EQ(config.find("vt_oldkey"), std::string::npos);

    // Equal now: nothing is written, no backup made.
    std::filesystem::remove_all(store_dir() + "/backups");
    struct stat before;
    ::stat(codex_path().c_str(), &before);
    EXPECT_TRUE(heal().empty());
    struct stat after;
    ::stat(codex_path().c_str(), &after);
    // An equal inode number shows the file was not replaced by a new one.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_FALSE(exists(store_dir() + "/backups"));
}

// Neither config has `model_provider = "vantrel"`: the first points at the user's own provider
// even though it holds a key, and in the second the vantrel entry exists but is not the one in
// force.
TEST_F(RepairTest, CodexManualOrOtherIsNeverTouched) {
    store_key();
    const std::string configs[] = {
        "model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"https://codex.vantrel.ai\"\n"
        "http_headers = { x-vantrel-token = \"vt_oldkey0123456789abcdefgh\" }\n",
        "model_provider = \"openai\"\n[model_providers.vantrel]\nhttp_headers = { x-vantrel-token = \"old\" }\n",
    };
    for (const auto& config : configs) {
        write_file(codex_path(), config);
        EXPECT_TRUE(heal().empty());
        EXPECT_EQ(read_file(codex_path()), config);
    }
}

// Only an inline `http_headers` holding the key as a string counts as the key
// in force; the entry itself may be a table or an inline table.
TEST_F(RepairTest, CodexKeyInForceIsReadOnlyFromInlineHeaders) {
    store_key();
    const std::string key = kTestKey;
    // `repaired` false means the key is read as in force and equals the stored one, so nothing
    // changes. True means that form is not read as holding the key, so heal rewrites the entry
    // into inline headers. Such forms are a header table, a dotted key, an array value, an
    // upper-case header name, a trailing space in the value and an array of tables.
    struct Case {
        std::string entry;  // config.toml after `model_provider = "vantrel"`
        bool repaired;
    } cases[] = {
        {"[model_providers.vantrel]\nhttp_headers = { x-vantrel-token = \"" + key + "\" }\n", false},
        {"[model_providers]\nvantrel = { name = \"vantrel\", http_headers = { \"x-vantrel-token\" = \"" + key + "\" } }\n",
         false},
        {"model_providers = { vantrel = { http_headers = { x-vantrel-token = '" + key + "' } } }\n", false},
        {"[model_providers.vantrel]\nname = \"vantrel\"\n[model_providers.vantrel.http_headers]\nx-vantrel-token = \"" +
             key + "\"\n",
         true},
        {"[model_providers.vantrel]\nhttp_headers.x-vantrel-token = \"" + key + "\"\n", true},
        {"[model_providers.vantrel]\nhttp_headers = { x-vantrel-token = [\"" + key + "\"] }\n", true},
        {"[model_providers.vantrel]\nhttp_headers = { X-Vantrel-Token = \"" + key + "\" }\n", true},
        {"[model_providers.vantrel]\nhttp_headers = { x-vantrel-token = \"" + key + " \" }\n", true},
        {"[[model_providers.vantrel]]\nhttp_headers = { x-vantrel-token = \"" + key + "\" }\n", true},
    };
    for (const auto& c : cases) {
        const std::string config = "model_provider = \"vantrel\"\n" + c.entry;
        write_file(codex_path(), config);
        auto repairs = heal_client_configs();
        ASSERT_TRUE(repairs.ok()) << c.entry << repairs.error().message();
        EXPECT_EQ(repairs->size(), c.repaired ? 1u : 0u) << c.entry;
        // A repaired entry always ends up in the inline `http_headers` form.
        if (c.repaired)
            EXPECT_NE(read_file(codex_path()).find("http_headers = { x-vantrel-token = \"" + key + "\" }"),
                      std::string::npos)
                << c.entry;
        else
            EXPECT_EQ(read_file(codex_path()), config);
    }
}

}  // namespace
