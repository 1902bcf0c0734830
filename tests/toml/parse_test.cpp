// Reading TOML: every construct of the language prints back byte for byte,
// every document the language forbids is refused with its position, and
// values decode as written.
#include <gtest/gtest.h>

#include <cmath>

#include "toml/toml.h"

using vantrel::toml::Document;
using vantrel::toml::Form;
using vantrel::toml::Node;
using vantrel::toml::Type;

namespace {

// Pairs a label, printed when a case fails, with a document that must parse and then print back
// exactly as given.
struct RoundTrip {
    const char* name;
    const char* text;
};

// Each entry must be accepted and reproduced byte for byte. The texts keep spellings that a
// decode-then-encode printer would lose: `1e06`, `+nan`, lower-case `t` and `z` in date-times,
// tabs around `=`, CRLF endings, comments inside arrays and a missing final line feed. A case
// added here therefore tests acceptance and preservation at once.
const RoundTrip kValid[] = {
    {"empty", ""},
    {"only a comment without final line feed", "# nothing here"},
    {"blank lines and white space", "\n\n   \t\n# c\n\t# d\n"},
    {"byte order mark", "\xEF\xBB\xBF" "a = 1\n"},
    {"bare, quoted and dotted keys",
     "bare_key-1 = 1\n\"quoted key\" = 2\n'literal key' = 3\n\"\" = 4\na . b  .\"c.d\" = 5\n1234 = 6\n3.14 = 7\n"},
    {"basic strings with every escape",
     "s = \"tab\\t nl\\n cr\\r ff\\f bs\\b q\\\" back\\\\ u\\u00e9 U\\U0001F600 é\"\n"},
    {"multi-line basic strings",
     "a = \"\"\"\nRoses are red\n  Violets\\tblue\"\"\"\nb = \"\"\"\\\n    The quick \\\n\n    brown fox.\\\n    \"\"\"\n"
     "c = \"\"\"Here are two quotation marks: \"\". Simple.\"\"\"\nd = \"\"\"\"This,\" she said, \"is just a pointless statement.\"\"\"\"\n"
     "e = \"\"\"\"\"\"\nf = \"\"\"x\"\"\"\"\"\n"},
    {"literal strings", "a = 'C:\\Users\\nodejs\\templates'\nb = '<\\i\\c*\\s*>'\nc = ''\n"},
    {"multi-line literal strings",
     "a = '''\nThe first newline is\ntrimmed in raw strings.\n'''\nb = '''Here are fifteen quotation marks: \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'''\n"
     "c = ''''That,' she said, 'is still pointless.''''\n"},
    {"integers in every base",
     "a = +99\nb = 42\nc = 0\nd = -17\ne = 1_000\nf = 5_349_221\ng = 1_2_3_4_5\nh = 0xDEADBEEF\ni = 0xdead_beef\n"
     "j = 0o01234567\nk = 0o755\nl = 0b11010110\nm = 9223372036854775807\nn = -9223372036854775808\no = +0\np = -0\n"},
    {"floats", "a = +1.0\nb = 3.1415\nc = -0.01\nd = 5e+22\ne = 1e06\nf = -2E-2\ng = 6.626e-34\nh = 224_617.445_991_228\n"
               "i = inf\nj = +inf\nk = -inf\nl = nan\nm = +nan\nn = -nan\no = -0.0\np = 0e0\nq = 1e-400\nr = 1.7976931348623157e308\n"},
    {"booleans", "t = true\nf = false\n"},
    {"date-times",
     "odt1 = 1979-05-27T07:32:00Z\nodt2 = 1979-05-27T00:32:00-07:00\nodt3 = 1979-05-27T00:32:00.999999-07:00\n"
     "odt4 = 1979-05-27 07:32:00Z\nodt5 = 1979-05-27t07:32:00z\nldt1 = 1979-05-27T07:32:00\nldt2 = 1979-05-27T00:32:00.999999\n"
     "ld1 = 1979-05-27\nlt1 = 07:32:00\nlt2 = 00:32:00.999999\nleap = 2000-02-29\nsec = 23:59:60\n"},
    {"arrays over several lines with comments",
     "integers = [ 1, 2, 3 ]\ncolors = [ \"red\", \"yellow\", \"green\" ]\nnested = [ [ 1, 2 ], [3, 4, 5] ]\n"
     "mixed = [ [ 1, 2 ], [\"a\", \"b\", \"c\"] , 0.1, { x = 1 } ]\nint3 = [\n  1,\n  2, # this is ok\n]\n"
     "empty = [ ]\nstrings = [ \"all\", 'strings', \"\"\"are the same\"\"\", '''type''' ]\ncomment = [ # a\n # b\n 1 # c\n , # d\n]\n"},
    {"inline tables",
     "name = { first = \"Tom\", last = \"Preston-Werner\" }\npoint = {x=1,y=2}\nanimal = { type.name = \"pug\" }\n"
     "empty = {}\nspaced = {  }\nnested = { a = { b = { c = 1 } }, d = [ { e = 1 } ] }\n"},
    {"tables, sub-tables and implicit super-tables",
     "[table-1]\nkey1 = \"some string\"\n\n[table-2]\nkey1 = \"another string\"\n\n[dog.\"tater.man\"]\ntype.name = \"pug\"\n"
     "[a.b.c]\n[ d.e.f ]  # indented\n[ g .  h  . i ]\n[ j . \"ʞ\" . 'l' ]\n[x.y.z.w]\n[x]\n"},
    {"dotted keys and sub-tables of dotted tables",
     "fruit.apple.color = \"red\"\nfruit.apple.taste.sweet = true\n[fruit.apple.texture]\nsmooth = true\n"},
    {"arrays of tables",
     "[[products]]\nname = \"Hammer\"\nsku = 738594937\n\n[[products]]  # empty table\n\n[[products]]\nname = \"Nail\"\n"
     "[[fruits]]\nname = \"apple\"\n[fruits.physical]\ncolor = \"red\"\n[[fruits.varieties]]\nname = \"red delicious\"\n"
     "[[fruits]]\nname = \"banana\"\n[[fruits.varieties]]\nname = \"plantain\"\n"},
    {"CRLF line endings", "# c\r\na = 1\r\n\r\n[t]\r\nb = \"\"\"x\r\ny\"\"\"\r\nc = [\r\n 1,\r\n]\r\n"},
    {"no final line feed", "[t]\na = 1 # end"},
    {"comments after everything", "a = 1 # one\n[t] # the table\nb = [ 1 ] # an array\n  # indented comment\n"},
    {"white space around the equals sign and tabs", "a\t=\t1\n  b =2\n\tc= 3\n"},
    {"key that looks like a value", "true = 1\nfalse = 2\ninf = 3\nnan = 4\n"},
};

TEST(TomlParse, EveryConstructPrintsBackByteForByte) {
    // ASSERT_TRUE ends the test at the first case that fails to parse and shows its name with the
    // parser's message. EXPECT_EQ then compares the whole printed document with the input.
    for (const RoundTrip& c : kValid) {
        auto doc = Document::parse(c.text);
        ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
        EXPECT_EQ(doc->text(), c.text) << c.name;
    }
}

// Pairs a document the language forbids with the rule it breaks. Only refusal is checked here; the
// message and position are checked in ErrorsTellLineAndColumn.
struct Invalid {
    const char* text;
    const char* why;
};

// The cases run from redefinitions (of keys, tables, dotted tables, inline tables and arrays of
// tables), through header and key syntax, string escapes and raw control bytes, and number forms
// and 64-bit and double ranges. They end with calendar checks on dates and times and the
// punctuation of arrays and inline tables. Entries marked as TOML 1.1 only hold the parser to 1.0.
const Invalid kInvalid[] = {
    {"a = 1\na = 2\n", "key defined twice"},
    {"a = 1\n\"a\" = 2\n", "the same key, once bare and once quoted"},
    {"a.b = 1\na.b = 2\n", "dotted key defined twice"},
    {"a = 1\na.b = 2\n", "dotted key through a value"},
    {"[a]\n[a]\n", "table defined twice"},
    {"[a]\nb = 1\n[a.b]\n", "table header for a key that holds a value"},
    {"[a.b]\n[a]\n[a.b]\n", "sub-table defined twice"},
    {"a = {}\n[a]\n", "inline table redefined as a table"},
    {"a = { b = 1 }\na.c = 2\n", "dotted key extending an inline table"},
    {"a = { b = 1 }\n[a.c]\n", "header extending an inline table"},
    {"a = { b = 1, b = 2 }\n", "duplicate key in an inline table"},
    {"a = { b.c = 1, b = 2 }\n", "inline table key over a dotted table"},
    {"[fruit]\napple.color = \"red\"\n[fruit.apple]\n", "header over a table made by dotted keys"},
    {"[a.b.c]\nz = 9\n[a]\nb.c.t = 1\n", "dotted keys adding to a table defined by a header"},
    {"[a.b.c]\n[a]\nb.d = 1\n", "dotted keys adding to a table that headers made"},
    {"[[a.b]]\n[a]\nb.y = 2\n", "dotted keys adding to an array of tables"},
    {"[[albums.songs]]\n[[albums]]\n", "implicit table turned into an array of tables"},
    {"t = { a.b = 1, a.b.c = 2 }\n", "dotted key through a value inside an inline table"},
    {"t = { inner.table = [{}], inner.table.val = 1 }\n", "dotted key through an array inside an inline table"},
    {"[t.nested]\ni = { n = {} }\n[t]\nnested.i.n = 2\n", "dotted key through a table defined by a header"},
    {"[[a]]\n[a]\n", "array of tables redefined as a table"},
    {"[a]\n[[a]]\n", "table redefined as an array of tables"},
    {"a = []\n[[a]]\n", "static array appended to"},
    {"a = [{}]\n[[a]]\n", "static array of inline tables appended to"},
    {"a = [1]\n[a.b]\n", "header through a static array"},
    {"a = 1\n[a.b]\n", "header through a value"},
    {"[]\n", "empty table name"},
    {"[a.]\n", "table name ending with a dot"},
    {"[a] b = 1\n", "key after a header on its line"},
    {"[[a] ]\n", "broken array-of-tables brackets"},
    {"[a\n", "unterminated header"},
    {"a = 1 b = 2\n", "two keys on one line"},
    {"a\n", "key without value"},
    {"a =\n", "missing value"},
    {"= 1\n", "missing key"},
    {"a b = 1\n", "space inside a bare key"},
    {"\"\"\"a\"\"\" = 1\n", "multi-line string as a key"},
    {"a = \"unterminated\n", "unterminated string"},
    {"a = 'unterminated\n", "unterminated literal string"},
    {"a = \"\"\"no end\n", "unterminated multi-line string"},
    {"a = \"\\x41\"\n", "escape TOML 1.0 does not have"},
    {"a = \"\\e\"\n", "escape TOML 1.0 does not have (1.1 only)"},
    {"a = \"\\ \"\n", "backslash and space in a single-line string"},
    {"a = \"\\uD800\"\n", "escape of a surrogate"},
    {"a = \"\\U00110000\"\n", "escape above U+10FFFF"},
    {"a = \"\\u12\"\n", "short Unicode escape"},
    {"a = \"\"\"\\ x\n\"\"\"\n", "line-ending backslash followed by text"},
    {"a = \"\"\"x\"\"\"\"\"\"\n", "six quotation marks closing a multi-line string"},
    {"a = '''x''''''\n", "six apostrophes closing a multi-line literal string"},
    {"a = \"tab\tok but bell\x07 not\"\n", "control character in a string"},
    {"a = 'del\x7F'\n", "DEL in a literal string"},
    {"# bell \x07\n", "control character in a comment"},
    {"a = 1\r", "carriage return without line feed"},
    {"# c\rb = 1\n", "carriage return inside a comment"},
    {"a = \"\xC3\x28\"\n", "invalid UTF-8 in a string"},
    {"# \xFF\n", "invalid UTF-8 in a comment"},
    {"a = 01\n", "leading zero"},
    {"a = 1__2\n", "double underscore"},
    {"a = _1\n", "leading underscore"},
    {"a = 1_\n", "trailing underscore"},
    {"a = +0x10\n", "sign on a hexadecimal integer"},
    {"a = 0x\n", "hexadecimal prefix without digits"},
    {"a = 0o8\n", "digit out of base"},
    {"a = 0B1\n", "upper-case base prefix"},
    {"a = 9223372036854775808\n", "integer above the 64-bit range"},
    {"a = -9223372036854775809\n", "integer below the 64-bit range"},
    {"a = 0x8000000000000000\n", "hexadecimal integer above the range"},
    {"a = .5\n", "float without integer part"},
    {"a = 5.\n", "float without fraction"},
    {"a = 1.e5\n", "float with empty fraction before exponent"},
    {"a = 1e\n", "exponent without digits"},
    {"a = 1e309\n", "float above the range of a double"},
    {"a = -1_000e1_000\n", "float below the range of a double"},
    {"a = 03.14\n", "float with a leading zero"},
    {"a = 1._5\n", "underscore after the point"},
    {"a = Inf\n", "capitalised inf"},
    {"a = infinity\n", "infinity spelled out"},
    {"a = TRUE\n", "capitalised boolean"},
    {"a = truth\n", "text after a boolean"},
    {"a = 2021-13-01\n", "month 13"},
    {"a = 2021-02-29\n", "29 February outside a leap year"},
    {"a = 1900-02-29\n", "29 February of a century that is no leap year"},
    {"a = 2021-04-31\n", "31 April"},
    {"a = 2021-01-00\n", "day zero"},
    {"a = 24:00:00\n", "hour 24"},
    {"a = 12:60:00\n", "minute 60"},
    {"a = 12:00:61\n", "second 61"},
    {"a = 12:00\n", "time without seconds (TOML 1.1 only)"},
    {"a = 1979-05-27T07:32:00+24:00\n", "offset hour 24"},
    {"a = 1979-05-27T07:32:00.Z\n", "fraction without digits"},
    {"a = 1979-05-27T\n", "date-time without time"},
    {"a = 1979-5-27\n", "one-digit month"},
    {"a = 07:32:00Z\n", "local time with an offset"},
    {"a = [1 2]\n", "array without comma"},
    {"a = [,]\n", "array with only a comma"},
    {"a = [1,,2]\n", "array with two commas"},
    {"a = [1\n", "unterminated array"},
    {"a = { b = 1, }\n", "trailing comma in an inline table"},
    {"a = { b = 1\n}\n", "line ending inside an inline table"},
    {"a = { b = 1 c = 2 }\n", "inline table members without comma"},
    {"a = {\n", "unterminated inline table"},
    {"a = 1\n[[b]\n", "unterminated array-of-tables header"},
};

TEST(TomlParse, RefusesEveryInvalidDocument) {
    // EXPECT_FALSE lets the loop go on, so one run lists every forbidden document that was wrongly
    // accepted, each with its reason and text.
    for (const Invalid& c : kInvalid) {
        auto doc = Document::parse(c.text);
        EXPECT_FALSE(doc.ok()) << c.why << ": " << c.text;
    }
}

// The strings are built with explicit lengths because the `const char*` constructor would stop at
// the NUL. Length 18 keeps the first text up to the last `e` of `here` and drops its line feed, so
// the NUL sits inside a comment. Length 8 puts a NUL inside a quoted string, and length 1 makes a
// document that is only a NUL.
TEST(TomlParse, RefusesNulBytes) {
    for (const std::string& text : {std::string("a = 1 # nul \0 here\n", 18), std::string("a = \"\0\"\n", 8),
                                    std::string("\0", 1)})
        EXPECT_FALSE(Document::parse(text).ok());
}

// Builds three 300-level nestings, which must be refused: a dotted key, a table header and an
// array value of 300 opening brackets. The last check takes the first 200 characters of `dotted`,
// which is 100 `a.` pieces, giving a key of 101 parts that must still parse. The accepted depth
// therefore lies between 101 and 299 levels.
TEST(TomlParse, RefusesNestingDeeperThanItCanWalk) {
    std::string dotted, header = "[", arrays;
    for (int i = 0; i < 300; ++i) {
        dotted += "a.";
        // The dot goes only between names, so after the closing bracket the header is a
        // well-formed name of 300 parts and only its depth is at issue.
        header += i ? ".t" : "t";
        arrays += "[";
    }
    EXPECT_FALSE(Document::parse(dotted + "b = 1\n").ok());
    EXPECT_FALSE(Document::parse(header + "]\n").ok());
    EXPECT_FALSE(Document::parse("x = " + arrays + "\n").ok());
    EXPECT_TRUE(Document::parse(dotted.substr(0, 200) + "b = 1\n").ok());
}

TEST(TomlParse, ErrorsTellLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"a = 1\nb = 2\na = 3\n", "duplicate key a at line 3, column 1"},
        {"[t]\nx = 1\n[t]\n", "table t is defined twice at line 3, column 2"},
        {"a = \"ok\"\nb = \"bad \\q\"\n", "invalid escape sequence at line 2, column 10"},
        {"# é\r\nné = 1\n", "expected '=' after a key at line 2, column 2"},
        {"a = 2021-02-30\n", "day out of range at line 1, column 5"},
        {"[a]\nb.c = 1\n[a.b]\n", "table b is already defined by dotted keys at line 3, column 4"},
        {"x = [\n  1,\n  2\n  3]\n", "expected ',' or ']' in an array at line 4, column 3"},
        {"k = \"a\tb\x01\"\n", "control character in a string (it must be escaped) at line 1, column 9"},
    };
    for (const Case& c : cases) {
        auto doc = Document::parse(c.text);
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_EQ(doc.error().message(), c.message);
        // The error carries exactly one entry in its chain, so the position is part of the single
        // message rather than a wrapped cause.
        EXPECT_EQ(doc.error().chain().size(), 1u);
    }
}

TEST(TomlParse, ValuesDecodeAsWritten) {
    // In `ml`, the newline right after the opening quotes is dropped. The line-ending backslash
    // then removes the line feed and the indentation before `still`, giving `line onestill one`.
    // In `crlf`, a CRLF inside a multi-line string decodes as a single line feed. In `mll`, the
    // first newline is trimmed, while the doubled apostrophes and the trailing space are kept.
    auto doc = Document::parse(
        "s = \"tab\\t \\u00e9 \\U0001F600 \\\"q\\\" \\\\\"\n"
        "ml = \"\"\"\nline one\\\n     still one\nline two\"\"\"\n"
        "crlf = \"\"\"a\r\nb\"\"\"\n"
        "lit = 'C:\\path'\n"
        "mll = '''\n''quoted'' '''\n"
        "hex = 0xdead_BEEF\noct = 0o755\nbin = 0b1101\nneg = -9_223_372_036_854_775_808\n"
        "f = 6.626e-34\ng = -inf\nh = nan\ni = 1_000.5\n"
        "t = true\nd = 1979-05-27T07:32:00Z\n"
        "[tbl]\nx.y = 1\n[[arr]]\n[[arr]]\nz = 2\n");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    const Node r = doc->root();
    EXPECT_EQ(*r.find("s").as_string(), "tab\t \xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\");
    EXPECT_EQ(*r.find("ml").as_string(), "line onestill one\nline two");
    EXPECT_EQ(*r.find("crlf").as_string(), "a\nb");
    EXPECT_EQ(*r.find("lit").as_string(), "C:\\path");
    EXPECT_EQ(*r.find("mll").as_string(), "''quoted'' ");
    // Mixed case and an underscore are accepted in hex. `0xdead_BEEF` is 3735928559, which fits in
    // a signed 64-bit value.
    EXPECT_EQ(*r.find("hex").as_integer(), 0xdeadbeef);
    EXPECT_EQ(*r.find("oct").as_integer(), 0755);
    // `0b1101` is 8 + 4 + 1 = 13.
    EXPECT_EQ(*r.find("bin").as_integer(), 13);
    // `-9_223_372_036_854_775_808` reaches the lowest 64-bit value, even with underscores in the
    // digits.
    EXPECT_EQ(*r.find("neg").as_integer(), INT64_MIN);
    EXPECT_DOUBLE_EQ(*r.find("f").as_float(), 6.626e-34);
    EXPECT_TRUE(std::isinf(*r.find("g").as_float()) && *r.find("g").as_float() < 0);
    EXPECT_TRUE(std::isnan(*r.find("h").as_float()));
    // The underscore in the integer part is skipped, giving 1000.5.
    EXPECT_DOUBLE_EQ(*r.find("i").as_float(), 1000.5);
    EXPECT_EQ(*r.find("t").as_bool(), true);
    // A date-time keeps its own type, and `text()` returns it as written.
    EXPECT_EQ(r.find("d").type(), Type::OffsetDateTime);
    EXPECT_EQ(r.find("d").text(), "1979-05-27T07:32:00Z");
    // Asking a string node for an integer gives an empty result; the accessors do not convert
    // between types.
    EXPECT_FALSE(r.find("s").as_integer());
    // `find` on the document takes a key path. `x` came from the dotted key `x.y` under `[tbl]`,
    // so its form is Dotted, while `tbl` itself, made by a header, is Section.
    EXPECT_EQ(*doc->find({"tbl", "x", "y"}).as_integer(), 1);
    EXPECT_EQ(doc->find({"tbl", "x"}).form(), Form::Dotted);
    EXPECT_EQ(r.find("tbl").form(), Form::Section);
    // The two `[[arr]]` headers make an array of two tables. `members()` yields pairs whose
    // `.second` is each table, and only the second table holds `z`.
    const Node arr = r.find("arr");
    EXPECT_EQ(arr.form(), Form::ArrayOfTables);
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(*arr.members()[1].second.find("z").as_integer(), 2);
}

// `[a.b.c]` creates `a` and `a.b` implicitly. The later `[a]` and `[a.b]` headers are allowed
// because those tables were only implicit, and afterwards `a.b` counts as a Section holding `z`.
// The kInvalid case `[a.b]`, `[a]`, `[a.b]` is refused because there `a.b` already had a header.
TEST(TomlParse, ImplicitTablesBecomeDefinedByALaterHeader) {
    auto doc = Document::parse("[a.b.c]\nx = 1\n[a]\ny = 2\n[a.b]\nz = 3\n");
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->find({"a", "b"}).form(), Form::Section);
    EXPECT_EQ(*doc->find({"a", "b", "z"}).as_integer(), 3);
}

}  // namespace
