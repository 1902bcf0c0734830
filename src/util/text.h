// Text helpers: UTF-8 validation, lossy decoding and Unicode white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence at `p` (before `end`), whose
// first byte is above 0x7F, or 0 for a malformed one; then `subpart`, when
// given, gets the length of its maximal subpart (at least 1).  Inline for
// the scanners that meet such bytes in a run of text.
inline size_t utf8_sequence(const unsigned char* p, const unsigned char* end, size_t* subpart = nullptr) {
    const unsigned c = p[0];
    size_t need;
    unsigned lo = 0x80, hi = 0xBF;  // the range of the next byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        if (subpart) *subpart = 1;
        return 0;
    }
    for (size_t i = 1; i <= need; ++i) {
        if (subpart) *subpart = i;
        if (static_cast<size_t>(end - p) <= i || p[i] < lo || p[i] > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
    }
    return need + 1;
}

// `bytes` with every malformed sequence replaced by `replacement` (by default
// U+FFFD).  A malformed sequence is the maximal prefix of a valid sequence, or
// one byte, as in the WHATWG and Unicode "maximal subpart" practice.
std::string lossy_utf8(std::string_view bytes, std::string_view replacement = "\xEF\xBF\xBD");

// Whether the code point has the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` (UTF-8) without leading and trailing Unicode white space.  Bytes that
// are not valid UTF-8 are never white space.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Decodes one code point at `pos`; on success advances `pos`.  Returns nullopt
// (and leaves `pos`) for a malformed sequence.
std::optional<char32_t> decode_utf8(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

// Number of code points in valid UTF-8 `text`.
size_t utf8_length(std::string_view text);
// The first `n` code points of valid UTF-8 `text`.
std::string_view utf8_prefix(std::string_view text, size_t n);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);
// Appends `byte` as two hexadecimal digits.
void append_hex_byte(std::string& out, unsigned char byte, bool upper_case = false);

// `text` with &, <, > and " replaced by their XML entities, and a carriage
// return by its character reference &#13;.
std::string xml_escape(std::string_view text);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

}  // namespace vantrel
