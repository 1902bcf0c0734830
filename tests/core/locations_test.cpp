/*
 * Tests how file locations, gateway settings and the executable's own path are derived from the
 * environment and the file system. resolve_paths reads VANTREL_HOME, XDG_CONFIG_HOME and HOME, or
 * the user database, into Paths. The client path helpers then build on its home and overridden
 * fields. load_gateway_config reads the URL and anon-key variables and applies normalize_url to
 * the URLs. The executable-path tests build real files, links and a probe program in temporary
 * directories to exercise is_dev_build and installed_copy.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "clients/claude_code/claude_code.h"
#include "clients/codex/codex.h"
#include "engine/locations.h"
#include "util/path.h"
#include "support/test_support.h"

using namespace vantrel;
using vt_test::ScopedEnv;
using vt_test::TempDir;
namespace fs = std::filesystem;

namespace {

// Starts every case from an environment without any of our variables.
class LocationsTest : public ::testing::Test {
protected:
    LocationsTest() {
        // Each of these variables changes what the functions under test return, so they are unset
        // for a known start; the ScopedEnv member restores them when the test ends.
        for (const char* name : {"VANTREL_HOME", "XDG_CONFIG_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR",
                                 "VANTREL_CLAUDE_URL", "VANTREL_CODEX_URL", "VANTREL_SUPABASE_URL",
                                 "VANTREL_SUPABASE_ANON_KEY"})
            env.unset(name);
        env.set("HOME", "/home/ann");
    }
    ScopedEnv env;
};

TEST_F(LocationsTest, TestModeTakesTheGivenDirectoryAndIgnoresTheOtherLocationVariables) {
    // A non-empty VANTREL_HOME becomes home, the store goes to home + "/.config/vantrel", and both
    // client paths go under home even though the client variables are set.
    env.set("VANTREL_HOME", "/tmp/t").set("XDG_CONFIG_HOME", "/x").set("CODEX_HOME", "/c").set("CLAUDE_CONFIG_DIR", "/d");
    auto p = resolve_paths();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->home, "/tmp/t");
    EXPECT_EQ(p->store_dir, "/tmp/t/.config/vantrel");
    EXPECT_TRUE(p->overridden);
    EXPECT_EQ(codex_config_path(*p), "/tmp/t/.codex/config.toml");
    EXPECT_EQ(claude_settings_path(*p), "/tmp/t/.claude/settings.json");
}

TEST_F(LocationsTest, ResolvesTheStoreDirectory) {
    // Rules traced by the cases: an empty VANTREL_HOME counts as unset, but a blank one is taken
    // verbatim as a relative home. A non-empty XDG_CONFIG_HOME gives XDG_CONFIG_HOME + "/vantrel",
    // even when it is relative. Otherwise the store is HOME + "/.config/vantrel". For example,
    // HOME "/home/ann/" keeps its slash in home, yet the store path has no doubled slash.
    struct Case {
        const char* name;
        const char* vantrel_home;  // nullptr: unset
        const char* xdg;
        const char* home;
        std::string home_expected, store_expected;
        bool overridden;
    } cases[] = {
        {"empty VANTREL_HOME is not test mode", "", nullptr, "/home/ann", "/home/ann", "/home/ann/.config/vantrel", false},
        {"blank VANTREL_HOME is a relative test home", "  ", nullptr, "/home/ann", "  ", "  /.config/vantrel", true},
        {"XDG_CONFIG_HOME wins", nullptr, "/cfg", "/home/ann", "/home/ann", "/cfg/vantrel", false},
        {"empty XDG_CONFIG_HOME is ignored", nullptr, "", "/home/ann", "/home/ann", "/home/ann/.config/vantrel", false},
        {"relative XDG_CONFIG_HOME stays relative", nullptr, "cfg", "/home/ann", "/home/ann", "cfg/vantrel", false},
        {"home with a trailing slash", nullptr, nullptr, "/home/ann/", "/home/ann/", "/home/ann/.config/vantrel", false},
        {"non-UTF-8 home is taken byte for byte", nullptr, nullptr, "/home/\xff", "/home/\xff", "/home/\xff/.config/vantrel", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This nested ScopedEnv undoes the case's variables after each iteration, while the
        // fixture's unsets stay in force.
        ScopedEnv local;
        if (c.vantrel_home) local.set("VANTREL_HOME", c.vantrel_home);
        if (c.xdg) local.set("XDG_CONFIG_HOME", c.xdg);
        local.set("HOME", c.home);
        auto p = resolve_paths();
        ASSERT_TRUE(p.ok());
        EXPECT_EQ(p->home, c.home_expected);
        EXPECT_EQ(p->store_dir, c.store_expected);
        EXPECT_EQ(p->overridden, c.overridden);
    }
}

TEST_F(LocationsTest, ClientConfigurationDirectoriesComeFromTheirVariablesOutsideTestMode) {
    // Outside test mode these variables name the client configuration directories directly, and a
    // relative one stays relative.
    env.set("CODEX_HOME", "/opt/codex").set("CLAUDE_CONFIG_DIR", "rel/claude");
    auto p = resolve_paths();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(codex_config_path(*p), "/opt/codex/config.toml");
    EXPECT_EQ(claude_settings_path(*p), "rel/claude/settings.json");
    // The helpers read the variables when called, not from Paths, so emptying them after
    // resolve_paths already falls back to home/.codex and home/.claude.
    env.set("CODEX_HOME", "").set("CLAUDE_CONFIG_DIR", "");
    EXPECT_EQ(codex_config_path(*p), "/home/ann/.codex/config.toml");
    EXPECT_EQ(claude_settings_path(*p), "/home/ann/.claude/settings.json");
}

// Without HOME the user database decides; a user id without an entry there
// has no home directory at all.  Runs in a child that drops to such an id.
TEST_F(LocationsTest, WithoutHomeTheUserDatabaseDecides) {
    // With HOME unset, resolve_paths still succeeds for a user that has a home entry, and test
    // mode stays off.
    env.unset("HOME");
    auto p = resolve_paths();
    ASSERT_TRUE(p.ok());
    EXPECT_FALSE(p->home.empty());
    EXPECT_FALSE(p->overridden);

    // Only root can switch to an arbitrary user id, so the rest is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user id without a user database entry";
    int status = vt_test::wait_child(vt_test::fork_child([] {
        // Exit 3 means the switch itself failed; the parent expects 0, so that also fails the
        // test.
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) return 3;
        auto r = resolve_paths();
        bool right = !r.ok() && r.error().message() == "cannot find the home directory";
        ::setenv("VANTREL_HOME", "/tmp/t", 1);  // test mode never looks the home up
        // Once VANTREL_HOME is set, the same id with no home entry resolves without error.
        bool test_mode_ok = resolve_paths().ok();
        return right && test_mode_ok ? 0 : 1;
    }));
    // The result travels as the child's exit status: 0 only when both checks held.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LocationsTest, SettingVariablesAreTakenOnlyWhenUsable) {
    // The value is trimmed of white space, including Unicode spaces, and then loses its trailing
    // slashes. A value that is empty after trimming, or not valid UTF-8, falls back to the
    // default. The "///" case gives "" rather than the default, so emptiness is judged before the
    // slashes go. The blank left by "/ /" is not trimmed a second time.
    struct Case {
        const char* value;  // nullptr: unset
        std::string claude_url;
    } cases[] = {
        {nullptr, "https://claude.vantrel.ai"},
        {" https://gw.example//  ", "https://gw.example"},
        {"https://gw.example/ /", "https://gw.example/ "},
        {"   ", "https://claude.vantrel.ai"},
        {"\t\n\xe2\x80\x83", "https://claude.vantrel.ai"},  // tab, line feed, em space
        {"https://gw.example/\xff", "https://claude.vantrel.ai"},
        {"///", ""},
        {"", "https://claude.vantrel.ai"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv local;
        if (c.value) local.set("VANTREL_CLAUDE_URL", c.value);
        EXPECT_EQ(load_gateway_config().claude_url, c.claude_url);
    }
}

TEST_F(LocationsTest, GatewayConfigurationDefaultsAndOverrides) {
    // With no variables set, every field takes its built-in default; the default anon key is 208
    // characters long.
    GatewayConfig d = load_gateway_config();
    EXPECT_EQ(d.codex_url, "https://codex.vantrel.ai");
    EXPECT_EQ(d.supabase_url, "https://auth.vantrel.ai");
    ASSERT_TRUE(d.supabase_anon_key.has_value());
    EXPECT_EQ(d.supabase_anon_key->size(), 208u);

    // The URL values go through the same trimming and trailing-slash removal as above.
    env.set("VANTREL_CODEX_URL", "http://127.0.0.1:9/").set("VANTREL_SUPABASE_URL", " http://127.0.0.1:8 ");
    env.set("VANTREL_SUPABASE_ANON_KEY", "  anon key  ");
    GatewayConfig c = load_gateway_config();
    EXPECT_EQ(c.codex_url, "http://127.0.0.1:9");
    EXPECT_EQ(c.supabase_url, "http://127.0.0.1:8");
    EXPECT_EQ(c.supabase_anon_key, "  anon key  ");  // the key is never trimmed

    // A blank anon key counts as unset, so the default comes back, even though a non-blank key is
    // kept untrimmed.
    env.set("VANTREL_SUPABASE_ANON_KEY", " \t ");
    EXPECT_EQ(load_gateway_config().supabase_anon_key->size(), 208u);
}

TEST(NormalizeUrl, TrimsWhiteSpaceThenTrailingSlashes) {
    // White space is trimmed first, then only slashes come off the end; white space exposed by
    // removing a slash stays, as "/ /" giving "/ " shows.
    EXPECT_EQ(normalize_url("\xe3\x80\x80https://a/\t"), "https://a");  // ideographic space
    EXPECT_EQ(normalize_url("https://a/b/"), "https://a/b");
    EXPECT_EQ(normalize_url("/ /"), "/ ");
    EXPECT_EQ(normalize_url(""), "");
}

// The path written into the clients' configurations names the executable's
// own file: also when it was started through a symbolic link (as from
// /usr/local/bin), and after an update replaced the file while it ran.
TEST(ExecutablePath, NamesTheFileBehindALinkAndAfterAnUpdateReplacedIt) {
    TempDir dir;
    // The temporary directory itself may lie behind a link.
    const std::string exe = fs::canonical(dir.path()).string() + "/app/bin/vantrel";
    const std::string link = dir / "vantrel";
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(EXE_PATH_PROBE, exe);
    fs::create_symlink(exe, link);

    // Run through the link with no arguments, the probe prints the link's target, not the link.
    auto direct = vt_test::run(link, {});
    EXPECT_EQ(direct.err, "");
    EXPECT_EQ(direct.out, exe);

    // The second run gets dir as an argument. The test waits up to 1000 × 10 ms for a "started"
    // file in dir, swaps the file, and then writes "go".
    auto running = std::async(std::launch::async, [&] { return vt_test::run(link, {dir.path()}); });
    for (int i = 0; i < 1000 && !vt_test::exists(dir / "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Copying to a side name and renaming over exe replaces the running program's file with a new
    // one, yet the expected output is still exe.
    fs::copy_file(EXE_PATH_PROBE, exe + ".new");
    fs::rename(exe + ".new", exe);
    vt_test::write_file(dir / "go", "");
    auto replaced = running.get();
    EXPECT_EQ(replaced.err, "");
    EXPECT_EQ(replaced.out, exe);
}

// True when some path component, the last one included, is exactly "target"; a different case or a
// longer name such as "targets" or "my-target" does not count.
TEST(ExecutablePath, DevelopmentBuildsLieUnderATargetDirectory) {
    struct Case {
        const char* path;
        bool dev;
    } cases[] = {
        {"/src/app/target/release/vantrel", true},
        {"target/debug/vantrel", true},
        {"/opt/target", true},
        {"/src/app/targets/release/vantrel", false},
        {"/src/app/Target/release/vantrel", false},
        {"/src/app/my-target/vantrel", false},
        {"/Applications/vantrel.app/Contents/MacOS/vantrel", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_dev_build(c.path), c.dev) << c.path;
}

// This project's CMake build trees are development builds as well: the
// program in the folder of a CMakeCache.txt or one below it.  The test
// programs built there are not the program.
TEST(ExecutablePath, DevelopmentBuildsIncludeThisProjectsBuildTrees) {
    // An empty CMakeCache.txt marks dir/build as a build tree for is_dev_build.
    TempDir dir;
    vt_test::write_file(dir / "build/CMakeCache.txt", "");
    struct Case {
        std::string path;
        bool dev;
    } cases[] = {
        {dir / "build/vantrel", true},
        {dir / "build/bin/vantrel", true},
        {dir / "build/shell-test/vantrel", true},
        {dir / "build/a/b/vantrel", false},
        {dir / "prefix/lib/vantrel/vantrel", false},
        {dir / "build/tests/test_core", false},  // a program of the tests, not the program
    };
    for (const auto& c : cases) EXPECT_EQ(is_dev_build(c.path), c.dev) << c.path;
    // The vantrel program built for this test run is itself a development build.
    EXPECT_TRUE(is_dev_build(vt_test::vantrel_exe()));
}

// The client apps are given an installed copy's link, which outlives the
// release folder the program runs from: an update removes that folder.
TEST(ExecutablePath, AnInstalledCopyIsStartedThroughItsLink) {
    TempDir dir;
    const std::string prefix = fs::canonical(dir.path()).string();
    // Only empty regular files are made; installed_copy is given paths and reads links, and none
    // of these files is run.
    for (const char* program : {"lib/vantrel/vantrel", "lib/vantrel/0.1.2/vantrel", "lib/vantrel/0.2.0/vantrel",
                                "elsewhere/lib/vantrel/vantrel", "build/bin/vantrel"})
        vt_test::write_file(prefix + "/" + program, "");
    // Replaces prefix/bin/vantrel with a relative link to target.
    auto link_to = [&](const std::string& target) {
        fs::create_directories(prefix + "/bin");
        fs::remove(prefix + "/bin/vantrel");
        fs::create_symlink(target, prefix + "/bin/vantrel");
    };
    struct Case {
        const char* link;  // what bin/vantrel leads to; nullptr: no link
        const char* exe;
        bool installed;
    } cases[] = {
        {"../lib/vantrel/vantrel", "lib/vantrel/vantrel", true},
        {"../lib/vantrel/0.2.0/vantrel", "lib/vantrel/0.2.0/vantrel", true},
        // A release that runs on after an update made another one current.
        {"../lib/vantrel/0.2.0/vantrel", "lib/vantrel/0.1.2/vantrel", true},
        {nullptr, "lib/vantrel/0.2.0/vantrel", false},
        {"../elsewhere/lib/vantrel/vantrel", "lib/vantrel/vantrel", false},
        {"../lib/vantrel/vantrel", "build/bin/vantrel", false},
    };
    for (const auto& c : cases) {
        // Removing the link before every case is what makes the nullptr case run with no link at
        // all.
        fs::remove(prefix + "/bin/vantrel");
        if (c.link) link_to(c.link);
        auto copy = installed_copy(prefix + "/" + c.exe);
        // Asserting here keeps the dereferences below from running on an empty result.
        ASSERT_EQ(copy.has_value(), c.installed) << c.exe << " through " << (c.link ? c.link : "no link");
        if (!copy) continue;
        // The link is reported as the bin path itself, not resolved.
        EXPECT_EQ(copy->link, prefix + "/bin/vantrel");
        EXPECT_EQ(copy->programs_dir, prefix + "/lib/vantrel");
        // running_dir follows the executable, not the link: for lib/vantrel/0.1.2/vantrel it is
        // prefix/lib/vantrel/0.1.2, while the link leads to 0.2.0.
        EXPECT_EQ(copy->running_dir, path_parent(prefix + "/" + c.exe));
    }
}

}  // namespace
