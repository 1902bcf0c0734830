// The token mode outside test mode on Linux reads the key from the Secret
// Service (this test program runs in a private D-Bus session with an
// unlocked GNOME Keyring).
#include <cstdlib>
#include <gtest/gtest.h>

#include "engine/key_store.h"
#include "platform/secret_service.h"
#include "support/test_support.h"

using vt_test::TempDir;

namespace {

// The child gets the temporary HOME, a fixed PATH, and only the bus variables copied from this
// process, so it reaches the same private session and sees no other settings.
std::map<std::string, std::string> session_env(const std::string& home) {
    std::map<std::string, std::string> env{{"HOME", home}, {"PATH", "/usr/bin:/bin"}};
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"})
        if (const char* v = std::getenv(name)) env[name] = v;
    return env;
}

TEST(TokenFromSecretService, PrintsTheStoredKeyAndReadsNoKeyAfterItIsCleared) {
    TempDir home;
    const vantrel::SecretItemId id{vantrel::kKeyService, vantrel::kKeyAccount};
    // The key is stored with surrounding whitespace, and the command must print it trimmed with a
    // single newline.
    ASSERT_TRUE(vantrel::secret_service_store(id, vantrel::kKeyLabel, " vt_from_the_keyring_0123\n").ok());

    auto r = vt_test::run_with_env(vt_test::vantrel_exe(), {"token", "--for", "claude"}, session_env(home.path()));
    EXPECT_EQ(r.out, "vt_from_the_keyring_0123\n");
    EXPECT_EQ(r.code, 0);

    // VANTREL_STORE=file looks only at the key file.
    auto env = session_env(home.path());
    // With the file store forced, the keyring item that is still stored is ignored, so the child
    // reports that no one is logged in.
    env["VANTREL_STORE"] = "file";
    r = vt_test::run_with_env(vt_test::vantrel_exe(), {"token"}, env);
    EXPECT_EQ(r.err, "vantrel: niezalogowano; otwórz vantrel i zaloguj się\n");

    // Once the item is cleared, the command prints nothing on stdout and exits with 1.
    ASSERT_TRUE(vantrel::secret_service_clear(id).ok());
    r = vt_test::run_with_env(vt_test::vantrel_exe(), {"token"}, session_env(home.path()));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vantrel: niezalogowano; otwórz vantrel i zaloguj się\n");
    EXPECT_EQ(r.code, 1);
}

TEST(TokenFromSecretService, AnUnreachableSecretServiceReadsAsNoKey) {
    TempDir home;
    auto env = session_env(home.path());
    // A bus address naming a socket that does not exist in the temporary home makes the keyring
    // unreachable. The command must treat this as no key and exit with 1.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + home.path() + "/no-bus";
    auto r = vt_test::run_with_env(vt_test::vantrel_exe(), {"token"}, env);
    EXPECT_EQ(r.err, "vantrel: niezalogowano; otwórz vantrel i zaloguj się\n");
    EXPECT_EQ(r.code, 1);
}

}  // namespace
