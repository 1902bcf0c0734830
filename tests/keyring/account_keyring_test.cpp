// The key in the Secret Service on Linux: storing and deleting it with the
// account file, and reading it (this test program runs in a private D-Bus
// session with an unlocked GNOME Keyring).
#include <gtest/gtest.h>

#include "engine/account.h"
#include "engine/key_store.h"
#include "platform/secret_service.h"
#include "platform/system.h"
#include "support/test_support.h"

using namespace vantrel;
using vt_test::exists;
using vt_test::read_file;
using vt_test::TempDir;

namespace {

class SecretServiceTest : public ::testing::Test {
protected:
    // Forces the Linux host kind so keys go to the Secret Service, and clears the key item so each
    // test starts with no key. TearDown restores the host kind.
    void SetUp() override {
        set_host_kind_for_testing(HostKind::Linux);
        ASSERT_TRUE(secret_service_clear({kKeyService, kKeyAccount}).ok());
    }
    void TearDown() override { reset_host_kind_for_testing(); }

    // A new KeyStore over this test's temporary home, built on each call.
    KeyStore store() const { return KeyStore{Paths{home_.path(), home_ / ".config/vantrel", false}, false}; }
    // A read error fails the current test and returns nullopt, so only an absent key and a failed
    // read both compare as nullopt.
    std::optional<std::string> stored_key() const {
        auto key = load_key(store());
        EXPECT_TRUE(key.ok()) << key.error().message();
        return key.ok() ? *key : std::nullopt;
    }

    TempDir home_;
};

TEST_F(SecretServiceTest, LoadKeyReadsTheStoredItemTrimmed) {
    EXPECT_EQ(stored_key(), std::nullopt);
    ASSERT_TRUE(secret_service_store({kKeyService, kKeyAccount}, kKeyLabel, "\t vt_stored_by_hand_0123\n").ok());
    // The surrounding tab, spaces and newline are trimmed from the stored item.
    EXPECT_EQ(stored_key(), "vt_stored_by_hand_0123");
}

TEST_F(SecretServiceTest, SaveReplaceAndLogout) {
    // The key goes only to the keyring, and no key file is written. The account file keeps the
    // key's first 11 characters as its prefix.
    ASSERT_TRUE(save_login(store(), "vt_first_key_0123456789", "ann@example.com").ok());
    EXPECT_EQ(stored_key(), "vt_first_key_0123456789");
    EXPECT_FALSE(exists(key_file_path(store())));
    EXPECT_EQ(read_file(account_file_path(store())),
              "{\n  \"email\": \"ann@example.com\",\n  \"prefix\": \"vt_first_ke\",\n  \"store\": \"pęk kluczy systemu\"\n}");

    // Saving again replaces the keyring item, and without an email the account has none.
    ASSERT_TRUE(save_login(store(), "vt-second-key-abcdefghij", std::nullopt).ok());
    EXPECT_EQ(stored_key(), "vt-second-key-abcdefghij");
    auto account = load_account(store());
    ASSERT_TRUE(account.has_value());
    EXPECT_EQ(account->email, std::nullopt);
    EXPECT_EQ(account->prefix, "vt-second-k");
    EXPECT_EQ(account->store, kStoreTextKeyring);

    // Logout removes both the keyring item and the account file. A second logout with nothing left
    // still succeeds.
    ASSERT_TRUE(logout_account(store()).ok());
    EXPECT_EQ(stored_key(), std::nullopt);
    EXPECT_FALSE(exists(account_file_path(store())));
    // Nothing left to delete: still no error.
    EXPECT_TRUE(logout_account(store()).ok());
}

}  // namespace
