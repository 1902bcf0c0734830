/*
 * Builds the error for a key store item that is not UTF-8, naming the byte offset where decoding
 * first fails.
 */
#include "platform/key_backend.h"

#include "util/text.h"

namespace vantrel {

Error key_item_not_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size() && decode_utf8(bytes, pos)) {
    }
    return Error("invalid UTF-8 at byte " + std::to_string(pos)).context("keychain item is not UTF-8");
}

}  // namespace vantrel
