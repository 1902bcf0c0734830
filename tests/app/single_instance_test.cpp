// The instance lock that keeps one tray application per user when the
// session bus cannot: where it lies, who may hold it, and a start of the
// built program that finds it held.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "instance/single_instance.h"
#include "support/test_support.h"

using vantrel::app::instance_lock_path;
using vantrel::app::try_take_instance_lock;
using vt_test::TempDir;

namespace {

struct LockPlaceCase {
    const char* name;
    bool test_mode;
    bool runtime_dir;
    const char* expected;  // below the temporary directory
};

class InstanceLockPath : public testing::TestWithParam<LockPlaceCase> {};

TEST_P(InstanceLockPath, LiesInTheRuntimeDirectoryOutsideTestModeElseInTheStoreDirectory) {
    TempDir dir;
    vt_test::ScopedEnv env;
    env.set("HOME", dir / "home").unset("XDG_CONFIG_HOME").set("VANTREL_STORE", "file");
    if (GetParam().test_mode) {
        env.set("VANTREL_HOME", dir / "home");
    } else {
        env.unset("VANTREL_HOME");
    }
    if (GetParam().runtime_dir) {
        env.set("XDG_RUNTIME_DIR", dir / "run");
    } else {
        env.unset("XDG_RUNTIME_DIR");
    }
    auto path = instance_lock_path();
    ASSERT_TRUE(path.ok()) << path.error().message();
    EXPECT_EQ(*path, dir / GetParam().expected);
    // The store directory is made for it; the runtime directory is the
    // session's own.
    if (!GetParam().runtime_dir || GetParam().test_mode) {
        EXPECT_TRUE(vt_test::exists(dir / "home/.config/vantrel"));
    }
}

INSTANTIATE_TEST_SUITE_P(Places, InstanceLockPath,
                         testing::Values(LockPlaceCase{"RuntimeDirectory", false, true, "run/vantrel.app.lock"},
                                         LockPlaceCase{"NoRuntimeDirectory", false, false,
                                                       "home/.config/vantrel/vantrel.app.lock"},
                                         LockPlaceCase{"TestMode", true, true, "home/.config/vantrel/vantrel.app.lock"}),
                         [](const testing::TestParamInfo<LockPlaceCase>& place) { return place.param.name; });

TEST(InstanceLock, OneHolderAtATimeAndNoneOfItsChildren) {
    TempDir dir;
    const std::string path = dir / "vantrel.app.lock";
    auto first = try_take_instance_lock(path);
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_TRUE(first->has_value());
    auto second = try_take_instance_lock(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(second->has_value());

    // A process the holder starts does not keep the lock once the holder
    // lets it go.
    pid_t child = -1;
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {sleep_path, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
    first->reset();
    auto again = try_take_instance_lock(path);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->has_value());
}

TEST(InstanceLock, AFileThatCannotBeOpenedIsAnErrorNamingIt) {
    TempDir dir;
    auto lock = try_take_instance_lock(dir / "missing/vantrel.app.lock");
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error().message().rfind(dir / "missing/vantrel.app.lock", 0), 0u) << lock.error().message();
}

// Without a session bus, a start that finds the lock held ends at once
// with status 0, before anything of the shell (which would fail here for
// want of a display).
TEST(SecondStart, WithoutASessionBusEndsWhenTheLockIsHeld) {
    TempDir home;
    vt_test::ScopedEnv env;
    env.set("VANTREL_HOME", home.path());
    auto path = instance_lock_path();
    ASSERT_TRUE(path.ok());
    auto held = try_take_instance_lock(*path);
    ASSERT_TRUE(held.ok() && held->has_value());
    const vt_test::Env no_bus = {{"VANTREL_HOME", home.path()},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home / "no-bus"}};
    auto r = vt_test::run(vt_test::vantrel_exe(), {}, no_bus);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);

    // Free, the lock lets the start through to the shell.
    held->reset();
    r = vt_test::run(vt_test::vantrel_exe(), {}, no_bus);
    EXPECT_EQ(r.err, "vantrel app failed to start: cannot open the X11 display (DISPLAY is not set)\n");
    EXPECT_EQ(r.code, 101);
}

}  // namespace
