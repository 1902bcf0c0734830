// Where the gateway key is kept: one interface, with the key file in the
// engine and the system key stores (the macOS Keychain, the freedesktop
// Secret Service) here in the platform layer.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantrel {

// The item of a system key store.
struct KeyItem {
    std::string service;
    std::string account;
    std::string label;
};

enum class KeyPlace { File, Keychain, Keyring };

class KeyBackend {
public:
    virtual ~KeyBackend() = default;
    // The stored text as it was stored (valid UTF-8, not trimmed); nullopt
    // when there is none.
    virtual Result<std::optional<std::string>> load() = 0;
    // Stores (or replaces) the key.
    virtual Result<void> store(std::string_view key) = 0;
    // Deletes the key; none stored is no error.
    virtual Result<void> clear() = 0;
    virtual KeyPlace place() const = 0;
};

// The system key store of this host: the Keychain on macOS (and wherever
// host_kind() says macOS, so tests reach it through a fake `security`), the
// Secret Service on Linux.
std::unique_ptr<KeyBackend> system_key_backend(const KeyItem& item);

// "keychain item is not UTF-8" over where the bytes stop being UTF-8.
Error key_item_not_utf8(std::string_view bytes);

}  // namespace vantrel
