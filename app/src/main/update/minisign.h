// minisign signatures, checked with OpenSSL's Ed25519.
//
// A public-key file is two lines: an untrusted comment and the Base64 of
// "Ed", the 8-byte key id and the 32-byte key.  A signature file is four:
// an untrusted comment; the Base64 of the algorithm ("Ed": the file itself
// is signed; "ED": its BLAKE2b-512 digest is), the key id and the 64-byte
// signature; "trusted comment: " and its text; the Base64 of the global
// signature over the signature and the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantrel::app {

// Standard Base64 with padding, nothing else (no white space).
std::optional<std::string> base64_decode(std::string_view text);

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

// The key of a public-key file given as the Base64 of the whole file.
// Error: "the update public key is malformed".
Result<MinisignKey> parse_minisign_key(std::string_view file_base64);

// Checks `data` against a signature file given as the Base64 of the whole
// file, and gives its trusted comment.  Errors, under "signature check
// failed": "the signature is malformed", "the package is signed with another
// key", "the signature does not match the package", "the trusted comment
// does not match its signature".
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_base64, std::string_view data);

}  // namespace vantrel::app
