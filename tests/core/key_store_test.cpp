/*
 * Tests how the key store is chosen and how the gateway key is read from it and checked. key_store
 * turns resolved Paths into a KeyStore whose file_store flag picks the key file under the store
 * directory or the macOS Keychain. load_key then gives an optional key: no key is a normal result,
 * and only a source that cannot be read or decoded is an error. The Keychain cases swap in a fake
 * security tool and the host kind through testing hooks, which the fixture puts back when it is
 * destroyed.
 */
#include <gtest/gtest.h>

#include "engine/key_store.h"
#include "platform/system.h"
#include "support/test_support.h"

using namespace vantrel;
using vt_test::ScopedEnv;
using vt_test::TempDir;

namespace {

// Sets the third Paths field, the one the choice test calls overridden, which always selects the
// file store, so the key-file tests never reach the Keychain.
Paths test_paths(const std::string& home) {
    return Paths{home, home + "/.config/vantrel", true};
}

TEST(KeyStoreChoice, TestModeAlwaysUsesTheFile) {
    // Outside test mode only the exact lowercase value "file" selects the file; a capital, a
    // leading blank, "keychain", an empty value and an unset variable all leave the Keychain.
    struct Case {
        const char* store;  // nullptr: unset
        bool overridden;
        bool file;
    } cases[] = {
        {"file", false, true},      {"File", false, false}, {" file", false, false},
        {"keychain", false, false}, {nullptr, false, false}, {"", false, false},
        {"keychain", true, true},   {nullptr, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.store ? c.store : "(unset)") + (c.overridden ? " test mode" : ""));
        ScopedEnv env;
        // Setting versus unsetting matters: the empty-string case and the unset case are checked
        // separately, and both turn out to mean the Keychain.
        if (c.store) env.set("VANTREL_STORE", c.store);
        else env.unset("VANTREL_STORE");
        Paths p{"/home/ann", "/home/ann/.config/vantrel", c.overridden};
        EXPECT_EQ(key_store(p).file_store, c.file);
    }
}

TEST(KeyFile, ReadsTheTrimmedKey) {
    struct Case {
        const char* name;
        std::string content;
        // std::nullopt is expected whenever nothing but white space (including the no-break space)
        // remains after trimming; load_key returns any other text without checking its format.
        std::optional<std::string> key;
    } cases[] = {
        {"plain", "vt_0123456789abcdefghij", "vt_0123456789abcdefghij"},
        {"trailing line feed", "vt_0123456789abcdefghij\n", "vt_0123456789abcdefghij"},
        {"surrounding blanks", "  \tvt_key \r\n", "vt_key"},
        {"no-break space around", "\xc2\xa0vt_key\xc2\xa0", "vt_key"},
        {"blanks only", " \n\t ", std::nullopt},
        {"empty", "", std::nullopt},
        {"not a valid key is still returned", "hello world", "hello world"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        // The key file lies at store_dir + "/key", which test_paths puts under
        // home/.config/vantrel.
        vt_test::write_file(home.path() + "/.config/vantrel/key", c.content, 0600);
        auto key = load_key(key_store(test_paths(home.path())));
        ASSERT_TRUE(key.ok()) << key.error().message();
        EXPECT_EQ(*key, c.key);
    }
}

TEST(KeyFile, MissingFileIsNoKeyAndUnreadableOnesAreErrors) {
    TempDir home;
    KeyStore store = key_store(test_paths(home.path()));
    // A key file that does not exist is success with an empty optional, not an error.
    auto missing = load_key(store);
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());

    vt_test::write_file(home.path() + "/.config/vantrel/key", "vt_\xff\xfe", 0600);
    auto bad = load_key(store);
    ASSERT_FALSE(bad.ok());
    // The message joins the context and the cause with ": ", and outermost() returns only the
    // context, as the directory case below shows.
    EXPECT_EQ(bad.error().message(), "cannot read the key file: stream did not contain valid UTF-8");

    // The file is removed first so that a directory can take its path, which makes the read fail
    // in a second way.
    std::remove((home.path() + "/.config/vantrel/key").c_str());
    vt_test::make_dirs(home.path() + "/.config/vantrel/key");
    auto dir = load_key(store);
    ASSERT_FALSE(dir.ok());
    EXPECT_EQ(dir.error().message(), "cannot read the key file: Is a directory (os error 21)");
    EXPECT_EQ(dir.error().outermost(), "cannot read the key file");
}

// The macOS Keychain form, with a fake `security` that records its
// arguments and answers as the test scripts it.
class KeychainForm : public ::testing::Test {
protected:
    KeychainForm() {
        set_host_kind_for_testing(HostKind::MacOS);
        // With VANTREL_HOME and VANTREL_STORE unset and the host set to MacOS, resolve_paths gives
        // no test mode, so key_store picks the Keychain; HOME points at a temporary directory.
        env.unset("VANTREL_HOME").unset("VANTREL_STORE").set("HOME", home.path());
    }
    ~KeychainForm() override {
        // These hooks are process-wide, so they are reset here so that later tests see the real
        // host and tools again.
        reset_host_kind_for_testing();
        reset_tool_paths_for_testing();
    }
    void fake_security(const std::string& body) {
        ToolPaths tools;
        tools.security = vt_test::make_fake_tool(
            tools_dir.path(), "security", "printf '%s\\n' \"$@\" > \"" + tools_dir.path() + "/argv\"\n" + body);
        set_tool_paths_for_testing(tools);
    }
    KeyStore store() { return key_store(*resolve_paths()); }

    TempDir home, tools_dir;
    ScopedEnv env;
};

TEST_F(KeychainForm, ReadsThePasswordWithTheToolsArguments) {
    // The answer has a leading blank and a line feed, which load_key trims away.
    fake_security("printf ' vt_from_keychain_123456\\n'");
    auto key = load_key(store());
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(*key, "vt_from_keychain_123456");
    EXPECT_EQ(vt_test::read_file(tools_dir / "argv"),
              "find-generic-password\n-s\nvantrel\n-a\ngateway-key\n-w\n");
}

TEST_F(KeychainForm, AFailedReadIsNoKey) {
    // A nonzero exit, as when the item is not found, is read as no key rather than an error.
    fake_security("echo 'security: SecKeychainSearchCopyNext: The specified item could not be found.' >&2; exit 44");
    auto key = load_key(store());
    ASSERT_TRUE(key.ok());
    EXPECT_FALSE(key->has_value());

    // A tool killed by a signal is also no key.
    fake_security("kill -9 $$");
    key = load_key(store());
    ASSERT_TRUE(key.ok());
    EXPECT_FALSE(key->has_value());

    // gateway_token turns the absent key into an error with a fixed message.
    auto token = gateway_token();
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), "niezalogowano; otwórz vantrel i zaloguj się");
}

TEST_F(KeychainForm, ToolThatCannotStartOrAnswersBytesIsAnError) {
    ToolPaths tools;
    // A tool path with no file behind it cannot be started, which is an error that carries the OS
    // cause.
    tools.security = tools_dir / "missing-security";
    set_tool_paths_for_testing(tools);
    auto key = load_key(store());
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message(), "cannot run " + tools.security + ": No such file or directory (os error 2)");

    fake_security("printf 'vt_\\377'");
    key = load_key(store());
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().outermost(), "keychain item is not UTF-8");
}

// Accepted keys start with lowercase "vt_" or "vt-", are 20 to 256 characters long in all and
// contain only ASCII letters, digits, '_' and '-'. For example "vt_" plus 17 characters makes 20
// and passes, while plus 16 makes 19 and fails.
TEST(KeyFormat, AcceptsOnlyGatewayKeys) {
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {"vt_" + std::string(17, 'a'), true},
        {"vt_" + std::string(16, 'a'), false},   // 19 characters
        {"vt-" + std::string(253, 'Z'), true},   // 256 characters
        {"vt-" + std::string(254, 'Z'), false},  // 257 characters
        {"vt_ABCdef-123_456-789", true},
        {"VT_" + std::string(17, 'a'), false},
        {"vt." + std::string(17, 'a'), false},
        {"vt_abcdefgh ijklmnopq", false},
        {"vt_abcdefghijklmnopą", false},  // a non-ASCII letter
        {"", false},
    };
    for (const auto& c : cases) {
        auto r = check_key_format(c.key);
        EXPECT_EQ(r.ok(), c.ok) << c.key;
        if (!r.ok()) {
            // Every rejection gives the same message, whatever rule the key broke.
            EXPECT_EQ(r.error().message(), "to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)");
        }
    }
}

}  // namespace
