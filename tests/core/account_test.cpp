// Storing the key and account.json: the file store, and the macOS Keychain
// form against a fake `security` that records what it was given.
#include "engine/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/system.h"
#include "support/test_support.h"

using namespace vantrel;
using vt_test::exists;
using vt_test::file_mode;
using vt_test::read_file;
using vt_test::TempDir;
using vt_test::write_file;

namespace {

constexpr const char* kKey = "vt_0123456789abcdefghijKLMN";
// The dash form of a key, used as the replacement in the tests below.
constexpr const char* kOtherKey = "vt-zyxwvutsrqponmlkjihgfedcba";

// Both flags are true here. The key goes to a key file under home/.config/vantrel.
KeyStore file_store(const std::string& home) { return KeyStore{Paths{home, home + "/.config/vantrel", true}, true}; }

// This differs from file_store only in both flags being false. On the faked macOS host, that sends
// the key through `security`.
KeyStore system_store(const std::string& home) {
    return KeyStore{Paths{home, home + "/.config/vantrel", false}, false};
}

// Gives exactly the text save_login writes: two-space indent, members in the order email, prefix,
// store, and no trailing newline. email_json must already be JSON, either a quoted string or null.
std::string account_json(const std::string& email_json, const std::string& prefix, const std::string& store) {
    return "{\n  \"email\": " + email_json + ",\n  \"prefix\": \"" + prefix + "\",\n  \"store\": \"" + store + "\"\n}";
}

}  // namespace

// ---- file store ---------------------------------------------------------------

TEST(SaveLoginFile, WritesTheKeyAndThePrettyAccountFile) {
    struct Case {
        const char* what;
        std::optional<std::string> email;
        std::string email_json;
    } cases[] = {
        {"e-mail", "ann@example.com", "\"ann@example.com\""},
        {"no e-mail", std::nullopt, "null"},
        {"untrimmed, escaped, Polish", " zażółć\"\\\x01@x.pl ", "\" zażółć\\\"\\\\\\u0001@x.pl \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        KeyStore store = file_store(home.path());
        Result<void> r = save_login(store, kKey, c.email);
        ASSERT_TRUE(r.ok()) << r.error().message();

        EXPECT_EQ(read_file(key_file_path(store)), kKey);
        // Both files are created with mode 0600, readable and writable only by the owner.
        EXPECT_EQ(file_mode(key_file_path(store)), 0600u);
        EXPECT_EQ(read_file(account_file_path(store)),
                  account_json(c.email_json, "vt_01234567", "plik dostępny tylko dla użytkownika"));
        EXPECT_EQ(file_mode(account_file_path(store)), 0600u);

        auto key = load_key(store);
        ASSERT_TRUE(key.ok());
        EXPECT_EQ(*key, std::optional<std::string>(kKey));
        auto account = load_account(store);
        ASSERT_TRUE(account.has_value());
        EXPECT_EQ(account->email, c.email);
        EXPECT_EQ(account->prefix, "vt_01234567");
        // The store text read back equals kStoreTextFile, the same text the written file carries.
        EXPECT_EQ(account->store, kStoreTextFile);
    }
}

TEST(SaveLoginFile, MalformedKeyStoresNothing) {
    TempDir home;
    KeyStore store = file_store(home.path());
    // "vt_short" fails the shape check before anything touches the disk, so the store directory is
    // never created.
    Result<void> r = save_login(store, "vt_short", "ann@example.com");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)");
    EXPECT_FALSE(exists(store.paths.store_dir));
}

TEST(SaveLoginFile, ReplacesAnEarlierKeyAndKeepsItWhenAccountFileFails) {
    TempDir home;
    KeyStore store = file_store(home.path());
    ASSERT_TRUE(save_login(store, kKey, std::nullopt).ok());
    // account.json cannot be replaced (a directory with content now stands there).
    ASSERT_EQ(::unlink(account_file_path(store).c_str()), 0);
    write_file(account_file_path(store) + "/x", "");
    Result<void> r = save_login(store, kOtherKey, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "cannot replace " + account_file_path(store));
    // The new key was written before account.json failed, and it stays. After such a failure, the
    // key and the account file can disagree.
    EXPECT_EQ(read_file(key_file_path(store)), kOtherKey);
}

TEST(LogoutFile, RemovesBothFilesAndNeedsNone) {
    TempDir home;
    KeyStore store = file_store(home.path());
    ASSERT_TRUE(save_login(store, kKey, "ann@example.com").ok());
    ASSERT_TRUE(logout_account(store).ok());
    EXPECT_FALSE(exists(key_file_path(store)));
    EXPECT_FALSE(exists(account_file_path(store)));
    // A missing key file is not an error. load_key succeeds with no value.
    auto key = load_key(store);
    ASSERT_TRUE(key.ok());
    EXPECT_FALSE(key->has_value());
    EXPECT_FALSE(load_account(store).has_value());

    // Neither file (nor the store directory) exists: still no error.
    EXPECT_TRUE(logout_account(store).ok());
}

TEST(LogoutFile, KeyThatCannotBeRemovedKeepsTheAccountFile) {
    TempDir home;
    KeyStore store = file_store(home.path());
    // Writing a file beneath the key path makes `key` a directory, so it cannot be removed as a
    // file.
    write_file(key_file_path(store) + "/inside", "");  // `key` is a directory
    write_file(account_file_path(store), account_json("null", "vt_01234567", kStoreTextFile), 0600);
    Result<void> r = logout_account(store);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot remove " + key_file_path(store) + ": Is a directory (os error 21)");
    // The key is removed first, and its failure stops the logout, so account.json is not touched.
    EXPECT_TRUE(exists(account_file_path(store)));
}

// Valid forms are an object with prefix and store, in any order, with email optional, or an array
// of exactly three values. Repeating an unknown member such as "x" is allowed, but repeating a
// known one is rejected.
TEST(LoadAccount, ReadsOnlyTheExactRecord) {
    struct Case {
        const char* what;
        std::optional<std::string> content;  // nullopt: no file
        bool valid;
        std::optional<std::string> email = std::nullopt;
        std::string store = "s";
    } cases[] = {
        {"written form", account_json("\"a@b.pl\"", "vt_01234567", "s"), true, "a@b.pl"},
        {"any order, white space", " \r\n\t{\"store\":\"s\",\"prefix\":\"vt_01234567\",\"email\":null} \n", true},
        {"email missing", R"({"prefix":"vt_01234567","store":"s"})", true},
        {"extra members skipped", R"({"x":[1,{"y":null}],"x":2,"prefix":"vt_01234567","store":"s"})", true},
        {"store text as read", R"({"prefix":"vt_01234567","store":"anything"})", true, std::nullopt, "anything"},
        {"array of three", R"(["a@b.pl","vt_01234567","s"])", true, "a@b.pl"},
        {"array with null e-mail", R"([null,"vt_01234567","s"])", true},
        {"no file", std::nullopt, false},
        {"empty", "", false},
        {"blank", "  \n", false},
        {"trailing text", R"({"prefix":"vt_01234567","store":"s"} x)", false},
        {"two values", R"({"prefix":"vt_01234567","store":"s"}{})", false},
        {"store missing", R"({"email":null,"prefix":"vt_01234567"})", false},
        {"prefix missing", R"({"email":null,"store":"s"})", false},
        {"email a number", R"({"email":5,"prefix":"vt_01234567","store":"s"})", false},
        {"prefix null", R"({"prefix":null,"store":"s"})", false},
        {"store a number", R"({"prefix":"vt_01234567","store":1})", false},
        {"email twice", R"({"email":null,"email":null,"prefix":"vt_01234567","store":"s"})", false},
        {"prefix twice", R"({"prefix":"vt_01234567","prefix":"vt_01234567","store":"s"})", false},
        {"store twice", R"({"prefix":"vt_01234567","store":"s","store":"s"})", false},
        {"array of two", R"(["vt_01234567","s"])", false},
        {"array of four", R"([null,"vt_01234567","s",null])", false},
        {"array with wrong type", R"([1,"vt_01234567","s"])", false},
        {"a string", R"("vt_01234567")", false},
        {"null", "null", false},
        {"not UTF-8", "{\"prefix\":\"vt_\xff\",\"store\":\"s\"}", false},
        {"not JSON", "{prefix: 1}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        KeyStore store = file_store(home.path());
        // A content of nullopt means no file is written at all.
        if (c.content) write_file(account_file_path(store), *c.content, 0600);
        auto account = load_account(store);
        ASSERT_EQ(account.has_value(), c.valid);
        if (!account) continue;
        EXPECT_EQ(account->email, c.email);
        EXPECT_EQ(account->prefix, "vt_01234567");
        // Store is "s" unless the case names another text. The text is kept as read, not checked
        // against known store texts.
        EXPECT_EQ(account->store, c.store);
    }
}

// ---- macOS Keychain through `security` ------------------------------------------

// A fake `security` that appends its arguments (one a line, then "--") to
// `args` and its standard input to `stdin` in its directory, writes the
// content of `err` (if any) to standard error and exits with the number in
// `code` (0 when missing).
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These overrides are global, so TearDown must reset them for tests that follow.
        set_host_kind_for_testing(HostKind::MacOS);
        // The script appends, so every run within one test adds to args and stdin.
        tool_ = vt_test::make_fake_tool(tools_.path(), "security",
                                        "d=\"$(dirname \"$0\")\"\n"
                                        "printf '%s\\n' \"$@\" -- >> \"$d/args\"\n"
                                        "cat >> \"$d/stdin\"\n"
                                        "[ -f \"$d/err\" ] && cat \"$d/err\" >&2\n"
                                        "exit \"$(cat \"$d/code\" 2>/dev/null || echo 0)\"");
        ToolPaths paths;
        paths.security = tool_;
        set_tool_paths_for_testing(paths);
    }
    void TearDown() override {
        reset_host_kind_for_testing();
        reset_tool_paths_for_testing();
    }
    // The fake reads code and err on each run, so a new script takes effect on the next call.
    void script(int code, const std::string& err) {
        write_file(tools_ / "code", std::to_string(code));
        write_file(tools_ / "err", err);
    }
    // An empty result means the tool never ran.
    std::string args() const { return exists(tools_ / "args") ? read_file(tools_ / "args") : ""; }
    std::string input() const { return exists(tools_ / "stdin") ? read_file(tools_ / "stdin") : ""; }

    TempDir tools_;
    TempDir home_;
    std::string tool_;
};

TEST_F(KeychainTest, StoresTheKeyThroughStandardInputOnly) {
    KeyStore store = system_store(home_.path());
    write_file(key_file_path(store), "vt_old_file_key_0123456789", 0600);
    ASSERT_TRUE(save_login(store, kKey, "ann@example.com").ok());

    // The tool is started with only -i. The command, key included, arrives on standard input, so
    // the key never appears among the arguments.
    EXPECT_EQ(args(), "-i\n--\n");
    EXPECT_EQ(args().find(kKey), std::string::npos);
    EXPECT_EQ(input(), std::string("add-generic-password -U -s vantrel -a gateway-key -l \"vantrel gateway key\" -w ") +
                           kKey + "\n");
    // account.json is still written as a file, with the store text for the Keychain.
    EXPECT_EQ(read_file(account_file_path(store)), account_json("\"ann@example.com\"", "vt_01234567", "macOS Keychain"));
    // The other kind of store is left as it was.
    EXPECT_EQ(read_file(key_file_path(store)), "vt_old_file_key_0123456789");
}

TEST_F(KeychainTest, FailuresOfTheTool) {
    struct Case {
        const char* what;
        int code;
        std::string err;
        std::string reason;
    } cases[] = {
        {"failure status", 45, "  security: SecKeychainItemCreateFromContent: User interaction is not allowed.\n",
         "security: SecKeychainItemCreateFromContent: User interaction is not allowed."},
        {"failure status, silent", 1, "", ""},
        {"status 0 but a complaint", 0, "add-generic-password: denied\n", "add-generic-password: denied"},
        {"complaint not UTF-8", 0, "bad \xff byte", "bad \xEF\xBF\xBD byte"},
        {"echoed command line", 1, std::string("security> add-generic-password -w ") + kKey + " failed\n",
         "security> add-generic-password -w … failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        KeyStore store = system_store(home.path());
        script(c.code, c.err);
        Result<void> r = save_login(store, kKey, std::nullopt);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "\"" + tool_ + "\" failed: " + c.reason);
        // Only the tool's failure is in the chain, with no added context.
        EXPECT_EQ(r.error().chain().size(), 1u);
        // When storing the key fails, account.json is never written.
        EXPECT_FALSE(exists(account_file_path(store)));
    }

    // Only white space on standard error with status 0 is a success.
    script(0, " \n");
    EXPECT_TRUE(save_login(system_store(home_.path()), kKey, std::nullopt).ok());
}

TEST_F(KeychainTest, ToolThatCannotStart) {
    ToolPaths paths;
    paths.security = tools_ / "missing-security";
    set_tool_paths_for_testing(paths);
    KeyStore store = system_store(home_.path());
    Result<void> r = save_login(store, kKey, std::nullopt);
    ASSERT_FALSE(r.ok());
    // The start failure is reported with the system's errno text, here number 2.
    EXPECT_EQ(r.error().message(), "cannot run " + paths.security + ": No such file or directory (os error 2)");
    EXPECT_FALSE(exists(account_file_path(store)));

    // Logging out ignores it and removes the files.
    write_file(key_file_path(store), kKey, 0600);
    write_file(account_file_path(store), "{}", 0600);
    // Logout does not stop when `security` cannot start, and it still removes both files.
    ASSERT_TRUE(logout_account(store).ok());
    EXPECT_FALSE(exists(key_file_path(store)));
    EXPECT_FALSE(exists(account_file_path(store)));
}

TEST_F(KeychainTest, LogoutDeletesTheItemAndIgnoresHowThatEnds) {
    KeyStore store = system_store(home_.path());
    ASSERT_TRUE(save_login(store, kKey, std::nullopt).ok());
    write_file(key_file_path(store), "vt_old_file_key_0123456789", 0600);
    // Status 44 with a complaint still lets logout succeed.
    script(44, "security: The specified item could not be found in the keychain.\n");
    ASSERT_TRUE(logout_account(store).ok());
    // The first run is save_login's "-i". The delete passes its arguments directly because it
    // carries no key.
    EXPECT_EQ(args(), "-i\n--\ndelete-generic-password\n-s\nvantrel\n-a\ngateway-key\n--\n");
    // The key file is removed too, even though this store keeps the key in the Keychain.
    EXPECT_FALSE(exists(key_file_path(store)));
    EXPECT_FALSE(exists(account_file_path(store)));
}
