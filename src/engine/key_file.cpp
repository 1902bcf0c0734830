/*
 * Keeps the gateway key as a plain file at one path: loading turns a missing file into no key and
 * refuses text that is not UTF-8.
 */
#include "engine/key_file.h"

#include <cerrno>

#include "edit/atomic_file.h"
#include "util/file.h"
#include "util/text.h"

namespace vantrel {

Result<std::optional<std::string>> KeyFileBackend::load() {
    auto bytes = read_file_bytes(path_);
    if (!bytes.ok()) {
        // Only ENOENT means no key; every other read failure becomes an error.
        if (bytes.error().os_code() == ENOENT) return std::optional<std::string>();
        return std::move(bytes).error().context("cannot read the key file");
    }
    if (!is_valid_utf8(*bytes)) return Error("stream did not contain valid UTF-8").context("cannot read the key file");
    return std::optional<std::string>(std::move(bytes).value());
}

Result<void> KeyFileBackend::store(std::string_view key) { return write_atomic(path_, key); }

Result<void> KeyFileBackend::clear() { return remove_file(path_); }

}  // namespace vantrel
