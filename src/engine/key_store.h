// Where the gateway key lives (the key file, or the system key store),
// reading it, and what a gateway key looks like.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/locations.h"
#include "platform/key_backend.h"
#include "util/result.h"

namespace vantrel {

// The item of the system key store (the macOS Keychain, on Linux the Secret
// Service).
inline constexpr const char* kKeyService = "vantrel";
inline constexpr const char* kKeyAccount = "gateway-key";
inline constexpr const char* kKeyLabel = "vantrel gateway key";

inline constexpr const char* kNotSignedIn = "niezalogowano; otwórz vantrel i zaloguj się";
inline constexpr const char* kBadKeyFormat = "to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)";

struct KeyStore {
    Paths paths;
    bool file_store = false;  // true: the file `key` in the store directory; false: the system key store
};

KeyStore key_store(const Paths& paths);

// The key file: `key` in the store directory.
std::string key_file_path(const KeyStore& store);

// The item of the system key store.
KeyItem system_key_item();

// The backend `store` names: the key file, or the system key store.
std::unique_ptr<KeyBackend> key_backend(const KeyStore& store);

// The stored key, trimmed; nullopt when there is none.
Result<std::optional<std::string>> load_key(const KeyStore& store);

// The stored key, or kNotSignedIn when there is none.
Result<std::string> gateway_token();

Result<void> check_key_format(std::string_view key);

}  // namespace vantrel
