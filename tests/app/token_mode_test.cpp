// The token mode as the client apps meet it: the built executable, run as a
// process with an environment of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

using vt_test::TempDir;

namespace {

const std::string kKey = "vt_live_0123456789abcdefABCDEF";

class TokenMode : public ::testing::Test {
protected:
    // VANTREL_HOME puts the program in test mode with this temporary home as its home, and PATH is
    // given so the child can still find system tools.
    std::map<std::string, std::string> env() const {
        return {{"VANTREL_HOME", home.path()}, {"PATH", "/usr/bin:/bin"}};
    }
    // Writes the key file at the path test mode reads, readable and writable only by the user
    // (mode 0600).
    void store_key(const std::string& text) {
        vt_test::write_file(home.path() + "/.config/vantrel/key", text, 0600);
    }
    // Runs the built executable with env() and returns its standard output, standard error,
    // whether it exited, and its exit code.
    vantrel::ProcessOutput run(const std::vector<std::string>& args) {
        return vt_test::run(vt_test::vantrel_exe(), args, env());
    }
    TempDir home;
};

TEST_F(TokenMode, PrintsTheKeyAndALineFeed) {
    store_key(kKey);
    // Each of these begins with exactly "token", and later arguments, known or not, leave the
    // output unchanged.
    for (auto args : std::vector<std::vector<std::string>>{
             {"token"}, {"token", "--for", "claude"}, {"token", "--for", "claude-desktop"}, {"token", "x", "y"}}) {
        auto r = run(args);
        EXPECT_EQ(r.out, kKey + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.code, 0);
    }
}

TEST_F(TokenMode, PrintsExactlyTheTrimmedKeyWithoutCheckingIt) {
    // Spaces, tabs and line feeds on either side are stripped. The remaining text is printed as
    // is, even when it is not a key.
    store_key("  \t" + kKey + " \n\n");
    EXPECT_EQ(run({"token"}).out, kKey + "\n");
    store_key("not a gateway key");
    EXPECT_EQ(run({"token"}).out, "not a gateway key\n");
}

TEST_F(TokenMode, SignedOutWritesTheOutermostErrorOnly) {
    auto r = run({"token", "--for", "claude"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantrel: niezalogowano; otwórz vantrel i zaloguj się\n");
    EXPECT_EQ(r.code, 1);

    // A directory at the key's path makes the read fail, rather than finding no key. So the error
    // differs from the signed-out one.
    vt_test::make_dirs(home.path() + "/.config/vantrel/key");  // unreadable: a directory
    r = run({"token"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantrel: cannot read the key file\n");
    EXPECT_EQ(r.code, 1);
}

TEST_F(TokenMode, WithoutAnyHomeDirectory) {
    // Outside test mode HOME names the home directory.
    const vt_test::Env outside_test_mode{{"VANTREL_STORE", "file"}, {"HOME", home.path()}};
    auto r = vt_test::run(vt_test::vantrel_exe(), {"token"}, outside_test_mode);
    EXPECT_EQ(r.err, "vantrel: niezalogowano; otwórz vantrel i zaloguj się\n");
    EXPECT_EQ(r.code, 1);
    vt_test::write_file(home.path() + "/.config/vantrel/key", kKey, 0600);
    r = vt_test::run(vt_test::vantrel_exe(), {"token"}, outside_test_mode);
    EXPECT_EQ(r.out, kKey + "\n");

    // A user id without a user database entry, and no HOME: no home at all.
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run as a user id without a user database entry";
    // setpriv runs the program as an id with no user database entry, and the given environment
    // holds no HOME. So neither source of a home is there.
    r = vt_test::run("/usr/bin/setpriv",
                     {"--reuid=54321", "--regid=54321", "--clear-groups", vt_test::vantrel_exe(), "token"},
                     {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantrel: cannot find the home directory\n");
    EXPECT_EQ(r.code, 1);
}

TEST_F(TokenMode, OnlyAnExactFirstArgumentMakesATokenRun) {
    store_key(kKey);
    // Changed case, a leading or trailing space, and "token" as a later argument each keep the key
    // out of both streams.
    for (auto args : std::vector<std::vector<std::string>>{{"TOKEN"}, {" token"}, {"--for", "token"}, {"token "}}) {
        auto r = run(args);
        EXPECT_EQ(r.out.find(kKey), std::string::npos) << args[0];
        EXPECT_EQ(r.err.find(kKey), std::string::npos) << args[0];
    }
}

TEST_F(TokenMode, ArgumentsThatAreNotUtf8StopTheProgram) {
    store_key(kKey);
    // A lone 0xFF byte and a 0xC3 lead byte without a continuation byte are not UTF-8, whether in
    // the mode's argument or its name.
    for (auto args : std::vector<std::vector<std::string>>{{"token", "--for", "\xff"}, {"\xc3\x28"}, {"token\xff"}}) {
        auto r = run(args);
        EXPECT_EQ(r.code, 101);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(r.err.empty());
    }
}

// Runs the token mode with standard output on the given descriptor; gives
// its exit code.
int run_with_stdout(int fd, const std::string& home) {
    // out_fd hands the child `fd` as its standard output, and only VANTREL_HOME is set.
    auto r = vt_test::run(vt_test::vantrel_exe(), {"token"}, {{"VANTREL_HOME", home}}, {.out_fd = fd});
    // -1 stands for a child that did not exit normally, for example one killed by a signal, and
    // matches no expected code.
    return r.exited ? r.code : -1;
}

TEST_F(TokenMode, AFailedWriteOfTheKeyIsNeverSuccess) {
    store_key(kKey);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads: the write fails with a broken pipe
    // A child killed by SIGPIPE would give -1 here, so 101 shows that the program ended by itself
    // after the failed write.
    EXPECT_EQ(run_with_stdout(fds[1], home.path()), 101);
    close(fds[1]);

    // Every write to /dev/full fails for lack of space. This is a second way for the key's write
    // to fail.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(run_with_stdout(full, home.path()), 101);
    close(full);
}

}  // namespace
