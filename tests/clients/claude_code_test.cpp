/*
 * Tests setup of the Claude Code client against a temporary home. A missing settings.json is
 * created with mode 0600, holding the key-helper command and the gateway env keys in a fixed
 * order. An existing file keeps its other keys and its mode, while credential keys are dropped. A
 * file that is not plain JSON, or whose env is not an object, stops setup with an error and is
 * left untouched. A second run rewrites nothing, and further tests cover shell-variable warnings
 * and the quoting of the key-helper command together with its reverse parse.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "clients/claude_code/claude_code.h"
#include "clients_fixture.h"
#include "edit/json_doc.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class ClaudeCodeTest : public ClientsTest {
protected:
    // Wraps setup_claude_code and reports a failure as a test error with its message; it then
    // returns an empty Report, so callers can keep asserting on sizes instead of calling value()
    // on an error.
    Report setup(Ctx& c) {
        auto report = setup_claude_code(c.ctx);
        EXPECT_TRUE(report.ok()) << report.error().message();
        return report.ok() ? std::move(report).value() : Report{};
    }
};

// Builds the exact warning line expected for one variable name, so tests compare whole texts.
std::string warning(const char* name) {
    return std::string(name) + " jest ustawione w tej powłoce i wygra z ustawieniami Claude Code; usuń je z profilu "
                               "powłoki";
}

TEST_F(ClaudeCodeTest, MissingSettingsBecomeANewFileInTheSetOrder) {
    Ctx c(paths());
    Report report = setup(c);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].kind, ReportKind::Done);
    // The backslash-quotes around the executable are the shell quoting made by claude_key_command,
    // escaped again as a JSON string.
    EXPECT_EQ(read_file(settings_path()),
              "{\n"
              "  \"apiKeyHelper\": \"\\\"/opt/vantrel/bin/vantrel\\\" token --for claude\",\n"
              "  \"env\": {\n"
              "    \"ANTHROPIC_BASE_URL\": \"https://claude.vantrel.ai\",\n"
              "    \"CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY\": \"1\",\n"
              "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\"\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(file_mode(settings_path()), 0600u);
    std::vector<std::string> kinds;
    // Each record is reduced to its target kind, plus the last path element for JSON targets, so
    // one list pins both what is recorded and in what order: the env object appears as a
    // json_container record before its keys, and the newly created file comes last.
    for (const auto& ch : c.log.changes) {
        EXPECT_EQ(ch.client, "claude-code");
        std::string k = target_kind(ch.target);
        if (auto* j = std::get_if<target::Json>(&ch.target)) k += ":" + j->path.back();
        kinds.push_back(k);
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"json:apiKeyHelper", "json_container", "json:ANTHROPIC_BASE_URL",
                                               "json:CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY",
                                               "json:CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "file"}));
}

TEST_F(ClaudeCodeTest, CredentialKeysAreRemovedAndOtherKeysKept) {
    write_file(settings_path(), R"({"model": "opus", "env": {"ANTHROPIC_API_KEY": "sk-old", "KEEP": "me", "LAST": "x"}})",
               0640);
    Ctx c(paths());
    setup(c);
    // ANTHROPIC_API_KEY is gone while model, KEEP and LAST stay. The disable key sits first in
    // env, the other new env keys follow LAST, and apiKeyHelper is appended after env.
    EXPECT_EQ(read_file(settings_path()),
              "{\n"
              "  \"model\": \"opus\",\n"
              "  \"env\": {\n"
              "    \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\": \"1\",\n"
              "    \"KEEP\": \"me\",\n"
              "    \"LAST\": \"x\",\n"
              "    \"ANTHROPIC_BASE_URL\": \"https://claude.vantrel.ai\",\n"
              "    \"CLAUDE_CODE_ENABLE_GATEWAY_MODEL_DISCOVERY\": \"1\"\n"
              "  },\n"
              "  \"apiKeyHelper\": \"\\\"/opt/vantrel/bin/vantrel\\\" token --for claude\"\n"
              "}\n");
    // The existing 0640 mode survives the rewrite rather than being set to 0600.
    EXPECT_EQ(file_mode(settings_path()), 0640u);
    // The removal is recorded last; its previous holds the removed value "sk-old" and its applied
    // flag is false.
    const Change& removed = c.log.changes.back();
    EXPECT_EQ(std::get<target::Json>(removed.target).path, (std::vector<std::string>{"env", "ANTHROPIC_API_KEY"}));
    EXPECT_EQ(removed.previous, json::Value("sk-old"));
    EXPECT_FALSE(removed.applied);
}

TEST_F(ClaudeCodeTest, ASettingsFileWithACommentIsLeftAlone) {
    // A // comment makes the file not plain JSON, so setup fails with that outermost message, the
    // bytes stay as they were, and nothing is recorded.
    const std::string content = "{\n  // mine\n  \"model\": \"opus\"\n}\n";
    write_file(settings_path(), content);
    Ctx c(paths());
    auto report = setup_claude_code(c.ctx);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().outermost(),
              settings_path() + " is not plain JSON (comments or trailing commas?); not touching it");
    EXPECT_EQ(read_file(settings_path()), content);
    EXPECT_TRUE(c.log.changes.empty());
}

TEST_F(ClaudeCodeTest, AnEnvThatIsNotAnObjectStopsBeforeSaving) {
    const std::string content = R"({"env": ["A=1"]})";
    write_file(settings_path(), content);
    Ctx c(paths());
    auto report = setup_claude_code(c.ctx);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error().message(), settings_path() + ": env is not an object");
    EXPECT_EQ(read_file(settings_path()), content);
}

TEST_F(ClaudeCodeTest, RunningTwiceWritesNothingTheSecondTime) {
    write_file(settings_path(), "{}");
    Ctx c(paths());
    Report first = setup(c);
    const size_t records = c.log.changes.size();
    const std::string text = read_file(settings_path());
    struct stat before;
    ASSERT_EQ(::stat(settings_path().c_str(), &before), 0);
    // Deleting the backups directory after the first run lets the test see whether the second run
    // makes a new one.
    std::filesystem::remove_all(store_dir() + "/backups");

    Report second = setup(c);
    struct stat after;
    ASSERT_EQ(::stat(settings_path().c_str(), &after), 0);
    // An unchanged inode shows the second run did not put a new file in place.
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced
    EXPECT_EQ(read_file(settings_path()), text);
    EXPECT_FALSE(exists(store_dir() + "/backups"));
    EXPECT_EQ(c.log.changes.size(), records);
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[0].text, first[0].text);
}

TEST_F(ClaudeCodeTest, ShellVariablesDrawWarningsOutsideTestMode) {
    // An empty value still counts as set. Both variables warn, ANTHROPIC_API_KEY first although it
    // was set second, and test mode (true) gives no warnings.
    env.set("CLAUDE_CODE_OAUTH_TOKEN", "");
    env.set("ANTHROPIC_API_KEY", "sk-x");
    Report lines = shell_env_warnings(false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].kind, ReportKind::Warning);
    EXPECT_EQ(lines[0].text, warning("ANTHROPIC_API_KEY"));
    EXPECT_EQ(lines[1].text, warning("CLAUDE_CODE_OAUTH_TOKEN"));
    EXPECT_TRUE(shell_env_warnings(true).empty());

    // The test home gives only the Done line.
    Ctx c(paths());
    EXPECT_EQ(setup(c).size(), 1u);
    // Unsetting VANTREL_HOME while HOME points at the same directory leaves test mode, so the
    // warnings follow the Done line, three lines in all.
    env.unset("VANTREL_HOME").set("HOME", home);
    Ctx real(paths());
    Report report = setup(real);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[1].text, warning("ANTHROPIC_API_KEY"));
}

// claude_key_command wraps the path in double quotes and backslash-escapes $, backquote, double
// quote and backslash; key_command_path undoes this exactly. An unquoted path or an unclosed quote
// gives none, and a backslash before an ordinary character is kept, so a Windows path reads back
// as written.
TEST(ClaudeKeyCommand, ShellSpecialCharactersInThePathAreEscapedAndReadBack) {
    struct Case {
        std::string exe, command;
    } cases[] = {
        {"/Applications/vantrel.app/Contents/MacOS/vantrel",
         "\"/Applications/vantrel.app/Contents/MacOS/vantrel\" token --for claude"},
        {"/Users/ann/My Apps/it's/vantrel", "\"/Users/ann/My Apps/it's/vantrel\" token --for claude"},
        {"/x/$(rm -rf ~)/`id`/a\"b\\c", "\"/x/\\$(rm -rf ~)/\\`id\\`/a\\\"b\\\\c\" token --for claude"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(claude_key_command(c.exe), c.command);
        EXPECT_EQ(key_command_path(c.command), c.exe);
    }
    EXPECT_FALSE(key_command_path("/bin/vantrel token --for claude"));
    EXPECT_FALSE(key_command_path("\"/bin/vantrel token --for claude"));
    EXPECT_EQ(key_command_path("\"C:\\tools\\v.exe\" token --for claude"), "C:\\tools\\v.exe");
}

}  // namespace
