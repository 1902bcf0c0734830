/*
 * Tests the JSON settings document layer. load_json_doc accepts only a plain JSON object, and an
 * empty or whitespace-only file loads as an empty object that existed. set_path and remove_path
 * edit the in-memory root and append journal records only when a value really changes.
 * save_json_doc then writes the file, backs up a file that existed and records a "file" change for
 * a new one. doc_for_path keeps one document per path in a deque, so a pointer it returned earlier
 * still points at the first document after more are added. Every test runs in ClientsTest's
 * temporary home with an in-memory journal session.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "clients_fixture.h"
#include "clients/claude_code/claude_code.h"
#include "edit/json_doc.h"

using namespace vantrel;
using namespace vt_test;

namespace {

class JsonDocTest : public ClientsTest {
protected:
    std::string path() const { return settings_path(); }
    // On failure the EXPECT marks the test failed but it goes on with an empty document.
    JsonDoc load() {
        auto doc = load_json_doc(path());
        EXPECT_TRUE(doc.ok()) << doc.error().message();
        return doc.ok() ? std::move(doc).value() : JsonDoc{};
    }
    // Gives the error text on failure, so a failed comparison shows why.
    std::string journal_json() {
        auto text = journal_text(log);
        return text.ok() ? *text : text.error().message();
    }
    JournalSession session = JournalSession::in_memory();
    Log& log = session.log();
};

// Whitespace counts as empty, including U+00A0 and U+2003; errors are compared by prefix because
// the parser's detail follows.
TEST_F(JsonDocTest, LoadingRefusesAnythingButAPlainJsonObject) {
    const std::string p = settings_path();
    struct Case {
        const char* content;
        std::string error;  // empty: loads as an empty object that existed
    } cases[] = {
        {"", ""},
        {" \n\t\r\u00a0\u2003", ""},
        {"[]", p + " does not hold a JSON object"},
        {"\"text\"", p + " does not hold a JSON object"},
        {"{\"a\": 1,}", p + " is not plain JSON (comments or trailing commas?); not touching it: "},
        {"// mine\n{}", p + " is not plain JSON (comments or trailing commas?); not touching it: "},
        {"{} {}", p + " is not plain JSON (comments or trailing commas?); not touching it: "},
        {"{\"a\": \"\xff\"}", "cannot read " + p + ": stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        write_file(p, c.content);
        auto doc = load_json_doc(p);
        if (c.error.empty()) {
            ASSERT_TRUE(doc.ok()) << c.content << ": " << doc.error().message();
            EXPECT_TRUE(doc->root.empty());
            EXPECT_TRUE(doc->existed);
            EXPECT_FALSE(doc->dirty);
        } else {
            ASSERT_FALSE(doc.ok()) << c.content;
            EXPECT_EQ(doc.error().message().substr(0, c.error.size()), c.error) << c.content;
            // A refused file is never rewritten.
            EXPECT_EQ(read_file(p), c.content);
        }
    }
    make_dirs(home + "/dir.json");
    auto dir = load_json_doc(home + "/dir.json");
    ASSERT_FALSE(dir.ok());
    // A directory in place of the file fails with the OS error text.
    EXPECT_EQ(dir.error().message(), "cannot read " + home + "/dir.json: Is a directory (os error 21)");
}

// Setting env.X in a new document records a json_container change for "env" before the value, and
// saving adds a "file" record last.
TEST_F(JsonDocTest, NewFileIsRecordedWrittenWith0600AndNotBackedUp) {
    JsonDoc doc = load();
    EXPECT_FALSE(doc.existed);
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"apiKeyHelper"}, "cmd").ok());
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"env", "X"}, "1").ok());
    ASSERT_TRUE(save_json_doc(doc, store_dir(), session, kClientClaudeCode).ok());
    // Saving flips existed and clears dirty, so a later save treats the file as one that is
    // already there.
    EXPECT_TRUE(doc.existed);
    EXPECT_FALSE(doc.dirty);
    EXPECT_EQ(read_file(path()), "{\n  \"apiKeyHelper\": \"cmd\",\n  \"env\": {\n    \"X\": \"1\"\n  }\n}\n");
    EXPECT_EQ(file_mode(path()), 0600u);
    EXPECT_FALSE(exists(store_dir() + "/backups"));
    const std::string f = "\"file\": \"" + path() + "\"";
    EXPECT_EQ(journal_json(),
              "{\n  \"changes\": [\n"
              "    {\n      \"client\": \"claude-code\",\n      \"target\": {\n        \"kind\": \"json\",\n        " + f +
                  ",\n        \"path\": [\n          \"apiKeyHelper\"\n        ]\n      },\n"
                  "      \"previous\": null,\n      \"applied\": \"cmd\"\n    },\n"
              "    {\n      \"client\": \"claude-code\",\n      \"target\": {\n        \"kind\": \"json_container\",\n"
                  "        " + f + ",\n        \"path\": [\n          \"env\"\n        ]\n      },\n"
                  "      \"previous\": null,\n      \"applied\": null\n    },\n"
              "    {\n      \"client\": \"claude-code\",\n      \"target\": {\n        \"kind\": \"json\",\n        " + f +
                  ",\n        \"path\": [\n          \"env\",\n          \"X\"\n        ]\n      },\n"
                  "      \"previous\": null,\n      \"applied\": \"1\"\n    },\n"
              "    {\n      \"client\": \"claude-code\",\n      \"target\": {\n        \"kind\": \"file\",\n        " + f +
                  "\n      },\n      \"previous\": null,\n      \"applied\": null\n    }\n"
              "  ]\n}");
}

// A file that existed, even one holding only whitespace, is backed up byte for byte before the
// rewrite and keeps its mode.
TEST_F(JsonDocTest, ExistingFileIsBackedUpAndKeepsItsMode) {
    write_file(path(), "  \n", 0644);
    JsonDoc doc = load();
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"a"}, 1).ok());
    ASSERT_TRUE(save_json_doc(doc, store_dir(), session, kClientClaudeCode).ok());
    EXPECT_EQ(read_file(path()), "{\n  \"a\": 1\n}\n");
    EXPECT_EQ(file_mode(path()), 0644u);
    ASSERT_EQ(log.changes.size(), 1u);  // no "file" record for a file that was there
    bool backed_up = false;
    for (const auto& folder : std::filesystem::directory_iterator(store_dir() + "/backups"))
        for (const auto& copy : std::filesystem::directory_iterator(folder.path())) {
            EXPECT_EQ(read_file(copy.path().string()), "  \n");
            backed_up = true;
        }
    EXPECT_TRUE(backed_up);
}

// Values are compared deeply, so an equal nested object leaves the document clean and the file
// unwritten.
TEST_F(JsonDocTest, SettingTheSameValueChangesAndRecordsNothing) {
    write_file(path(), R"({"env": {"B": {"x": [1, 2.5]}}, "a": "v"})");
    JsonDoc doc = load();
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"a"}, "v").ok());
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"env", "B"}, json::parse(R"({"x": [1, 2.5]})").value()).ok());
    EXPECT_FALSE(doc.dirty);
    EXPECT_TRUE(log.changes.empty());
    ASSERT_TRUE(save_json_doc(doc, store_dir(), session, kClientClaudeCode).ok());
    EXPECT_EQ(read_file(path()), R"({"env": {"B": {"x": [1, 2.5]}}, "a": "v"})");
    // An integer never equals a floating-point number.
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"env", "B"}, json::parse(R"({"x": [1.0, 2.5]})").value()).ok());
    EXPECT_TRUE(doc.dirty);
}

// A step through a value that is not an object fails without changing anything; the error names
// the dotted path up to that step, e.g. a.b.
TEST_F(JsonDocTest, APathThroughANonObjectFailsWithoutChangingAnything) {
    write_file(path(), R"({"env": "text", "a": {"b": 5}})");
    JsonDoc doc = load();
    auto through_text = set_path(doc, log, kClientClaudeCode, {"env", "X"}, "1");
    ASSERT_FALSE(through_text.ok());
    EXPECT_EQ(through_text.error().message(), path() + ": env is not an object");
    auto deep = set_path(doc, log, kClientClaudeCode, {"a", "b", "c", "d"}, "1");
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().message(), path() + ": a.b is not an object");
    auto created = set_path(doc, log, kClientClaudeCode, {"new", "x", "y"}, "1");  // creates "new" and "new.x"
    ASSERT_TRUE(created.ok());
    // Three records: the containers "new" and "new.x", then the value at new.x.y.
    ASSERT_EQ(log.changes.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<target::JsonContainer>(log.changes[0].target));
    EXPECT_EQ(std::get<target::JsonContainer>(log.changes[1].target).path, (std::vector<std::string>{"new", "x"}));
    // Existing key order is kept and created keys are appended.
    EXPECT_EQ(json::to_compact(json::Value(doc.root)), R"({"env":"text","a":{"b":5},"new":{"x":{"y":"1"}}})");
}

// A missing key, a parent that is not an object and a missing parent all do nothing; a real
// removal moves the last member into the removed slot, so A, B, C becomes C, B.
TEST_F(JsonDocTest, RemovingMovesTheLastMemberIntoPlace) {
    write_file(path(), R"({"env": {"A": "1", "B": "2", "C": "3"}, "s": "x"})");
    JsonDoc doc = load();
    remove_path(doc, log, kClientClaudeCode, "env", "Z");
    remove_path(doc, log, kClientClaudeCode, "s", "x");
    remove_path(doc, log, kClientClaudeCode, "nothing", "A");
    EXPECT_FALSE(doc.dirty);
    EXPECT_TRUE(log.changes.empty());
    remove_path(doc, log, kClientClaudeCode, "env", "A");
    EXPECT_TRUE(doc.dirty);
    EXPECT_EQ(json::to_compact(json::Value(doc.root)), R"({"env":{"C":"3","B":"2"},"s":"x"})");
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].previous, json::Value("1"));
    // previous keeps the removed value, and applied is null for a removal.
    EXPECT_FALSE(log.changes[0].applied);
}

// A directory named settings.tmp stops the save from opening its temporary file.
TEST_F(JsonDocTest, AFailedWriteKeepsTheDocumentDirty) {
    write_file(path(), "{}");
    make_dirs(home + "/.claude/settings.tmp");  // the temporary file cannot be opened
    JsonDoc doc = load();
    ASSERT_TRUE(set_path(doc, log, kClientClaudeCode, {"a"}, 1).ok());
    auto saved = save_json_doc(doc, store_dir(), session, kClientClaudeCode);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().outermost(), "cannot write " + home + "/.claude/settings.tmp");
    // The failed save leaves dirty set, so the change is not lost from the document.
    EXPECT_TRUE(doc.dirty);
    EXPECT_EQ(read_file(path()), "{}");
}

TEST_F(JsonDocTest, DocForPathLoadsEachFileOnce) {
    std::deque<JsonDoc> docs;
    auto first = doc_for_path(docs, path());
    ASSERT_TRUE(first.ok());
    (*first)->root.set("k", 1);
    // The same file reached through "//" and "./" gives back the same document pointer.
    auto again = doc_for_path(docs, home + "//.claude/./settings.json");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    write_file(home + "/bad.json", "{,}");
    EXPECT_FALSE(doc_for_path(docs, home + "/bad.json").ok());
    // A file that fails to parse is not added to docs.
    EXPECT_EQ(docs.size(), 1u);
    auto other = doc_for_path(docs, home + "/other.json");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs.front().root.size(), 1u);  // still the first document
}

}  // namespace
