/*
 * Reads minisign public-key and signature files and checks signatures with OpenSSL's Ed25519. Each
 * file arrives as the Base64 of the whole file. It is decoded, split into lines, and its key or
 * signature line is decoded again into fixed-size bytes. verify_minisign takes a key from
 * parse_minisign_key and matches the key id first. It then checks the package signature, then the
 * global signature over that signature and the trusted comment, and returns the comment only when
 * both hold.
 */
#include "update/minisign.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "util/text.h"

namespace vantrel::app {

namespace {

// Raw line sizes are 2 algorithm bytes and an 8-byte key id, then either a 32-byte key (42 bytes
// in all) or a 64-byte signature (74 bytes in all).
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The file's lines; a final line feed ends the last line, and a carriage
// return before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Example: "a\r\nb\n" gives {"a", "b"}, but "a\n\n" gives {"a", ""}, so an extra line feed
    // changes the line count that the parsers check.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const MinisignKey& key, const unsigned char* signature, std::string_view message) {
    // The signature is always read as 64 bytes, so the caller's pointer must reach at least that
    // far.
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // Ed25519 takes no separate digest type, so that argument is null and the message is verified
    // in one call; any result other than 1 counts as a mismatch.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size);
}

Error malformed(std::string why) { return Error(std::move(why)).context("the signature is malformed"); }

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    // Only whole 4-character groups pass, so 6 characters fail; 8 characters reserve 6 output
    // bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        size_t padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            // '=' may fill only the last two places of the final group, and nothing but '=' may
            // follow it: one '=' yields 2 bytes, and two yield 1.
            if (c == '=' && last && j >= 2) {
                ++padding;
                v[j] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after '='
            v[j] = base64_value(c);
            if (v[j] < 0) return std::nullopt;
        }
        unsigned triple = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<char>(triple >> 16 & 0xFF));
        if (padding < 2) out.push_back(static_cast<char>(triple >> 8 & 0xFF));
        if (padding < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

Result<MinisignKey> parse_minisign_key(std::string_view file_base64) {
    const Error bad("the update public key is malformed");
    auto file = base64_decode(file_base64);
    if (!file) return bad;
    std::vector<std::string_view> lines = lines_of(*file);
    if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return bad;
    auto raw = base64_decode(lines[1]);
    // The raw line must be exactly 42 bytes starting with "Ed"; the key id is bytes 2 to 9 and the
    // key is bytes 10 to 41.
    if (!raw || raw->size() != kKeyBytes || raw->compare(0, 2, "Ed") != 0) return bad;
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_base64, std::string_view data) {
    // The lambda lets every early return receive the single "signature check failed" context at
    // the end.
    return [&]() -> Result<std::string> {
        auto file = base64_decode(signature_base64);
        if (!file) return malformed("not Base64");
        std::vector<std::string_view> lines = lines_of(*file);
        if (lines.size() != 4 || !starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted))
            return malformed("not a minisign signature file");
        auto sig = base64_decode(lines[1]);
        auto global = base64_decode(lines[3]);
        if (!sig || sig->size() != kSignatureBytes || !global || global->size() != 64)
            return malformed("not a minisign signature file");
        std::string_view algorithm = std::string_view(*sig).substr(0, 2);
        if (algorithm != "Ed" && algorithm != "ED") return malformed("unknown signature algorithm");
        // A different key id is reported apart from a bad signature, before any cryptographic work
        // is done.
        if (std::memcmp(sig->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
            return Error("the package is signed with another key");

        const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 10);
        std::optional<std::string> digest;
        // With "ED" the signature covers the package's BLAKE2b-512 digest, so the digest is
        // verified in place of the package bytes.
        if (algorithm == "ED") {
            digest = blake2b512(data);
            if (!digest) return Error("BLAKE2b-512 is not available");
        }
        if (!ed25519_verify(key, signature, digest ? std::string_view(*digest) : data))
            return Error("the signature does not match the package");

        // The trusted comment is covered by the global signature.
        std::string signed_comment(reinterpret_cast<const char*>(signature), 64);
        // The global signature's message is the 64 raw signature bytes followed by the comment
        // text without its "trusted comment: " prefix.
        signed_comment += lines[2].substr(kTrusted.size());
        if (!ed25519_verify(key, reinterpret_cast<const unsigned char*>(global->data()), signed_comment))
            return Error("the trusted comment does not match its signature");
        return std::string(lines[2].substr(kTrusted.size()));
    }().context("signature check failed");
}

}  // namespace vantrel::app
