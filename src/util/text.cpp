/*
 * UTF-8 helpers over raw bytes: checking, repairing, decoding and encoding, plus white-space
 * trimming, character counting, hex digits and XML escaping. Checking, repairing and decoding all
 * go through sequence_length, which passes ASCII at once and leaves other lead bytes to
 * utf8_sequence; it also reports how many bytes a malformed sequence spans, so lossy_utf8 replaces
 * each maximal subpart with a single replacement.
 */
#include "util/text.h"

#include <cstring>

namespace vantrel {

namespace {

// Length of a valid sequence starting at `pos`, 0 when malformed.  For a
// malformed sequence `subpart` gets the length of its maximal subpart (>= 1).
size_t sequence_length(std::string_view s, size_t pos, size_t& subpart) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
    subpart = 1;
    // ASCII needs no further check, and subpart stays 1.
    if (*p < 0x80) return 1;
    return utf8_sequence(p, reinterpret_cast<const unsigned char*>(s.data()) + s.size(), &subpart);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t pos = 0, sub;
    while (pos < bytes.size()) {
        // ASCII, eight bytes at a time.
        while (pos + 8 <= bytes.size()) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            // Any byte with its high bit set ends the fast path at this word.
            if (word & 0x8080808080808080ULL) break;
            pos += 8;
        }
        if (pos == bytes.size()) break;
        // Handles an ASCII byte the word loop left, such as one in a tail shorter than eight
        // bytes.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        size_t n = sequence_length(bytes, pos, sub);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes, std::string_view replacement) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0, sub;
    while (pos < bytes.size()) {
        size_t n = sequence_length(bytes, pos, sub);
        if (n == 0) {
            out += replacement;
            // Skipping the maximal subpart turns a three-byte sequence cut off after two bytes
            // into one replacement, not two.
            pos += sub;
        } else {
            out.append(bytes.substr(pos, n));
            pos += n;
        }
    }
    return out;
}

std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos) {
    if (pos >= text.size()) return std::nullopt;
    size_t sub;
    size_t n = sequence_length(text, pos, sub);
    // A malformed sequence leaves pos unchanged, so the caller decides how to step past it.
    if (n == 0) return std::nullopt;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    char32_t cp;
    // n belongs to a sequence already found valid, so the masks only strip the lead and
    // continuation markers: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    switch (n) {
        case 1: cp = b(0); break;
        case 2: cp = (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
        case 3: cp = (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
        default:
            cp = (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                 (b(3) & 0x3F);
    }
    pos += n;
    return cp;
}

// Picks the shortest form by range: 0xE9 takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool is_unicode_white_space(char32_t cp) {
    // The listed values plus the range U+2000 to U+200A form the Unicode White_Space set.
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_start(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = pos;
        auto cp = decode_utf8(text, next);
        // Stops at the first non-space or malformed byte, so invalid bytes are never trimmed.
        if (!cp || !is_unicode_white_space(*cp)) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
    // Walk forward, remembering where the last non-space character ended.
    size_t pos = 0, keep = 0;
    while (pos < text.size()) {
        size_t next = pos;
        auto cp = decode_utf8(text, next);
        if (!cp) {
            // A malformed byte counts as content: it is kept, and the walk steps one byte.
            next = pos + 1;
            keep = next;
        } else if (!is_unicode_white_space(*cp)) {
            keep = next;
        }
        pos = next;
    }
    return text.substr(0, keep);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

size_t utf8_length(std::string_view text) {
    size_t n = 0;
    // Counts each byte that is not a continuation byte (10xxxxxx), so a stray lead or other
    // malformed byte counts as one character.
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view utf8_prefix(std::string_view text, size_t n) {
    size_t count = 0, pos = 0;
    for (; pos < text.size(); ++pos) {
        // Stops at the start of character n+1, so the prefix never ends inside a sequence; an n
        // past the count gives the whole text.
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (count == n) break;
            ++count;
        }
    }
    return text.substr(0, pos);
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_hex_byte(std::string& out, unsigned char byte, bool upper_case) {
    const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    // High nibble first: 0x3C gives "3c".
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// substr clamps to the text's size, so a prefix longer than the text compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    // The size check comes first: without it the subtraction wraps and substr throws.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Escapes &, <, >, double quote and carriage return; every other byte, multibyte UTF-8 included,
// is copied as is.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // A reader turns a raw carriage return into a line feed.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace vantrel
