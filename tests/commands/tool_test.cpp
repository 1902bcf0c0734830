// vantrel-command from outside, and start at login from a copy of it placed
// where a development build would run from.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

namespace {

const char* const kRefused =
    "ERR W trybie testowym i w wersji deweloperskiej uruchamianie razem z systemem jest wyłączone.\n";

class CommandTool : public ::testing::Test {
protected:
    // The tool copied to `dir` under the temporary directory.
    std::string copy_to(const std::string& dir) {
        vt_test::make_dirs(tmp / dir);
        std::string copy = tmp / (dir + "/vantrel-command");
        std::filesystem::copy_file(VANTREL_COMMAND_TOOL, copy);
        return copy;
    }
    vantrel::ProcessOutput run(const std::string& tool, const std::vector<std::string>& args,
                               std::map<std::string, std::string> env) {
        env["PATH"] = "/usr/bin:/bin";
        return vt_test::run(tool, args, env);
    }

    vt_test::TempDir tmp;
};

TEST_F(CommandTool, PrintsTheAnswerOrTheErrorText) {
    std::map<std::string, std::string> env{{"VANTREL_HOME", tmp.path()}};
    auto out = run(VANTREL_COMMAND_TOOL, {"autostart"}, env);
    EXPECT_TRUE(out.success()) << out.err;
    EXPECT_EQ(out.out, "false\n");
    EXPECT_EQ(out.err, "");

    out = run(VANTREL_COMMAND_TOOL, {"login_key", R"({"key":"nope"})"}, env);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.out, "ERR to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)\n");

    out = run(VANTREL_COMMAND_TOOL, {"autostart ", "{}"}, env);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.out, "ERR unknown command \"autostart \"\n");

    out = run(VANTREL_COMMAND_TOOL, {"status", "{"}, env);
    EXPECT_EQ(out.code, 2);
    EXPECT_EQ(out.out, "");
}

// Outside test mode a change is refused only from a path with a directory
// named exactly "target"; otherwise the XDG entry is written and read back.
TEST_F(CommandTool, AutostartFromADevelopmentBuildIsRefused) {
    std::string home = tmp / "home";
    vt_test::make_dirs(home);
    std::map<std::string, std::string> env{{"HOME", home}};

    auto out = run(copy_to("build/target/debug"), {"autostart", R"({"enabled":true})"}, env);
    EXPECT_EQ(out.code, 1);
    EXPECT_EQ(out.out, kRefused);
    EXPECT_FALSE(vt_test::exists(home + "/.config/autostart"));
    // A query is never refused.
    out = run(tmp / "build/target/debug/vantrel-command", {"autostart", R"({"enabled":null})"}, env);
    EXPECT_EQ(out.out, "false\n");

    std::string tool = copy_to("build/targets/debug");
    out = run(tool, {"autostart", R"({"enabled":true})"}, env);
    EXPECT_TRUE(out.success()) << out.out << out.err;
    EXPECT_EQ(out.out, "true\n");
    std::string entry = vt_test::read_file(home + "/.config/autostart/vantrel.desktop");
    EXPECT_NE(entry.find("Exec=\"" + tool + "\"\n"), std::string::npos) << entry;
    out = run(tool, {"autostart", R"({"enabled":false})"}, env);
    EXPECT_EQ(out.out, "false\n");
    EXPECT_FALSE(vt_test::exists(home + "/.config/autostart/vantrel.desktop"));
}

}  // namespace
