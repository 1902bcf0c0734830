/*
 * On macOS, every key item is kept through a KeychainBackend.
 */
#include "platform/key_backend.h"

#include "platform/keychain.h"

namespace vantrel {

std::unique_ptr<KeyBackend> system_key_backend(const KeyItem& item) {
    return std::make_unique<KeychainBackend>(item);
}

}  // namespace vantrel
