// Editing TOML: each edit changes only what it must, in the document's own
// style, and the result is exactly the expected text.
#include <gtest/gtest.h>

#include "toml/toml.h"

using vantrel::toml::Document;
using vantrel::toml::Form;
using vantrel::toml::Path;
using vantrel::toml::Table;
using vantrel::toml::Value;

namespace {

// EXPECT is used because gtest's ASSERT cannot leave a function that returns a value; on a parse
// failure the parser's message is reported and an empty Document comes back, so the test goes on
// and fails at its comparisons.
Document parsed(const std::string& text) {
    auto doc = Document::parse(text);
    EXPECT_TRUE(doc.ok()) << doc.error().message();
    return doc.ok() ? std::move(doc).value() : Document();
}

// Members are added in the order kEntryLines lists them, and that is the order they print in;
// kEntryLines matches only the default key.
Table entry(const std::string& key = "vt-key") {
    Table t;
    t.add("name", Value::string("vantrel"))
        .add("base_url", Value::string("https://codex.vantrel.ai"))
        .add("wire_api", Value::string("responses"))
        .add("requires_openai_auth", Value::boolean(true))
        .add("supports_websockets", Value::boolean(false))
        .add("http_headers", Value::inline_table({{"x-vantrel-token", Value::string(key)}}));
    return t;
}

const char* const kEntryLines =
    "name = \"vantrel\"\n"
    "base_url = \"https://codex.vantrel.ai\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n"
    "supports_websockets = false\n"
    "http_headers = { x-vantrel-token = \"vt-key\" }\n";

// Puts a carriage return before every line feed: "a\nb\n" becomes "a\r\nb\r\n". Text that already
// has CRLF would get a second carriage return.
std::string crlf(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Sets model_provider and puts the entry under model_providers, creating
// model_providers as an implicit table when it is missing.
void switch_on(Document& doc) {
    // A failed ASSERT here returns from switch_on only; the calling test goes on and fails at its
    // text comparison.
    ASSERT_TRUE(doc.set({"model_provider"}, Value::string("vantrel")).ok());
    // model_providers is added as an implicit table only when absent, so a user's existing table
    // keeps its form.
    if (!doc.find({"model_providers"})) {
        ASSERT_TRUE(doc.add_implicit_table({"model_providers"}).ok());
    }
    auto r = doc.set_table({"model_providers", "vantrel"}, entry());
    ASSERT_TRUE(r.ok()) << r.error().message();
}

TEST(TomlEdit, EmptyDocumentGetsTheKeyAndOneSection) {
    const std::string expected = std::string("model_provider = \"vantrel\"\n\n[model_providers.vantrel]\n") + kEntryLines;
    Document doc;
    switch_on(doc);
    EXPECT_EQ(doc.text(), expected);
    // The implicit table has no header of its own and appears in the text only through its
    // sub-table's section.
    EXPECT_EQ(doc.find({"model_providers"}).form(), Form::Implicit);

    // The same in the other order, in two documents as two saves would do.
    Document first;
    ASSERT_TRUE(first.add_implicit_table({"model_providers"}).ok());
    // An implicit table without members adds no text at all.
    EXPECT_EQ(first.text(), "");
    ASSERT_TRUE(first.set_table({"model_providers", "vantrel"}, entry()).ok());
    // Parsing the text again between the edits stands for a save and a load; the key still lands
    // ahead of the first section with one blank line.
    Document second = parsed(first.text());
    ASSERT_TRUE(second.set({"model_provider"}, Value::string("vantrel")).ok());
    EXPECT_EQ(second.text(), expected);
}

TEST(TomlEdit, CommentsOrderAndFormattingStay) {
    const std::string before =
        "# Codex settings\n"
        "model = 'o3'   # the model\n"
        "model_provider = \"openai\" # who serves it\n"
        "approval_policy = \"never\"\n"
        "\n"
        "# Providers\n"
        "[model_providers.openai]\n"
        "name = \"OpenAI\"\n"
        "base_url = \"https://api.openai.com/v1\"  # default\n"
        "\n"
        "# Profiles follow\n"
        "[profiles.fast]\n"
        "model = \"o4-mini\"\n";
    Document doc = parsed(before);
    // The new section lands after the last section of model_providers and before the comment that
    // opens the next section, which stays with [profiles.fast]; only the value of model_provider
    // changes, keeping its spacing and comment.
    switch_on(doc);
    EXPECT_EQ(doc.text(),
              "# Codex settings\n"
              "model = 'o3'   # the model\n"
              "model_provider = \"vantrel\" # who serves it\n"
              "approval_policy = \"never\"\n"
              "\n"
              "# Providers\n"
              "[model_providers.openai]\n"
              "name = \"OpenAI\"\n"
              "base_url = \"https://api.openai.com/v1\"  # default\n"
              "\n"
              "[model_providers.vantrel]\n" +
                  std::string(kEntryLines) +
                  "\n"
                  "# Profiles follow\n"
                  "[profiles.fast]\n"
                  "model = \"o4-mini\"\n");
    // Taking it all away again gives the file back (the key is then added
    // anew, as the undo puts back the former value).
    ASSERT_TRUE(doc.remove({"model_providers", "vantrel"}).ok());
    ASSERT_TRUE(doc.set({"model_provider"}, Value::string("openai")).ok());
    EXPECT_EQ(doc.text(), before);
}

TEST(TomlEdit, CrlfDocumentsGetCrlfLines) {
    Document doc = parsed(crlf("# settings\nmodel = \"o3\"\n"));
    switch_on(doc);
    // The inserted lines take the document's CRLF ending.
    EXPECT_EQ(doc.text(), crlf("# settings\nmodel = \"o3\"\nmodel_provider = \"vantrel\"\n\n[model_providers.vantrel]\n" +
                               std::string(kEntryLines)));
}

TEST(TomlEdit, DocumentWithoutFinalLineFeedKeepsHavingNone) {
    Document doc = parsed("model = \"o3\"");
    switch_on(doc);
    // Without its last line feed, the entry shows that a document without one still ends without
    // one after the edit.
    std::string lines = kEntryLines;
    lines.pop_back();
    EXPECT_EQ(doc.text(), "model = \"o3\"\nmodel_provider = \"vantrel\"\n\n[model_providers.vantrel]\n" + lines);
    ASSERT_TRUE(doc.remove({"model_providers", "vantrel"}).ok());
    // Removing both edits gives exactly the original text, again without a final line feed.
    ASSERT_TRUE(doc.remove({"model_provider"}).ok());
    EXPECT_EQ(doc.text(), "model = \"o3\"");
}

TEST(TomlEdit, ReplacedValueKeepsItsPlaceAndComment) {
    Document doc = parsed("a = 1\nmodel_provider = [\n  1, # one\n  2,\n]   # was an array\nb = 2\n");
    // A multi-line array is replaced by one line: its inner comments go with it, while the comment
    // after the closing bracket and the spaces before it stay.
    ASSERT_TRUE(doc.set({"model_provider"}, Value::string("vantrel")).ok());
    EXPECT_EQ(doc.text(), "a = 1\nmodel_provider = \"vantrel\"   # was an array\nb = 2\n");
}

TEST(TomlEdit, NewTopLevelKeyGoesAheadOfTheFirstSection) {
    // The new key goes after the last top-level key, or after the file's leading comments when
    // there is none, with a blank line before a following section; a comment-only file gets the
    // key appended and keeps whether it ends in a line feed, and bytes ahead of the first section
    // stay ahead of the key.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"a = 1\n\n# about t\n[t]\nx = 1\n", "a = 1\nk = \"v\"\n\n# about t\n[t]\nx = 1\n"},
        {"# file comment\n\n# about t\n[t]\n", "# file comment\n\nk = \"v\"\n\n# about t\n[t]\n"},
        {"[t]\n", "k = \"v\"\n\n[t]\n"},
        {"# only a comment\n", "# only a comment\nk = \"v\"\n"},
        {"# only a comment", "# only a comment\nk = \"v\""},
        {"\xEF\xBB\xBF[t]\n", "\xEF\xBB\xBFk = \"v\"\n\n[t]\n"},
    };
    for (const Case& c : cases) {
        Document doc = parsed(c.before);
        ASSERT_TRUE(doc.set({"k"}, Value::string("v")).ok()) << c.before;
        EXPECT_EQ(doc.text(), c.after) << c.before;
    }
}

TEST(TomlEdit, ReplacingAUsersEntryReplacesItWholeInItsPlace) {
    Document doc = parsed(
        "[model_providers.openai]\nname = \"OpenAI\"\n\n"
        "[model_providers.vantrel]  # mine\n"
        "# my own gateway\n"
        "name = \"mine\"\n"
        "base_url = \"https://codex.vantrel.ai/v1\"\n"
        "extra = 1\n"
        "\n"
        "[model_providers.vantrel.http_headers]\n"
        "x-other = \"1\"\n"
        "\n"
        "# the end\n"
        "[other]\n"
        "k = 1\n");
    // The whole user entry goes: its header comment, inner comment, unknown keys and its
    // http_headers sub-table section; the comment above [other] belongs to that section and stays.
    ASSERT_TRUE(doc.set_table({"model_providers", "vantrel"}, entry()).ok());
    EXPECT_EQ(doc.text(),
              "[model_providers.openai]\nname = \"OpenAI\"\n\n"
              "[model_providers.vantrel]\n" +
                  std::string(kEntryLines) +
                  "\n"
                  "# the end\n"
                  "[other]\n"
                  "k = 1\n");
}

TEST(TomlEdit, AnInlineEntryBecomesASectionAfterItsTable) {
    Document doc = parsed(
        "[model_providers]\n"
        "vantrel = { name = \"old\" }  # inline\n"
        "openai = { name = \"OpenAI\" }\n"
        "\n"
        "[model_providers.local]\n"
        "name = \"local\"\n");
    // The inline line and its comment leave [model_providers]; the new section goes after the
    // parent's own keys and before its existing sub-table section.
    ASSERT_TRUE(doc.set_table({"model_providers", "vantrel"}, entry()).ok());
    EXPECT_EQ(doc.text(),
              "[model_providers]\n"
              "openai = { name = \"OpenAI\" }\n"
              "\n"
              "[model_providers.vantrel]\n" +
                  std::string(kEntryLines) +
                  "\n"
                  "[model_providers.local]\n"
                  "name = \"local\"\n");
    EXPECT_EQ(doc.find({"model_providers", "vantrel"}).form(), Form::Section);
}

TEST(TomlEdit, DottedEntriesAndImplicitTables) {
    // A table built by dotted keys is replaced by a section after its own.
    Document dotted = parsed("model_providers.vantrel.name = \"x\"\nmodel_providers.other.name = \"y\"\n\n[t]\n");
    ASSERT_TRUE(dotted.set_table({"model_providers", "vantrel"}, entry()).ok());
    EXPECT_EQ(dotted.text(), "model_providers.other.name = \"y\"\n\n[model_providers.vantrel]\n" +
                                 std::string(kEntryLines) + "\n[t]\n");
    // A new key of a dotted table joins its dotted lines.
    ASSERT_TRUE(dotted.set({"model_providers", "other", "wire_api"}, Value::string("chat")).ok());
    // Only the first two lines are compared: the new dotted line sits right after the table's
    // existing one.
    const std::string two = "model_providers.other.name = \"y\"\nmodel_providers.other.wire_api = \"chat\"\n";
    EXPECT_EQ(dotted.text().substr(0, two.size()), two);
    // A key of an implicit table gets the table's section ahead of its sub-tables.
    Document implicit = parsed("a = 1\n\n[p.q]\nx = 1\n");
    // p exists only implicitly through [p.q], so setting p.k writes a [p] header just ahead of
    // [p.q], with a blank line after.
    ASSERT_TRUE(implicit.set({"p", "k"}, Value::boolean(true)).ok());
    EXPECT_EQ(implicit.text(), "a = 1\n\n[p]\nk = true\n\n[p.q]\nx = 1\n");
    // Lines of a multi-line string above the sub-table are no comments to go before.
    Document string = parsed("s = '''\n# not a comment'''\n# about q\n[p.q]\n");
    ASSERT_TRUE(string.set({"p", "k"}, Value::boolean(true)).ok());
    // The new section goes between the string and the comment about q, so that comment stays with
    // [p.q].
    EXPECT_EQ(string.text(), "s = '''\n# not a comment'''\n[p]\nk = true\n\n# about q\n[p.q]\n");
}

TEST(TomlEdit, InlineTablesAreEditedInsideTheirBraces) {
    Document doc = parsed("model_providers = { openai = { name = \"OpenAI\" },  vantrel = {name=\"x\"} } # mine\n");
    // Edits inside braces keep the user's spacing, including the double space after the comma.
    ASSERT_TRUE(doc.set({"model_providers", "openai", "name"}, Value::string("O")).ok());
    EXPECT_EQ(doc.text(), "model_providers = { openai = { name = \"O\" },  vantrel = {name=\"x\"} } # mine\n");
    // A new inline member is appended after the last one with a comma and spaces around the equals
    // sign, leaving the tight {name="x"} style of its neighbours as it is.
    ASSERT_TRUE(doc.set({"model_providers", "vantrel", "wire_api"}, Value::string("responses")).ok());
    EXPECT_EQ(doc.text(),
              "model_providers = { openai = { name = \"O\" },  vantrel = {name=\"x\", wire_api = \"responses\"} } # mine\n");
    // Removing the first member also takes the separator and the spaces after it.
    ASSERT_TRUE(doc.remove({"model_providers", "openai"}).ok());
    EXPECT_EQ(doc.text(), "model_providers = { vantrel = {name=\"x\", wire_api = \"responses\"} } # mine\n");
    // Under an inline parent the replaced table stays inline, since a TOML inline table cannot
    // contain a section.
    ASSERT_TRUE(doc.set_table({"model_providers", "vantrel"}, Table().add("a", Value::integer(1))).ok());
    EXPECT_EQ(doc.text(), "model_providers = { vantrel = { a = 1 } } # mine\n");
    // The last member gone leaves empty braces, and a member added next gets spaces inside them.
    ASSERT_TRUE(doc.remove({"model_providers", "vantrel"}).ok());
    EXPECT_EQ(doc.text(), "model_providers = {} # mine\n");
    ASSERT_TRUE(doc.set({"model_providers", "k"}, Value::boolean(false)).ok());
    EXPECT_EQ(doc.text(), "model_providers = { k = false } # mine\n");
    Document dotted = parsed("t = { a.b = 1, c = 2, a.d = 3 }\n");
    // Removing t.a takes both dotted keys under a, wherever they sit in the braces.
    ASSERT_TRUE(dotted.remove({"t", "a"}).ok());
    EXPECT_EQ(dotted.text(), "t = { c = 2 }\n");
}

TEST(TomlEdit, RemovingSectionsLeavesNoGap) {
    // What switching on in an empty home wrote comes off line by line until
    // only a blank remains.
    Document doc = parsed(std::string("model_provider = \"vantrel\"\n\n[model_providers.vantrel]\n") + kEntryLines);
    // The blank line between the key and the section goes with the key.
    ASSERT_TRUE(doc.remove({"model_provider"}).ok());
    EXPECT_EQ(doc.text(), std::string("[model_providers.vantrel]\n") + kEntryLines);
    // Removing the only member of the implicit model_providers removes the table too, so the text
    // becomes empty.
    ASSERT_TRUE(doc.remove({"model_providers", "vantrel"}).ok());
    EXPECT_EQ(doc.text(), "");
    EXPECT_FALSE(doc.find({"model_providers"}));

    Document mid = parsed("a = 1\n\n[x]\nb = 2\n# about y\n\n[y]\nc = 3\n\n[z]\n");
    // Removing [y] takes its header, its keys and the blank line after them; the comment above it,
    // set apart by a blank line, stays.
    ASSERT_TRUE(mid.remove({"y"}).ok());
    EXPECT_EQ(mid.text(), "a = 1\n\n[x]\nb = 2\n# about y\n\n[z]\n");
    // At the end of the file the blank line ahead of [z] goes with it.
    ASSERT_TRUE(mid.remove({"z"}).ok());
    EXPECT_EQ(mid.text(), "a = 1\n\n[x]\nb = 2\n# about y\n");
    // Removing a path that does not exist succeeds and changes nothing.
    ASSERT_TRUE(mid.remove({"missing", "key"}).ok());
    ASSERT_TRUE(mid.remove({"x"}).ok());
    EXPECT_EQ(mid.text(), "a = 1\n\n# about y\n");

    // An explicit table left without members goes as a whole.
    Document emptied = parsed("[model_providers]\n\n[model_providers.vantrel]\nname = \"x\"\n");
    ASSERT_TRUE(emptied.remove({"model_providers", "vantrel"}).ok());
    // After its sub-table goes, the explicit table is still there with no members; removing it
    // then empties the text.
    EXPECT_EQ(emptied.find({"model_providers"}).size(), 0u);
    ASSERT_TRUE(emptied.remove({"model_providers"}).ok());
    EXPECT_EQ(emptied.text(), "");
}

TEST(TomlEdit, AddingTheOnlyTopLevelKeyAndRemovingItGivesTheFileBack) {
    // Each text has only sections: after a comment, without a final line feed, after a comment
    // block, and with CRLF; the key added ahead of them must come off without a trace.
    for (const std::string text : {"# top comment\n[s]\nx = 1\n", "[s]\nx = 1", "# header\n\n# about s\n[s]\n",
                                    "[s]\r\nx = 1\r\n\r\n[t]\r\n"}) {
        SCOPED_TRACE(text);
        Document doc = parsed(text);
        ASSERT_TRUE(doc.set({"model_provider"}, Value::string("vantrel")).ok());
        // EXPECT_NE makes sure the set really changed the text before the removal is checked.
        EXPECT_NE(doc.text(), text);
        ASSERT_TRUE(doc.remove({"model_provider"}).ok());
        EXPECT_EQ(doc.text(), text);
    }
    // A user's blank line after other top-level keys stays.
    Document kept = parsed("a = 1\nmodel_provider = \"x\"\n\n[s]\n");
    // Here the blank line is the user's, since the key was not the only top-level one, so it
    // stays.
    ASSERT_TRUE(kept.remove({"model_provider"}).ok());
    EXPECT_EQ(kept.text(), "a = 1\n\n[s]\n");
}

// A new section brings at most one blank line, and removing the section takes
// exactly that line away again, whatever blank lines the user wrote.
TEST(TomlEdit, AddingASectionAndRemovingItGivesTheTextBack) {
    // A line of white space counts as blank and stays as written, with a plain blank line added
    // after the new section; at the start of a file no blank line goes ahead of it, and an empty
    // file gets none at all.
    struct Case {
        const char* name;
        const char* before;
        const char* with;  // the section [p.n] with `k = 1` added
    } cases[] = {
        {"a blank line after the parent", "[p.o]\nk = 0\n\n[z]\n", "[p.o]\nk = 0\n\n[p.n]\nk = 1\n\n[z]\n"},
        {"two blank lines after the parent", "[p.o]\nk = 0\n\n\n[z]\n", "[p.o]\nk = 0\n\n[p.n]\nk = 1\n\n\n[z]\n"},
        {"no blank line after the parent", "[p.o]\nk = 0\n[z]\n", "[p.o]\nk = 0\n[p.n]\nk = 1\n[z]\n"},
        {"a blank line of white space", "[p.o]\nk = 0\n \t\n[z]\n", "[p.o]\nk = 0\n \t\n[p.n]\nk = 1\n\n[z]\n"},
        {"the parent at the end", "[p.o]\nk = 0\n", "[p.o]\nk = 0\n\n[p.n]\nk = 1\n"},
        {"blank lines at the end", "a = 0\n\n\n", "a = 0\n\n[p.n]\nk = 1\n\n\n"},
        {"no final line ending", "a = 0", "a = 0\n\n[p.n]\nk = 1"},
        {"a comment at the end without a line ending", "a = 0\n# end", "a = 0\n# end\n\n[p.n]\nk = 1"},
        {"only a line feed", "\n", "[p.n]\nk = 1\n\n\n"},
        {"only white space", "  ", "[p.n]\nk = 1\n\n  "},
        {"empty", "", "[p.n]\nk = 1\n"},
        {"crlf", "a = 0\r\n\r\n", "a = 0\r\n\r\n[p.n]\r\nk = 1\r\n\r\n"},
    };
    // p is added as implicit only when there is no [p.o], through which find({"p"}) otherwise
    // succeeds.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = parsed(c.before);
        if (!doc.find({"p"})) {
            ASSERT_TRUE(doc.add_implicit_table({"p"}).ok());
        }
        ASSERT_TRUE(doc.set_table({"p", "n"}, Table().add("k", Value::integer(1))).ok());
        // Both directions are checked in each case, so every insertion must be exactly undone.
        EXPECT_EQ(doc.text(), c.with);
        ASSERT_TRUE(doc.remove({"p", "n"}).ok());
        EXPECT_EQ(doc.text(), c.before);
    }
}

TEST(TomlEdit, ArraysOfTablesAndValuesGiveWayToTables) {
    Document doc = parsed("x = 1\n[[a]]\nn = 1\n[[a]]\nn = 2\n[b]\nc = 1\n");
    // All [[a]] elements give way to one [a] section in the place of the first.
    ASSERT_TRUE(doc.set_table({"a"}, Table().add("n", Value::integer(3))).ok());
    EXPECT_EQ(doc.text(), "x = 1\n[a]\nn = 3\n[b]\nc = 1\n");
    // The value x = 1 becomes a section; with no top-level keys left, the new section goes first,
    // followed by a blank line.
    ASSERT_TRUE(doc.set_table({"x"}, Table().add("y", Value::integer(1))).ok());
    EXPECT_EQ(doc.text(), "[x]\ny = 1\n\n[a]\nn = 3\n[b]\nc = 1\n");
    // Setting b to a plain value removes its section and puts the key ahead of the first section.
    ASSERT_TRUE(doc.set({"b"}, Value::string("flat")).ok());
    EXPECT_EQ(doc.text(), "b = \"flat\"\n\n[x]\ny = 1\n\n[a]\nn = 3\n");
    // The only section gives way to a top-level key of its name.
    Document only = parsed("\n\n[model_provider]\nname = 1\n");
    ASSERT_TRUE(only.set({"model_provider"}, Value::string("vantrel")).ok());
    EXPECT_EQ(only.text(), "model_provider = \"vantrel\"\n\n");
}

TEST(TomlEdit, RefusesEditsThatHaveNoTableToGoInto) {
    Document doc = parsed("a = 1\n[[arr]]\n");
    // a is an integer, arr an array of tables and missing absent: set writes only into an existing
    // table and creates no parent.
    EXPECT_FALSE(doc.set({"a", "b"}, Value::integer(1)).ok());
    EXPECT_FALSE(doc.set({"arr", "b"}, Value::integer(1)).ok());
    EXPECT_FALSE(doc.set({"missing", "b"}, Value::integer(1)).ok());
    // A table cannot be laid over an existing value, and the empty path names no key.
    EXPECT_FALSE(doc.add_implicit_table({"a"}).ok());
    EXPECT_FALSE(doc.set({}, Value::integer(1)).ok());
    // Refused edits leave the text as it was.
    EXPECT_EQ(doc.text(), "a = 1\n[[arr]]\n");
    // Strings that TOML cannot hold unescaped are escaped.
    ASSERT_TRUE(doc.set({"s"}, Value::string("q\"b\\n\nt\tc\x01 é")).ok());
    EXPECT_EQ(*doc.find({"s"}).as_string(), "q\"b\\n\nt\tc\x01 é");
    EXPECT_EQ(doc.find({"s"}).text(), "\"q\\\"b\\\\n\\nt\\tc\\u0001 é\"");
}

TEST(TomlSnapshot, PrintsTheMembersOneLineEach) {
    Document doc;
    ASSERT_TRUE(doc.add_implicit_table({"model_providers"}).ok());
    ASSERT_TRUE(doc.set_table({"model_providers", "vantrel"}, entry()).ok());
    // A snapshot of the freshly written entry prints exactly the entry's lines.
    EXPECT_EQ(Table::from(doc.find({"model_providers", "vantrel"})).text(), kEntryLines);

    Document user = parsed(
        "[model_providers.vantrel]  # header comment\n"
        "# inner comment\n"
        "\"name\" = 'mine'   # named\n"
        "'base url' = \"u\"\n"
        "sub.a = 1\n"
        "n = [\n  1, # one\n]\n"
        "sub.b = { c = 2 }\n"
        "[model_providers.vantrel.headers]\n"
        "x = \"1\" # header\n"
        "[model_providers.vantrel.empty]\n"
        "[[model_providers.vantrel.list]]\n"
        "k = 1 # lost\n"
        "[[model_providers.vantrel.list]]\n");
    // Sub-table sections become dotted keys, an empty table becomes {} and an array of tables an
    // inline array; quotes go where a bare key serves, and single-quoted keys become
    // double-quoted. Trailing comments of kept lines stay, while header and standalone comments
    // and those inside array elements go. Dotted keys of one table are grouped, so sub.b moves up
    // beside sub.a.
    const std::string snapshot = Table::from(user.find({"model_providers", "vantrel"})).text();
    EXPECT_EQ(snapshot,
              "name = 'mine'   # named\n"
              "\"base url\" = \"u\"\n"
              "sub.a = 1\n"
              "sub.b = { c = 2 }\n"
              "n = [\n  1, # one\n]\n"
              "headers.x = \"1\" # header\n"
              "empty = {}\n"
              "list = [{ k = 1 }, {}]\n");
    // The snapshot reads back as the same table, with the same snapshot.
    Document again = parsed(snapshot);
    EXPECT_EQ(Table::from(again.root()).text(), snapshot);
    // Put back in place of the system's entry, it keeps the comments.
    ASSERT_TRUE(doc.set_table({"model_providers", "vantrel"}, Table::from(again.root())).ok());
    EXPECT_EQ(doc.text(), "[model_providers.vantrel]\n" + snapshot);
    EXPECT_EQ(Table::from(doc.find({"model_providers", "vantrel"})).text(), snapshot);
}

}  // namespace
