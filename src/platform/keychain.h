// The macOS Keychain through the `security` tool.  Compiled on every system:
// it only runs a tool, so tests run it on Linux against a fake `security`.
#pragma once

#include "platform/key_backend.h"

namespace vantrel {

class KeychainBackend : public KeyBackend {
public:
    explicit KeychainBackend(KeyItem item) : item_(std::move(item)) {}

    // A failed `find-generic-password` counts as no key; the error: the tool
    // cannot be run ("cannot run {program}"), or the item is not UTF-8.
    Result<std::optional<std::string>> load() override;
    // Errors: "cannot run {program}" over the cause, "\"{program}\" failed:
    // {what it said}" (the key never in it).
    Result<void> store(std::string_view key) override;
    // The error: the tool cannot be run; no item is no error.
    Result<void> clear() override;
    KeyPlace place() const override { return KeyPlace::Keychain; }

private:
    KeyItem item_;
};

}  // namespace vantrel
