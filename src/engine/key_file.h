// The key file: `key` in the store directory, for test mode and for
// VANTREL_STORE=file.
#pragma once

#include <string>

#include "platform/key_backend.h"

namespace vantrel {

class KeyFileBackend : public KeyBackend {
public:
    explicit KeyFileBackend(std::string path) : path_(std::move(path)) {}

    // A missing file is no key.  Errors: "cannot read the key file" over the
    // cause (text that is not UTF-8: "stream did not contain valid UTF-8").
    Result<std::optional<std::string>> load() override;
    // Written atomically (see edit/atomic_file.h for the errors).
    Result<void> store(std::string_view key) override;
    // "cannot remove {path}" over the cause; a missing file is no error.
    Result<void> clear() override;
    KeyPlace place() const override { return KeyPlace::File; }

private:
    std::string path_;
};

}  // namespace vantrel
