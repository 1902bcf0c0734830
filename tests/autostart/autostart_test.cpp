// Start at login in a temporary home: the XDG autostart entry and the macOS
// launch agent (both forms run here), the Exec quoting, and the running
// program's place in test mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "autostart/autostart.h"
#include "autostart/autostart_forms.h"
#include "engine/locations.h"
#include "platform/system.h"
#include "support/test_support.h"

using vantrel::HostKind;
using vantrel::app::AutostartPlace;
using vantrel::app::desktop_exec_arguments;
using vantrel::app::desktop_exec_value;
using vantrel::app::make_autostart;
using vt_test::TempDir;

namespace {

struct Form {
    const char* name;
    HostKind kind;
    const char* entry;  // under the home
};

const Form kForms[] = {
    {"XdgAutostartEntry", HostKind::Linux, ".config/autostart/vantrel.desktop"},
    {"MacOSLaunchAgent", HostKind::MacOS, "Library/LaunchAgents/vantrel.app.plist"},
};

class AutostartForm : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override { vantrel::set_host_kind_for_testing(GetParam().kind); }
    void TearDown() override { vantrel::reset_host_kind_for_testing(); }

    AutostartPlace place(const std::string& program) const {
        return AutostartPlace{home.path(), home / ".config", program};
    }
    std::string entry() const { return home / GetParam().entry; }

    TempDir home;
};

TEST_P(AutostartForm, EnableQueryDisable) {
    // Characters that each file form must quote or escape.
    const std::string program = home / "Apps/my \"vantrel\" $HOME `x` 100% & <b>\\/vantrel";
    auto facility = make_autostart(place(program));
    auto state = facility->is_enabled();
    ASSERT_TRUE(state.ok()) << state.error().message();
    EXPECT_FALSE(*state);

    ASSERT_TRUE(facility->enable().ok());
    EXPECT_TRUE(vt_test::exists(entry()));
    EXPECT_TRUE(*facility->is_enabled());
    ASSERT_TRUE(facility->enable().ok());  // again: still one entry, still on
    EXPECT_TRUE(*facility->is_enabled());

    // The same entry seen by another copy of the program is not its own.
    EXPECT_FALSE(*make_autostart(place(program + "2"))->is_enabled());
    EXPECT_FALSE(*make_autostart(place(home / "vantrel"))->is_enabled());

    ASSERT_TRUE(facility->disable().ok());
    EXPECT_FALSE(vt_test::exists(entry()));
    EXPECT_FALSE(*facility->is_enabled());
    EXPECT_TRUE(facility->disable().ok());  // nothing there: no error
}

TEST_P(AutostartForm, EntryPointingElsewhereIsReplaced) {
    ASSERT_TRUE(make_autostart(place("/opt/old/vantrel"))->enable().ok());
    auto facility = make_autostart(place("/opt/new/vantrel"));
    EXPECT_FALSE(*facility->is_enabled());
    ASSERT_TRUE(facility->enable().ok());
    EXPECT_TRUE(*facility->is_enabled());
    EXPECT_THAT(vt_test::read_file(entry()), testing::Not(testing::HasSubstr("/opt/old")));
}

TEST_P(AutostartForm, PathsNoEntryCanHoldAreRefused) {
    for (std::string program : {std::string("/opt/\x01vantrel"), std::string("/opt/\xff/vantrel")}) {
        auto r = make_autostart(place(program))->enable();
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error().message(), testing::StartsWith("cannot switch start at login on: the program's path"));
        EXPECT_FALSE(vt_test::exists(entry()));
    }
}

TEST_P(AutostartForm, UnwritableConfigurationReportsTheFacilityError) {
    // A file where the entry's directory should be.
    std::string blocker = home / (GetParam().kind == HostKind::Linux ? ".config/autostart" : "Library/LaunchAgents");
    vt_test::write_file(blocker, "not a directory");
    auto facility = make_autostart(place("/opt/vantrel/vantrel"));
    auto r = facility->enable();
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), testing::StartsWith("cannot switch start at login on: cannot create "));
    auto state = facility->is_enabled();
    ASSERT_FALSE(state.ok());
    EXPECT_THAT(state.error().message(), testing::StartsWith("cannot read " + entry() + ": "));
}

INSTANTIATE_TEST_SUITE_P(Forms, AutostartForm, ::testing::ValuesIn(kForms),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(XdgAutostart, TheEntryFile) {
    TempDir home;
    vantrel::set_host_kind_for_testing(HostKind::Linux);
    ASSERT_TRUE(make_autostart(AutostartPlace{home.path(), home / "cfg", "/opt/vantrel/vantrel"})->enable().ok());
    vantrel::reset_host_kind_for_testing();
    EXPECT_EQ(vt_test::read_file(home / "cfg/autostart/vantrel.desktop"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=vantrel\n"
              "Comment=vantrel desktop switcher: one switch per app, in the menu bar or tray.\n"
              "Exec=\"/opt/vantrel/vantrel\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

TEST(XdgAutostart, SwitchedOffByTheDesktopOrByHand) {
    TempDir home;
    vantrel::set_host_kind_for_testing(HostKind::Linux);
    auto facility = make_autostart(AutostartPlace{home.path(), home / "cfg", "/opt/vantrel/vantrel"});
    const std::string path = home / "cfg/autostart/vantrel.desktop";
    struct Case {
        const char* text;
        bool enabled;
    };
    const Case cases[] = {
        {"[Desktop Entry]\nExec=/opt/vantrel/vantrel\n", true},  // unquoted is fine
        {"[Desktop Entry]\nExec = \"/opt/vantrel/vantrel\"\nHidden=false\n", true},
        {"[Desktop Entry]\nExec=\"/opt/vantrel/vantrel\"\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=\"/opt/vantrel/vantrel\"\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=\"/opt/vantrel/vantrel\" --hidden\n", false},
        {"[Desktop Entry]\nExec=\"/opt/vantrel/vantrel\n", false},  // broken quoting
        {"[Desktop Entry]\nName=vantrel\n", false},
        {"[Other]\nExec=/opt/vantrel/vantrel\n", false},
    };
    for (const Case& c : cases) {
        vt_test::write_file(path, c.text);
        auto state = facility->is_enabled();
        ASSERT_TRUE(state.ok());
        EXPECT_EQ(*state, c.enabled) << c.text;
    }
    vantrel::reset_host_kind_for_testing();
}

TEST(XdgAutostart, ExecQuotingTable) {
    struct Case {
        std::string program;
        std::string exec;
    };
    const Case cases[] = {
        {"/usr/bin/vantrel", R"("/usr/bin/vantrel")"},
        {"/home/ann/My Apps/vantrel", R"("/home/ann/My Apps/vantrel")"},
        {"/a\"b", R"("/a\\"b")"},
        {"/a$b`c", R"("/a\\$b\\`c")"},
        {"/a\\b", R"("/a\\\\b")"},  // four backslashes for one
        {"/100%/v", R"("/100%%/v")"},
        {"/a\tb\nc", R"("/a\tb\nc")"},
        {"/zażółć/vantrel", "\"/zażółć/vantrel\""},
    };
    for (const Case& c : cases) {
        auto exec = desktop_exec_value(c.program);
        ASSERT_TRUE(exec) << c.program;
        EXPECT_EQ(*exec, c.exec) << c.program;
        auto args = desktop_exec_arguments(*exec);
        ASSERT_TRUE(args) << c.exec;
        EXPECT_EQ(*args, std::vector<std::string>{c.program}) << c.exec;
    }
    EXPECT_FALSE(desktop_exec_value(""));
}

TEST(LaunchAgent, ThePlist) {
    TempDir home;
    vantrel::set_host_kind_for_testing(HostKind::MacOS);
    ASSERT_TRUE(make_autostart(AutostartPlace{home.path(), home / "cfg",
                                              "/Applications/A & B.app/Contents/MacOS/vantrel"})
                    ->enable()
                    .ok());
    vantrel::reset_host_kind_for_testing();
    EXPECT_EQ(vt_test::read_file(home / "Library/LaunchAgents/vantrel.app.plist"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "  <key>Label</key>\n"
              "  <string>vantrel.app</string>\n"
              "  <key>ProgramArguments</key>\n"
              "  <array>\n"
              "    <string>/Applications/A &amp; B.app/Contents/MacOS/vantrel</string>\n"
              "  </array>\n"
              "  <key>RunAtLoad</key>\n"
              "  <true/>\n"
              "</dict>\n"
              "</plist>\n");
}

// The running program's place follows the location rules: the test home
// in test mode (XDG_CONFIG_HOME not read), else XDG_CONFIG_HOME.
TEST(RunningAutostart, PlaceFollowsTheLocationRules) {
    TempDir home, xdg;
    auto exe = vantrel::current_exe_path();
    ASSERT_TRUE(exe.ok());
    {
        vt_test::ScopedEnv env;
        env.set("VANTREL_HOME", home.path()).set("XDG_CONFIG_HOME", xdg.path());
        auto place = vantrel::app::running_autostart_place();
        ASSERT_TRUE(place.ok());
        EXPECT_EQ(place->home, home.path());
        EXPECT_EQ(place->config_dir, home / ".config");
        EXPECT_EQ(place->program, *exe);

        vantrel::set_host_kind_for_testing(HostKind::Linux);
        auto& facility = vantrel::app::autostart();
        ASSERT_TRUE(facility.enable().ok());
        EXPECT_TRUE(vt_test::exists(home / ".config/autostart/vantrel.desktop"));
        EXPECT_TRUE(*facility.is_enabled());
        ASSERT_TRUE(facility.disable().ok());
        EXPECT_FALSE(*facility.is_enabled());
        vantrel::reset_host_kind_for_testing();
    }
    {
        vt_test::ScopedEnv env;
        env.unset("VANTREL_HOME").set("HOME", home.path()).set("XDG_CONFIG_HOME", xdg.path());
        auto place = vantrel::app::running_autostart_place();
        ASSERT_TRUE(place.ok());
        EXPECT_EQ(place->home, home.path());
        EXPECT_EQ(place->config_dir, xdg.path());
    }
}

}  // namespace
