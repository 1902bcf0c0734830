/*
 * Picks the key store by host_kind() rather than by build, so a Linux build that host_kind()
 * reports as macOS uses the Keychain tool.
 */
#include "platform/key_backend.h"

#include "platform/keychain.h"
#include "platform/secret_service.h"
#include "platform/system.h"

namespace vantrel {

std::unique_ptr<KeyBackend> system_key_backend(const KeyItem& item) {
    if (host_kind() == HostKind::MacOS) return std::make_unique<KeychainBackend>(item);
    return std::make_unique<SecretServiceBackend>(item);
}

}  // namespace vantrel
