/*
 * Checks the JSON reader against exact error texts and places, number kinds, string decoding,
 * repeated members, the nesting limit and the record API. read_error folds any parse result into
 * one string, so most checks are a single string equality. One shared table of failing inputs
 * feeds two tests. The first compares the texts directly. The second wraps each input inside
 * objects and checks that reading only named members fails and succeeds exactly as reading the
 * whole text and filtering afterwards. Other tests drive json::Reader directly, calling
 * skip_value, read_value_keep_duplicates or read_record and then finish.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/json.h"
#include "json/reader.h"

namespace json = vantrel::json;

namespace {

// Turns both outcomes into one comparable string, so a table can hold successes and failures
// alike: a ReadError gives its text with its place, and a value gives "OK " plus its compact form,
// so "[1]" reads as "OK [1]".
std::string read_error(const std::string& text) {
    auto res = json::parse_detailed(text);
    if (auto* e = std::get_if<json::ReadError>(&res)) return e->text();
    return "OK " + json::to_compact(std::get<json::Value>(res));
}

// One table row: the text to read and what read_error, or a path that must fail the same way,
// returns for it.
struct Case {
    std::string input;
    std::string expected;
};

// Every error kind with the exact place where reading stopped: some errors
// point at the byte just read, others at the byte looked at next.
const std::vector<Case>& error_cases() {
    static const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\n\n", "EOF while parsing a value at line 3 column 0"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        {"\"\\uD800\\", "EOF while parsing a string at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"x", "expected value at line 1 column 1"},
        {"[,1]", "expected value at line 1 column 2"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tRue", "expected ident at line 1 column 2"},
        {"fals", "EOF while parsing a value at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"[.5]", "expected value at line 1 column 2"},
        {"1e400", "number out of range at line 1 column 5"},
        {"[-1.5e999, 2]", "number out of range at line 1 column 9"},
        {"1e2147483648", "number out of range at line 1 column 12"},
        {"1e99999999999", "number out of range at line 1 column 12"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
        {"[\"a\xC3\"]", "invalid unicode code point at line 1 column 5"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
        {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1, \n ]", "trailing comma at line 2 column 2"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"{\"a\":1}\n\n  ]", "trailing characters at line 3 column 3"},
        {"{\n  \"a\": [\n    1,\n    2\n    3\n  ]\n}", "expected `,` or `]` at line 5 column 5"},
    };
    return cases;
}

TEST(JsonReader, ErrorTextsAndPositions) {
    // The input is streamed with each failure so the failing row can be told apart from the rest
    // of the table.
    for (const Case& c : error_cases()) EXPECT_EQ(read_error(c.input), c.expected) << "input: " << c.input;
}

// Reading a few members of a large object drops the others as it reads
// them, with the same checks: every text fails as reading it whole fails,
// where the fault is in a kept member, a dropped one or around them, and
// what reads keeps exactly the members named, as reading all gives them.
TEST(JsonReader, ReadingSomeMembersFailsAndKeepsAsReadingAll) {
    // Reference path: reads the whole text, then keeps only the members named env or apiKeyHelper
    // in their parsed order. Values that are not objects pass through unfiltered, and failures
    // return the reader's text.
    auto whole_then_kept = [](const std::string& text) {
        auto res = json::parse_detailed(text);
        if (auto* e = std::get_if<json::ReadError>(&res)) return e->text();
        json::Value& v = std::get<json::Value>(res);
        if (json::Object* all = v.if_object()) {
            json::Object kept;
            // Members are moved out because v is replaced by the filtered object right after the
            // loop.
            for (auto& [key, member] : *all)
                if (key == "env" || key == "apiKeyHelper") kept.push_back(key, std::move(member));
            v = json::Value(std::move(kept));
        }
        return "OK " + json::to_compact(v);
    };
    // Path under test: parse_members builds only the named members. Its message is compared with
    // the whole-text error, so both the wording and the place must match.
    auto some = [](const std::string& text) {
        auto res = json::parse_members(text, {"env", "apiKeyHelper"});
        return res.ok() ? "OK " + json::to_compact(*res) : res.error().message();
    };
    // Hand-written texts cover tops that are not objects, kept names inside dropped members,
    // oversized numbers and escapes. The three nesting texts sit one level either side of the
    // limit: 126 brackets plus the object make 127 levels and read, while 127 brackets make 128
    // and fail, whether the member is dropped or kept.
    std::vector<std::string> texts = {
        "{}",
        "[1, {\"env\": 2}]",
        "\"env\"",
        "{\"x\": [1, {\"env\": 2}], \"env\": {\"A\": \"1\"}, \"apiKeyHelper\": null, \"y\": -0.5e3}",
        // A kept name given twice keeps its first place and its last value,
        // however many dropped members come between.
        "{\"env\": 1, \"x\": {\"env\": 3}, \"apiKeyHelper\": \"k\", \"env\": {\"B\": [true]}}",
        "{\"x\": \"a\\u00e9\\ud83d\\ude00\\n\", \"y\": [false, null, 18446744073709551616, -9223372036854775809]}",
        // Nesting counts from the top whether a member is kept or dropped.
        "{\"x\": " + std::string(126, '[') + std::string(126, ']') + "}",
        "{\"x\": " + std::string(127, '[') + std::string(127, ']') + "}",
        "{\"env\": " + std::string(127, '[') + std::string(127, ']') + "}",
    };
    // Each failing input appears at the top level, as a dropped member, as a kept member, and
    // inside a list between two members. This way every error is met both while keeping and while
    // dropping a value.
    for (const Case& c : error_cases()) {
        texts.push_back(c.input);
        texts.push_back("{\"x\": " + c.input + "}");
        texts.push_back("{\"env\": " + c.input + "}");
        texts.push_back("{\"a\": 1, \"x\": [" + c.input + "], \"apiKeyHelper\": 2}");
    }
    // Both paths read the identical text, so the expected places need no shifting for the
    // wrapping.
    for (const std::string& text : texts) EXPECT_EQ(some(text), whole_then_kept(text)) << "input: " << text;
}

// 127 nested lists read. The 128th opening bracket is refused at column 128, the byte that would
// open the extra level.
TEST(JsonReader, NestingLimit) {
    auto nested = [](int levels) { return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']'); };
    EXPECT_TRUE(json::parse(nested(127)).ok());
    EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded at line 1 column 128");
    std::string objects;
    // Each opening piece {"a": is 5 bytes, so the 128th brace is at column 127 * 5 + 1 = 636,
    // where the objects fail.
    for (int i = 0; i < 128; ++i) objects += "{\"a\":";
    objects += "1" + std::string(128, '}');
    EXPECT_EQ(read_error(objects), "recursion limit exceeded at line 1 column 636");
    // Far deeper input fails at the limit without exhausting the stack.
    EXPECT_EQ(read_error(std::string(1000000, '[')), "recursion limit exceeded at line 1 column 128");
}

// Non-negative integers that fit 64 unsigned bits stay U64, and negative ones that fit 64 signed
// bits stay I64. Anything past those ranges, any fraction or exponent, and -0 become Double. A
// zero mantissa or a hugely negative exponent gives a signed zero, not a range error. The last row
// lies just above half the smallest positive double, so it rounds up to that double rather than to
// zero.
TEST(JsonReader, NumbersKeepTheirKind) {
    using K = json::Value::NumberKind;
    struct N {
        std::string text;
        K kind;
        std::string written;
    };
    const std::vector<N> cases = {
        {"0", K::U64, "0"},
        {"18446744073709551615", K::U64, "18446744073709551615"},
        {"18446744073709551616", K::Double, "1.8446744073709552e19"},
        {"-1", K::I64, "-1"},
        {"-9223372036854775808", K::I64, "-9223372036854775808"},
        {"-9223372036854775809", K::Double, "-9.223372036854776e18"},
        {"-0", K::Double, "-0.0"},
        {"5.0", K::Double, "5.0"},
        {"1E2", K::Double, "100.0"},
        {"0.1", K::Double, "0.1"},
        {"1e-400", K::Double, "0.0"},
        {"-1e-2147483649", K::Double, "-0.0"},
        {"0e2147483648", K::Double, "0.0"},
        {"123456789012345678901234567890", K::Double, "1.2345678901234568e29"},
        {"2.4703282292062328e-324", K::Double, "5e-324"},
    };
    // ASSERT stops at the first unreadable text, since number_kind needs a value to look at.
    for (const N& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v.ok()) << c.text;
        EXPECT_EQ(v->number_kind(), c.kind) << c.text;
        EXPECT_EQ(json::to_compact(*v), c.written) << c.text;
    }
}

TEST(JsonReader, StringsAndDuplicateMembers) {
    // Decodes every short escape and a surrogate pair. The repeated name s must keep its first
    // slot but take its last value.
    auto v = json::parse(R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","b":1,"s":2})");
    ASSERT_TRUE(v.ok());
    const json::Object& o = v->as_object();
    ASSERT_EQ(o.size(), 2u);
    // The repeated member keeps its first place and takes the last value.
    EXPECT_EQ(o.members()[0].first, "s");
    EXPECT_EQ(o.members()[0].second, json::Value(2));
    EXPECT_EQ(o.members()[1].first, "b");

    auto s = json::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s->as_string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");

    // Many members: the same rule through the indexed path.
    std::string big = "{";
    // i runs over 0..39 with names k0..k19, so each name is given twice. In the second round, k3
    // takes 23 from i = 23 but stays at index 3.
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
    // Overwrites the trailing comma with the closing brace.
    big.back() = '}';
    auto b = json::parse(big);
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->as_object().size(), 20u);
    EXPECT_EQ(b->as_object().members()[3].first, "k3");
    EXPECT_EQ(*b->as_object().find("k3"), json::Value(23));
}

// Strings are scanned several bytes at a time: each kind of byte that ends a
// plain run is found wherever it falls, and the error places stay exact.
TEST(JsonReader, StringBytesAreFoundAtEveryOffset) {
    // The text is a quote, `at` plain bytes, `special`, then tail".
    struct Kind {
        std::string special;
        std::string decoded;  // what `special` reads as; empty for an error
        std::string error;    // placed at column at + `column`, or after the closing quote (0)
        size_t column;
        size_t skip_column;  // where skip_value fails (0: it accepts the string, unchecked)
    };
    const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
    // The rows with the invalid unicode code point error are reported only after the closing
    // quote: column 0 selects text.size(). skip_value accepts those strings and fails only on the
    // control byte and the bad escape.
    const std::vector<Kind> kinds = {
        {"\\\"", "\"", "", 0, 0},
        {"\\u0142", "\xC5\x82", "", 0, 0},
        {"\xC5\x82", "\xC5\x82", "", 0, 0},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "", 0, 0},
        {"\xFF", "", "invalid unicode code point", 0, 0},
        {"\xC5", "", "invalid unicode code point", 0, 0},
        {"\x01", "", control, 2, 1},
        {"\\q", "", "invalid escape", 3, 3},
    };
    auto place = [](const std::string& message, size_t column) {
        return message + " at line 1 column " + std::to_string(column);
    };
    // Offsets 0 to 19 move the special bytes across the positions a several-byte scan can start
    // from, so each lands at the start, middle and end of a scanned run.
    for (size_t at = 0; at < 20; ++at) {
        const std::string plain(at, 's');
        for (const Kind& k : kinds) {
            // The quote is at column 1 and the plain bytes at columns 2 to at + 1, so the special
            // starts at at + 2. The bad escape is reported at at + 3, on the letter after the
            // backslash.
            const std::string text = "\"" + plain + k.special + "tail\"";
            SCOPED_TRACE(text);
            if (k.error.empty()) {
                auto res = json::parse(text);
                ASSERT_TRUE(res.ok());
                EXPECT_EQ(res->as_string(), plain + k.decoded + "tail");
            } else {
                // A column of 0 in the row means the place just past the closing quote, which is
                // text.size().
                EXPECT_EQ(read_error(text), place(k.error, k.column ? at + k.column : text.size()));
            }
            // A fresh reader for each text, since skip_value reads from its current place and a
            // failed reader keeps its error.
            json::Reader skipper(text);
            bool skipped = skipper.skip_value();
            EXPECT_EQ(skipped ? "OK" : skipper.error().text(),
                      k.skip_column ? place(k.error, at + k.skip_column) : "OK");
        }
        // An unterminated string fails at its last byte, column at + 1 counting the opening quote.
        EXPECT_EQ(read_error("\"" + plain), place("EOF while parsing a string", at + 1));
        // White space of any length before and after a value.
        const std::string spaces(at, ' ');
        // The x sits on the second line at column at + 1, after at spaces.
        EXPECT_EQ(read_error("[" + spaces + "1" + spaces + "\n" + spaces + "x"),
                  "expected `,` or `]` at line 2 column " + std::to_string(at + 1));
    }
}

// A reader that keeps repeated members keeps every one of them in large
// objects too; finding a name gives its first member.
TEST(JsonReader, KeepingDuplicatesKeepsEveryMember) {
    // The same 40 members under 20 names as in the duplicates test above.
    std::string big = "{";
    for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
    big.back() = '}';
    json::Reader r(big);
    json::Value v;
    // finish after the value makes trailing text fail, and && stops at the first failure.
    ASSERT_TRUE(r.read_value_keep_duplicates(v) && r.finish());
    const json::Object& o = v.as_object();
    // All 40 members are kept in order, so index 23 holds the member from i = 23, while find
    // returns the first k3, whose value is 3.
    ASSERT_EQ(o.size(), 40u);
    EXPECT_EQ(o.members()[23].first, "k3");
    EXPECT_EQ(*o.find("k3"), json::Value(3));
}

// The record reader API: errors of a record point past the end of the
// object or list they belong to; a wrong type points past the value found.
TEST(JsonReader, RecordErrorsArePlacedAfterTheRecord) {
    // Reads an Account either from an object with a string member prefix or from a one-element
    // list. read_record calls the lambda with the form it met. The lambda reports failure by
    // returning false after r.fail or a failed read, and finish then rejects trailing text.
    auto read_account = [](const std::string& text) -> std::string {
        json::Reader r(text);
        std::optional<std::string> prefix;
        bool ok = r.read_record("struct Account", [&](json::Reader::Form form) {
            if (form == json::Reader::Form::Seq) {
                bool more = false;
                // next_element says whether another element follows. Zero elements is an invalid
                // length, placed after the closing bracket.
                if (!r.next_element(more)) return false;
                if (!more) return r.fail(json::invalid_length(0, "struct Account with 1 element"));
                return r.read_string(prefix.emplace());
            }
            std::string key;
            bool done = false;
            // next_key yields keys until done. A false return means a read error, not the end,
            // which is why failed() is checked after the loop.
            while (r.next_key(key, done) && !done) {
                if (key == "prefix") {
                    // Checked before the value is read, so the error points at the repeated key
                    // itself.
                    if (prefix) return r.fail(json::duplicate_field("prefix"));
                    if (!r.colon() || !r.read_string(prefix.emplace())) return false;
                } else if (!r.colon() || !r.skip_value()) {
                    return false;
                }
            }
            // Tells a loop that ended on an error apart from one that ended at the closing brace.
            if (r.failed()) return false;
            // Checked only once the object is closed, so the error is placed past its closing
            // brace.
            if (!prefix) return r.fail(json::missing_field("prefix"));
            return true;
        }) && r.finish();
        return ok ? "OK " + *prefix : r.error().text();
    };
    EXPECT_EQ(read_account(R"({"prefix":"vt_1"})"), "OK vt_1");
    EXPECT_EQ(read_account(R"(["vt_2"])"), "OK vt_2");
    // With "{}", the missing field is reported past the closing brace, at column 2.
    EXPECT_EQ(read_account("{}"), "missing field `prefix` at line 1 column 2");
    // The skipped member holds 1e999, yet the only error is the missing field at column 25, past
    // the final brace. Skipping does not check number range.
    EXPECT_EQ(read_account("{\"x\": [1, {\"y\": 1e999}] }"), "missing field `prefix` at line 1 column 25");
    // The second key ends at column 22, its closing quote, and fails there before its value is
    // read.
    EXPECT_EQ(read_account(R"({"prefix":"a","prefix":"b"})"), "duplicate field `prefix` at line 1 column 22");
    // Wrong scalar types point at the value's last byte: 5 is at column 11 and -2.5e0 ends at
    // column 16. The map is refused at column 10, the colon before it opens.
    EXPECT_EQ(read_account(R"({"prefix":5})"), "invalid type: integer `5`, expected a string at line 1 column 11");
    EXPECT_EQ(read_account(R"({"prefix":-2.5e0})"), "invalid type: floating point `-2.5`, expected a string at line 1 column 16");
    EXPECT_EQ(read_account(R"({"prefix":{"a":1}})"), "invalid type: map, expected a string at line 1 column 10");
    EXPECT_EQ(read_account("[]"), "invalid length 0, expected struct Account with 1 element at line 1 column 2");
    // The list form reads one element, so the second element at column 7 counts as trailing
    // characters.
    EXPECT_EQ(read_account("[\"a\", 1]"), "trailing characters at line 1 column 7");
    EXPECT_EQ(read_account("null"), "invalid type: null, expected struct Account at line 1 column 4");
    EXPECT_EQ(read_account("\"a\\tb\""), "invalid type: string \"a\\tb\", expected struct Account at line 1 column 6");
    // A skipped member is only checked for its syntax.
    EXPECT_EQ(read_account("{\"x\": [1,], \"prefix\": \"p\"}"), "expected value at line 1 column 10");
    // A lone trailing surrogate in a skipped string is not an error.
    EXPECT_EQ(read_account("{\"x\": \"\\uDC00\", \"prefix\": \"p\"}"), "OK p");
    EXPECT_EQ(read_account("{\"x\": -, \"prefix\": \"p\"}"), "invalid number at line 1 column 8");
    // 5000 levels is far past the limit that applies to full reading, yet skipping accepts them.
    std::string deep = "{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"prefix\":\"p\"}";
    EXPECT_EQ(read_account(deep), "OK p");
}

TEST(JsonReader, DescribesFoundValuesLikeTheErrorTexts) {
    // describe words a value as the type errors above do, and floats use the writer's format.
    EXPECT_EQ(json::describe(json::Value(true)), "boolean `true`");
    EXPECT_EQ(json::describe(json::Value(-5)), "integer `-5`");
    EXPECT_EQ(json::describe(json::Value(1e16)), "floating point `1e16`");
    EXPECT_EQ(json::describe(json::Value(5.0)), "floating point `5.0`");
    EXPECT_EQ(json::describe(json::Value()), "null");
    EXPECT_EQ(json::describe(json::Value(json::Array{})), "sequence");
    EXPECT_EQ(json::describe(json::Value(json::Object{})), "map");
    EXPECT_EQ(json::debug_quoted("a\"b\\c\n\t\r"), "\"a\\\"b\\\\c\\n\\t\\r\"");
    // NUL is written as \0, and other control bytes as braced lowercase hex.
    EXPECT_EQ(json::debug_quoted(std::string("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
    // Printable non-ASCII stays; spaces other than U+0020, format characters
    // and combining marks are escaped.
    EXPECT_EQ(json::debug_quoted("z\xC3\xB3\xC5\x82w \xC2\xA0\xE2\x80\x8B\xCC\x81\xF0\x9F\x98\x80"),
              "\"z\xC3\xB3\xC5\x82w \\u{a0}\\u{200b}\\u{301}\xF0\x9F\x98\x80\"");
    // Two options are joined with "or"; three or more become a "one of" list.
    EXPECT_EQ(json::unknown_variant("Json", {"json", "toml"}), "unknown variant `Json`, expected `json` or `toml`");
    EXPECT_EQ(json::unknown_variant("x", {"a", "b", "c"}), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

}  // namespace
