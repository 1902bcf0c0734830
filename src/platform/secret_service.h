// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret,
// the Linux place of the macOS Keychain.  libsecret is loaded on first use,
// so that a program that never touches the key store does not load it (and
// GLib with it).  Built on Linux only.
#pragma once

#include <optional>
#include <string>

#include "platform/key_backend.h"
#include "util/result.h"

namespace vantrel {

struct SecretItemId {
    std::string service;
    std::string account;
};

// The stored secret, or nullopt when there is none or the Secret Service
// cannot be reached.  The error: libsecret cannot be loaded.
Result<std::optional<std::string>> secret_service_lookup(const SecretItemId& id);

// Stores (or replaces) the secret in the default collection.
Result<void> secret_service_store(const SecretItemId& id, const std::string& label, const std::string& secret);

// Deletes the item; true when one was deleted.
Result<bool> secret_service_clear(const SecretItemId& id);

// The key store of the three calls above; a stored text that is not UTF-8:
// "keychain item is not UTF-8".
class SecretServiceBackend : public KeyBackend {
public:
    explicit SecretServiceBackend(KeyItem item) : item_(std::move(item)) {}
    Result<std::optional<std::string>> load() override;
    Result<void> store(std::string_view key) override;
    Result<void> clear() override;
    KeyPlace place() const override { return KeyPlace::Keyring; }

private:
    SecretItemId id() const { return {item_.service, item_.account}; }
    KeyItem item_;
};

}  // namespace vantrel
