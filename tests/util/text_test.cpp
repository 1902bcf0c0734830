// UTF-8 as the files and tools we read give it: validation, lossy decoding
// for messages, Unicode white space and code point counts.
#include "util/text.h"

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// The three-byte UTF-8 form of U+FFFD, the mark that lossy decoding puts where bad bytes were.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8, ValidityFollowsTheStandard) {
    const struct {
        const char* what;
        // A std::string rather than a C string, so the NUL case keeps its length of 3 and shows
        // that validation counts bytes instead of stopping at NUL.
        std::string bytes;
        bool valid;
    } cases[] = {
        {"ASCII", "plain text", true},
        {"two to four bytes", "ż€😀", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"NUL byte", std::string("a\0b", 3), true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"lone continuation", "\x80", false},
        {"truncated", "\xE2\x82", false},
        {"invalid byte", "\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
}

// A sequence that starts well but is cut short gets one mark; a byte that cannot continue the
// sequence gets its own. For ED A0 80, A0 cannot follow ED (that would be a surrogate), so ED, A0
// and 80 each get a mark, giving three.
TEST(Utf8, LossyDecodingReplacesEachMaximalSubpartOnce) {
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"ok ż", "ok ż"},
        {"a\xFF" "b", "a" + kReplacement + "b"},
        {"\xE2\x82", kReplacement},                        // one truncated sequence: one mark
        {"\xE2\x82" "A", kReplacement + "A"},
        {"\xF0\x9F\x98", kReplacement},
        {"\xC0\xAF", kReplacement + kReplacement},         // overlong: no valid prefix at all
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"\x80\x80", kReplacement + kReplacement},
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.shown) << c.bytes;
    // The optional second argument replaces the default mark.
    EXPECT_EQ(lossy_utf8("a\xFF", "?"), "a?");
}

TEST(Utf8, DecodingAdvancesOnlyOverAWholeCodePoint) {
    // Byte offsets: 'a' takes 1 byte, ż takes 2 and the emoji 4, so the reads end at 1, 3 and 7.
    std::string text = "aż😀\xE2\x82";
    size_t pos = 0;
    EXPECT_EQ(decode_utf8(text, pos), U'a');
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(decode_utf8(text, pos), U'ż');
    EXPECT_EQ(pos, 3u);
    EXPECT_EQ(decode_utf8(text, pos), U'😀');
    EXPECT_EQ(pos, 7u);
    // The truncated E2 82 gives no code point and leaves pos at 7, the start of the bad bytes.
    EXPECT_EQ(decode_utf8(text, pos), std::nullopt);
    EXPECT_EQ(pos, 7u);

    // Round trips through each encoded length from 1 to 4 bytes, including U+0000 and U+10FFFF;
    // decoding must use exactly the bytes that were appended.
    for (char32_t cp : {U'\0', U'a', U'ż', U'€', U'😀', char32_t{0x10FFFF}}) {
        std::string out;
        append_utf8(out, cp);
        size_t at = 0;
        EXPECT_EQ(decode_utf8(out, at), cp);
        EXPECT_EQ(at, out.size());
    }
}

TEST(Utf8, TrimmingRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_unicode(" \t\n\r\v\f key \xC2\xA0"), "key");                // NO-BREAK SPACE
    EXPECT_EQ(trim_unicode("\xE3\x80\x80" "a b" "\xE2\x80\xA8"), "a b");    // IDEOGRAPHIC SPACE, LINE SEPARATOR
    EXPECT_EQ(trim_unicode("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");        // ZERO WIDTH SPACE is not white space
    // Trimming stops at an invalid byte rather than skipping it.
    EXPECT_EQ(trim_unicode("\xFF "), "\xFF");                               // a bad byte is never white space
    EXPECT_EQ(trim_unicode(" \t "), "");
    EXPECT_EQ(trim_unicode_start("  a  "), "a  ");
    EXPECT_EQ(trim_unicode_end("  a  "), "  a");
    EXPECT_TRUE(is_unicode_white_space(U'\x85'));
    EXPECT_FALSE(is_unicode_white_space(U'x'));
}

TEST(Utf8, LengthAndPrefixCountCodePoints) {
    // Six code points in 12 bytes (3 + 2 + 3 + 4).
    EXPECT_EQ(utf8_length("vt_ż€😀"), 6u);
    EXPECT_EQ(utf8_prefix("vt_ż€😀", 4), "vt_ż");
    EXPECT_EQ(utf8_prefix("ab", 5), "ab");
    EXPECT_EQ(utf8_length(""), 0u);
}

TEST(Hex, DigitsAndBytes) {
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
    // A high byte, which may be a negative char, must still give -1.
    EXPECT_EQ(hex_digit_value('\xFF'), -1);
    std::string out;
    append_hex_byte(out, 0x0A);
    append_hex_byte(out, 0xFF, true);
    // Each byte becomes two digits, keeping the leading zero: lowercase by default, uppercase when
    // the flag is true.
    EXPECT_EQ(out, "0aFF");
}

}  // namespace
