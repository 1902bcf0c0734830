/*
 * Thin wrappers over OpenSSL: a one-shot SHA-256, and RAND_bytes with OpenSSL's queued error text
 * turned into a Result.
 */
#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace vantrel {

std::string sha256(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    // The length is whatever EVP_Digest wrote; if it stopped before writing, size stays 0 and the
    // string is empty.
    return std::string(reinterpret_cast<const char*>(digest), size);
}

Result<void> random_bytes(unsigned char* out, size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) == 1) return {};
    unsigned long code = ERR_get_error();
    // Used when the error queue is empty, so the error always has a reason.
    char reason[256] = "no reason given";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    return Error(reason).context("cannot get " + std::to_string(size) + " bytes of OS randomness");
}

}  // namespace vantrel
