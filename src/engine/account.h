// The small account file `account.json` kept beside the gateway key, written
// at sign-in after the key is stored and deleted at sign-out with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "engine/key_store.h"
#include "util/result.h"

namespace vantrel {

// Where the key went, as account.json names it.
inline constexpr const char* kStoreTextKeychain = "macOS Keychain";
inline constexpr const char* kStoreTextKeyring = "pęk kluczy systemu";
inline constexpr const char* kStoreTextFile = "plik dostępny tylko dla użytkownika";

// How many characters of the key the panel shows ("vt_" and eight more).
inline constexpr size_t kKeyPrefixLength = 11;

struct Account {
    std::optional<std::string> email;  // as the sign-in gave it; null when unknown
    std::string prefix;                // the first 11 characters of the key
    std::string store;                 // where the key went (one of the texts above)
};

// `account.json` in the store directory.
std::string account_file_path(const KeyStore& store);

// The record as JSON, members in the order email, prefix, store.
json::Value to_json(const Account& account);

// Checks the key's format, stores it in `store`, then writes account.json.
// When writing account.json fails, the key stays stored.
Result<void> save_login(const KeyStore& store, std::string_view key, const std::optional<std::string>& email);

// Deletes the key (a failure of the system key store is ignored), then the
// key file and account.json; a missing file is no error.
Result<void> logout_account(const KeyStore& store);

// The account file's record; nullopt when it is missing, unreadable or not
// exactly the record.
std::optional<Account> load_account(const KeyStore& store);

}  // namespace vantrel
