// Start at login in a temporary home: the XDG autostart entry and the macOS
// launch agent (both forms run here), the Exec quoting read back by GLib,
// and the running program's place: in test mode, installed, moved, deleted.
#include <filesystem>
#include <future>
#include <gio/gdesktopappinfo.h>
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
    void SetUp() override { host.set(GetParam().kind); }

    AutostartPlace place(const std::string& program) const {
        return AutostartPlace{home.path(), home / ".config", program};
    }
    std::string entry() const { return home / GetParam().entry; }

    TempDir home;
    vt_test::ScopedHostKind host;
};

TEST_P(AutostartForm, EnableQueryDisable) {
    // Characters that each file form must quote or escape (a desktop entry
    // cannot hold a '%' that the desktop would start: see below).
    const std::string percent = GetParam().kind == HostKind::MacOS ? " 100%" : "";
    const std::string program = home / ("Apps/my \"vantrel\" $HOME `x`" + percent + " & <b>\\/vantrel");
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
    {
        vt_test::ScopedHostKind host(HostKind::Linux);
        ASSERT_TRUE(make_autostart(AutostartPlace{home.path(), home / "cfg", "/opt/vantrel/vantrel"})->enable().ok());
    }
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
    vt_test::ScopedHostKind host(HostKind::Linux);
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
    {
        vt_test::ScopedHostKind host(HostKind::MacOS);
        ASSERT_TRUE(make_autostart(AutostartPlace{home.path(), home / "cfg",
                                                  "/Applications/A & B.app/Contents/MacOS/vantrel"})
                        ->enable()
                        .ok());
    }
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

// GLib's own reader (GNOME's at login) takes the written entry and starts
// the program at its path, whatever characters the path holds.
TEST(XdgAutostart, GLibStartsTheWrittenEntry) {
    TempDir home;
    vt_test::ScopedHostKind host(HostKind::Linux);
    // GLib announces each launch on the session bus: no bus here, and none
    // started for it.
    vt_test::ScopedEnv env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home / "no-bus").unset("DISPLAY");
    const std::string names[] = {"plain",        "with space",  "quote \" in it", "dollar $HOME", "back`tick`",
                                 "back\\slash",  "zażółć",      "tab\there",      "new\nline",    "semi;colon 'single'"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string program = home / ("Apps/" + name + "/vantrel");
        const std::string started = home / "started";
        ::unlink(started.c_str());
        vt_test::write_file(program, "#!/bin/sh\n: > '" + started + "'\n", 0755);
        ASSERT_TRUE(make_autostart(AutostartPlace{home.path(), home / "cfg", program})->enable().ok());

        g_autoptr(GKeyFile) file = g_key_file_new();
        g_autoptr(GError) error = nullptr;
        ASSERT_TRUE(g_key_file_load_from_file(file, (home / "cfg/autostart/vantrel.desktop").c_str(), G_KEY_FILE_NONE,
                                              &error))
            << error->message;
        g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(file);
        ASSERT_NE(info, nullptr) << "GLib refuses the entry";
        ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << error->message;
        EXPECT_TRUE(vt_test::eventually([&] { return vt_test::exists(started); })) << "the program did not start";
    }
}

// A desktop entry would hold a '%' as "%%", but GLib looks for the program
// before undoing that, finds none and never starts the entry: such a path
// is refused with a text that says why.
TEST(XdgAutostart, APathWithAPercentSignIsRefusedClearly) {
    TempDir home;
    vt_test::ScopedHostKind host(HostKind::Linux);
    const std::string program = home / "100% sure/vantrel";
    vt_test::write_file(program, "#!/bin/sh\n", 0755);
    auto r = make_autostart(AutostartPlace{home.path(), home / "cfg", program})->enable();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(),
              "cannot switch start at login on: the program's path holds a \"%\", with which the desktop would not "
              "start it: " + program);
    EXPECT_FALSE(vt_test::exists(home / "cfg/autostart/vantrel.desktop"));

    // The entry the rules give for it, as GLib meets it.
    g_autoptr(GKeyFile) file = g_key_file_new();
    std::string entry = "[Desktop Entry]\nType=Application\nName=vantrel\nExec=" + *desktop_exec_value(program) + "\n";
    ASSERT_TRUE(g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr));
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_keyfile(file);
    EXPECT_EQ(info, nullptr);
}

// A carriage return is written as a character reference: raw, every XML
// reader (launchd's too) would read a line feed and look for another path.
TEST(LaunchAgent, ACarriageReturnIsWrittenAsAReference) {
    TempDir home;
    vt_test::ScopedHostKind host(HostKind::MacOS);
    const std::string program = "/Applications/a\rb/vantrel";
    auto facility = make_autostart(AutostartPlace{home.path(), home / "cfg", program});
    ASSERT_TRUE(facility->enable().ok());
    const std::string path = home / "Library/LaunchAgents/vantrel.app.plist";
    std::string plist = vt_test::read_file(path);
    EXPECT_THAT(plist, testing::HasSubstr("<string>/Applications/a&#13;b/vantrel</string>"));
    EXPECT_EQ(plist.find('\r'), std::string::npos);
    EXPECT_TRUE(*facility->is_enabled());

    // An agent written with the raw character names the path with a line
    // feed: not this program.
    size_t at = plist.find("&#13;");
    vt_test::write_file(path, plist.replace(at, 5, "\r"));
    EXPECT_FALSE(*facility->is_enabled());
    EXPECT_TRUE(*make_autostart(AutostartPlace{home.path(), home / "cfg", "/Applications/a\nb/vantrel"})->is_enabled());
}

// The program as it runs: the probe switches start at login on for itself
// once the test has moved, deleted or updated it, and prints the path that
// would start it again.
class RunningProgram : public ::testing::Test {
protected:
    // Starts the probe at `path` (through `via`, when given), lets `change`
    // act on it while it runs, and gives its output.
    std::string run_probe(const std::string& path, const std::function<void()>& change, const std::string& via = "") {
        vt_test::write_file(path, vt_test::read_file(PROGRAM_PATH_PROBE), 0755);
        std::string sync = tmp / "sync";
        std::filesystem::remove_all(sync);
        vt_test::make_dirs(sync);
        auto running = std::async(std::launch::async, [&] {
            return vt_test::run(via.empty() ? path : via, {sync}, {{"VANTREL_HOME", home.path()}});
        });
        vt_test::eventually([&] { return vt_test::exists(sync + "/started"); });
        change();
        vt_test::write_file(sync + "/go", "");
        auto out = running.get();
        EXPECT_EQ(out.err, "");
        return out.out;
    }
    std::string entry() const { return home / ".config/autostart/vantrel.desktop"; }

    TempDir tmp, home;
    vt_test::ScopedHostKind host{HostKind::Linux};
};

TEST_F(RunningProgram, ADeletedCopySaysSoAndWritesNoEntry) {
    const std::string program = tmp / "app/vantrel";
    std::string out = run_probe(program, [&] { std::filesystem::remove(program); });
    EXPECT_EQ(out, "autostart: cannot switch start at login on: this copy of vantrel was moved or deleted after it "
                   "started: nothing is at " + program + "\n"
                   "program: this copy of vantrel was moved or deleted after it started: nothing is at " + program +
                       "\n");
    EXPECT_FALSE(vt_test::exists(entry()));
}

TEST_F(RunningProgram, AMovedCopyIsFollowed) {
    std::string out = run_probe(tmp / "app/vantrel", [&] { std::filesystem::rename(tmp / "app", tmp / "moved"); });
    const std::string moved = std::filesystem::canonical(tmp / "moved/vantrel").string();
    EXPECT_EQ(out, "autostart: on\nprogram: " + moved + "\n");
    EXPECT_THAT(vt_test::read_file(entry()), testing::HasSubstr("Exec=\"" + moved + "\"\n"));
}

// Installed with a folder per release: the entry and the restart name the
// installation's link, never the release's folder, which the next update
// removes; after an update the link names the new release.
TEST_F(RunningProgram, AnInstalledCopyIsNamedByItsLink) {
    const std::string prefix = std::filesystem::canonical(tmp.path()).string() + "/prefix";
    const std::string link = prefix + "/bin/vantrel";
    vt_test::make_dirs(prefix + "/bin");
    ASSERT_EQ(::symlink("../lib/vantrel/0.1.2/vantrel", link.c_str()), 0);
    vt_test::write_file(prefix + "/lib/vantrel/0.2.0/vantrel", vt_test::read_file(PROGRAM_PATH_PROBE), 0755);
    std::string out = run_probe(
        prefix + "/lib/vantrel/0.1.2/vantrel",
        [&] {
            ASSERT_EQ(::symlink("../lib/vantrel/0.2.0/vantrel", (prefix + "/bin/.new").c_str()), 0);
            ASSERT_EQ(::rename((prefix + "/bin/.new").c_str(), link.c_str()), 0);
        },
        link);
    EXPECT_EQ(out, "autostart: on\nprogram: " + link + "\n");
    EXPECT_THAT(vt_test::read_file(entry()), testing::HasSubstr("Exec=\"" + link + "\"\n"));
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

        vt_test::ScopedHostKind host(HostKind::Linux);
        auto& facility = vantrel::app::autostart();
        ASSERT_TRUE(facility.enable().ok());
        EXPECT_TRUE(vt_test::exists(home / ".config/autostart/vantrel.desktop"));
        EXPECT_TRUE(*facility.is_enabled());
        ASSERT_TRUE(facility.disable().ok());
        EXPECT_FALSE(*facility.is_enabled());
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
