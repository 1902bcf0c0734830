/*
 * Tests the change journal: how a Log of Change records is read from and written to changes.json,
 * how records merge, and how JournalSession lets several writers share one store through a lock
 * file and an in-process gate. The plain-journal tests give text to load_journal and parse_journal
 * and compare exact error messages and exact written bytes, so any change to member order,
 * indentation or wording fails here. Each session test builds up state step by step. A session is
 * opened, records are added through log(), and then save(), save_ahead(), unit() and
 * write_client() decide what reaches the disk and what is withdrawn. The concurrency tests fork
 * child processes before starting any threads and then count every record, to show that none was
 * lost or interleaved.
 */
#include "edit/journal.h"
#include "edit/journal_format.h"
#include "edit/journal_session.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "support/open_counter.h"
#include "support/test_support.h"

using namespace vantrel;
using vt_test::exists;
using vt_test::file_mode;
using vt_test::read_file;
using vt_test::TempDir;
using vt_test::write_file;

namespace {

// Turns a load result into one string: "OK" on success, or else the error's message. A table of
// cases can then compare it with EXPECT_EQ, and a mismatch prints both texts.
std::string load_error(const std::string& dir) {
    auto log = load_journal(dir);
    return log.ok() ? "OK" : log.error().message();
}

// Runs `worker` in `threads` threads of this process and as many of each of
// `processes` forked ones (forked first: a child forked while other threads
// run could inherit a lock one of them held), each thread with its name
// ("p0-t1", "parent-t2"); gives whether every one succeeded.
bool in_threads_of_processes(int processes, int threads, const std::function<bool(const std::string&)>& worker) {
    // Starts `threads` threads that call worker with the names prefix-t0, prefix-t1 and so on.
    // failures is atomic because the threads may increment it at the same time. Every thread is
    // joined before the count is read, so the result is true only if no worker returned false.
    auto run_threads = [&](const std::string& prefix) {
        std::atomic<int> failures{0};
        std::vector<std::thread> running;
        for (int t = 0; t < threads; ++t)
            running.emplace_back([&, t] {
                if (!worker(prefix + "-t" + std::to_string(t))) ++failures;
            });
        for (auto& th : running) th.join();
        return failures.load() == 0;
    };
    // Each child is forked before the parent starts any thread of its own. A child runs its own
    // set of threads and exits with 0 only if all of them succeeded.
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p)
        children.push_back(vt_test::fork_child([&, p] { return run_threads("p" + std::to_string(p)) ? 0 : 1; }));
    // The parent runs its own set under the prefix "parent" while the children run. With 3
    // processes and 3 threads that makes (3 + 1) × 3 = 12 workers.
    bool ok = run_threads("parent");
    for (pid_t pid : children) {
        // Every child is waited for, even after an earlier failure, because the loop never stops
        // early. A child counts as a success only if it exited normally with status 0, so a child
        // killed by a signal fails the run.
        int status = vt_test::wait_child(pid);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

// Parses JSON text for use as an expected value. A parse failure is recorded as a test failure
// that shows the text, and it yields a default json::Value so the test goes on.
json::Value parsed(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text;
    return v.ok() ? *v : json::Value();
}

// One corrupt-journal case: the raw file content, and the reader's message without the
// "changes.json is corrupt: " prefix that the loop adds.
struct Case {
    std::string text;
    std::string message;
};

// Malformed journals, each with the reader's message and the place where
// reading stopped.
TEST(Journal, CorruptJournalsNameTheProblemAndItsPlace) {
    const std::vector<Case> cases = {
        {"",
         "EOF while parsing a value at line 1 column 0"},
        {"   \n\t ",
         "EOF while parsing a value at line 2 column 2"},
        {"{}",
         "missing field `changes` at line 1 column 2"},
        {"{\"version\": 2}",
         "missing field `changes` at line 1 column 14"},
        {"[]",
         "invalid length 0, expected struct Log with 1 element at line 1 column 2"},
        {"[[]",
         "EOF while parsing a list at line 1 column 3"},
        {"[[], 1]",
         "trailing characters at line 1 column 6"},
        {"{\"changes\": null}",
         "invalid type: null, expected a sequence at line 1 column 16"},
        {"{\"changes\": {}}",
         "invalid type: map, expected a sequence at line 1 column 12"},
        {"{\"changes\": \"x\"}",
         "invalid type: string \"x\", expected a sequence at line 1 column 15"},
        {"{\"changes\": []}x",
         "trailing characters at line 1 column 16"},
        {"{\"changes\": [], \"changes\": []}",
         "duplicate field `changes` at line 1 column 25"},
        {"{\"changes\" : [] , \"changes\" : []}",
         "duplicate field `changes` at line 1 column 28"},
        {"null",
         "invalid type: null, expected struct Log at line 1 column 4"},
        {"5",
         "invalid type: integer `5`, expected struct Log at line 1 column 1"},
        {"{\"changes\": [5]}",
         "invalid type: integer `5`, expected struct Change at line 1 column 14"},
        {"{\"changes\": [{}]}",
         "missing field `client` at line 1 column 15"},
        {"{\"changes\": [{\"target\": {\"kind\": \"file\", \"file\": \"f\"}}]}",
         "missing field `client` at line 1 column 54"},
        {"{\"changes\": [{\"client\": \"c\"}]}",
         "missing field `target` at line 1 column 28"},
        {"{\"changes\": [{\"client\": 5, \"target\": {\"kind\": \"file\", \"file\": \"f\"}}]}",
         "invalid type: integer `5`, expected a string at line 1 column 25"},
        {"{\"changes\": [{\"client\": \"c\", \"client\": \"d\"}]}",
         "duplicate field `client` at line 1 column 37"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": \"json\"}]}",
         "invalid type: string \"json\", expected internally tagged enum Target at line 1 column 45"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": null}]}",
         "invalid type: null, expected internally tagged enum Target at line 1 column 43"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {}}]}",
         "missing field `kind` at line 1 column 41"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"file\": \"f\"}}]}",
         "missing field `kind` at line 1 column 52"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"Json\", \"file\": \"f\", \"path\": []}}]}",
         "unknown variant `Json`, expected one of `json`, `json_container`, `toml`, `registry`, `file`, `manual` at line 1 column 54"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": 5}}]}",
         "invalid type: integer `5`, expected variant identifier at line 1 column 49"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"kind\": \"json\"}}]}",
         "duplicate field `kind` at line 1 column 62"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"file\": \"f\"}, \"previous\": null}]}",
         "missing field `path` at line 1 column 68"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"path\": []}}]}",
         "missing field `file` at line 1 column 68"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"file\": 5, \"path\": []}}]}",
         "invalid type: integer `5`, expected path string at line 1 column 79"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"file\": \"f\", \"path\": \"p\"}}]}",
         "invalid type: string \"p\", expected a sequence at line 1 column 82"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"file\": \"f\", \"path\": [\"a\", 1.5]}}]}",
         "invalid type: floating point `1.5`, expected a string at line 1 column 89"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"file\": \"f\", \"file\": \"g\", \"path\": []}}]}",
         "duplicate field `file` at line 1 column 94"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"registry\", \"key\": \"k\"}}]}",
         "missing field `name` at line 1 column 72"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"manual\", \"note\": true}}]}",
         "invalid type: boolean `true`, expected a string at line 1 column 72"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": [\"f\"]}}  ]}",
         "invalid type: sequence, expected path string at line 1 column 71"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\"}, \"previous\": [1,]}]}",
         "trailing comma at line 1 column 86"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\"}, \"x\": [1,]}]}",
         "expected value at line 1 column 79"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\", \"x\": [1,]}}]}",
         "trailing comma at line 1 column 78"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\"}, \"applied\": 1e999}]}",
         "number out of range at line 1 column 86"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\"},}]}",
         "trailing comma at line 1 column 70"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\"}}],}",
         "trailing comma at line 1 column 72"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"f\"}}",
         "EOF while parsing a list at line 1 column 69"},
        {"{\"changes\": [[\"c\"]]}",
         "invalid length 1, expected struct Change with 4 elements at line 1 column 18"},
        {"{\"changes\": [[\"c\", [\"file\", \"f\"]]]}",
         "invalid length 2, expected struct Change with 4 elements at line 1 column 33"},
        {"{\"changes\": [[\"c\", [\"file\", \"f\"], null, null, 5]]}",
         "trailing characters at line 1 column 47"},
        {"{\"changes\": [[\"c\", []]]}",
         "missing field `kind` at line 1 column 21"},
        {"{\"changes\": [[\"c\", [\"file\"]]]}",
         "invalid length 0, expected struct variant Target::File with 1 element at line 1 column 28"},
        {"{\"changes\": [[\"c\", [\"file\", \"f\", \"g\"]], null, null]}",
         "invalid length 2, expected 1 element in sequence at line 1 column 38"},
        {"{\"changes\": [[\"c\", [\"json\", \"f\"], null, null]]}",
         "invalid length 1, expected struct variant Target::Json with 2 elements at line 1 column 34"},
        {"{\"changes\": [[\"c\", [\"manual\", 5], null, null]]}",
         "invalid type: integer `5`, expected a string at line 1 column 34"},
        {"{\n  \"changes\": [\n    {\n      \"client\": \"c\",\n      \"target\": {\n        \"kind\": \"file\"\n      }\n    }\n  ]\n}",
         "missing field `file` at line 8 column 5"},
        {"{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"json\", \"file\": \"f\", \"path\": [\"x\"]}, \"previous\": \"\\ud800\"}]}",
         "unexpected end of hex escape at line 1 column 105"},
    };
    // One file is overwritten for each case. The journal text is streamed with every failure so
    // the failing case can be found.
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / "changes.json", c.text);
        EXPECT_EQ(load_error(dir.path()), "changes.json is corrupt: " + c.message) << "journal: " << c.text;
    }
    // A corrupt journal stays as it was.
    EXPECT_EQ(read_file(dir / "changes.json"), cases.back().text);
}

TEST(Journal, UnreadableJournal) {
    TempDir dir;
    EXPECT_TRUE(load_journal(dir.path())->changes.empty());  // missing: empty
    // Content that is not valid UTF-8 counts as a read failure, not as corruption, so the message
    // starts with "cannot read" rather than "is corrupt".
    write_file(dir / "changes.json", "{\"changes\": [\"\xFF\"]}");
    EXPECT_EQ(load_error(dir.path()), "cannot read changes.json: stream did not contain valid UTF-8");
    TempDir other;
    // A directory where the journal file should be makes the read itself fail. The expected text
    // is built from os_error_description and the same error number, so it matches on any system.
    vt_test::make_dirs(other / "changes.json");
    EXPECT_EQ(load_error(other.path()), "cannot read changes.json: " + os_error_description(EISDIR) + " (os error " +
                                            std::to_string(EISDIR) + ")");
}

TEST(Journal, FileFormatByteForByte) {
    TempDir dir;
    Log log;
    // An empty Log still writes a file: an object with an empty changes array, indented by two
    // spaces, with no trailing newline, and with permission 0600 (read and write for the owner
    // only).
    ASSERT_TRUE(save_journal(log, dir.path()).ok());
    EXPECT_EQ(read_file(dir / "changes.json"), "{\n  \"changes\": []\n}");
    EXPECT_EQ(file_mode(dir / "changes.json"), 0600u);

    // A Json target keeps its file and its key path as separate strings. previous is absent here
    // and is written as null, while applied is written as the recorded string.
    record_change(log, "claude-code",
                  target::Json{"/Users/ann/.claude/settings.json", {"env", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"}},
                  std::nullopt, json::Value("1"));
    ASSERT_TRUE(save_journal(log, dir.path()).ok());
    // Member order inside each change is fixed: client, then target (kind first, then that kind's
    // own fields), then previous, then applied.
    EXPECT_EQ(read_file(dir / "changes.json"),
              "{\n"
              "  \"changes\": [\n"
              "    {\n"
              "      \"client\": \"claude-code\",\n"
              "      \"target\": {\n"
              "        \"kind\": \"json\",\n"
              "        \"file\": \"/Users/ann/.claude/settings.json\",\n"
              "        \"path\": [\n"
              "          \"env\",\n"
              "          \"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC\"\n"
              "        ]\n"
              "      },\n"
              "      \"previous\": null,\n"
              "      \"applied\": \"1\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(Journal, EveryKindRoundTripsInTheWrittenOrder) {
    Log log;
    // One record of each target kind (Toml, JsonContainer, Registry, File and Manual), with a mix
    // of present and absent previous and applied values.
    record_change(log, "codex-app", target::Toml{"/h/.codex/config.toml", {"model_provider"}}, json::Value("openai"),
                  json::Value("vantrel"));
    record_change(log, "claude-code", target::JsonContainer{"/h/s.json", {"env"}}, std::nullopt, std::nullopt);
    record_change(log, "editors", target::Registry{"HKCU\\Software\\x", "v"}, json::Value(5), std::nullopt);
    record_change(log, "claude-desktop", target::File{"/h/p.mobileconfig"}, std::nullopt, std::nullopt);
    // The Manual note holds bytes outside ASCII, a quote and a newline. applied is a nested object
    // whose keys are not in alphabetical order and which holds a float, a negative number and a
    // control character. All of these must survive the round trip.
    record_change(log, "claude-desktop", target::Manual{"Usu\xC5\x84 profil \"vantrel\"\n"}, std::nullopt,
                  json::Value(parsed(R"({"z":1,"a":[1.5,-2,{"q":null}],"m":"\u0001"})")));
    auto text = journal_text(log);
    ASSERT_TRUE(text.ok());
    auto back = parse_journal(*text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    ASSERT_EQ(back->changes.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(back->changes[i].client, log.changes[i].client);
        EXPECT_TRUE(targets_equal(back->changes[i].target, log.changes[i].target)) << i;
        EXPECT_EQ(back->changes[i].previous, log.changes[i].previous) << i;
        EXPECT_EQ(back->changes[i].applied, log.changes[i].applied) << i;
    }
    EXPECT_EQ(journal_text(*back).value(), *text);
    // Backslashes in a registry key are escaped in the written JSON, and key comes before name.
    EXPECT_NE(text->find("\"kind\": \"registry\",\n        \"key\": \"HKCU\\\\Software\\\\x\",\n        \"name\": \"v\""),
              std::string::npos);
    EXPECT_NE(text->find("\"note\": \"Usu\xC5\x84 profil \\\"vantrel\\\"\\n\""), std::string::npos);
    // Recorded values keep their member order.
    EXPECT_NE(text->find("\"z\": 1,\n        \"a\": ["), std::string::npos);
    EXPECT_NE(text->find("\"m\": \"\\u0001\""), std::string::npos);
}

// Fields in any order, unknown members, null and missing values, the list
// forms: all read, and written back in the one canonical form.
TEST(Journal, LenientReadingCanonicalWriting) {
    TempDir dir;
    // The stored text mixes several forms. The first change has its members in reverse order, plus
    // unknown members, one of which holds 1e999. The second change is a 4-element list, and the
    // third omits applied. The number out of range is accepted here inside an unknown member,
    // while the same number as applied is rejected in the corrupt cases.
    write_file(dir / "changes.json", R"({"version": 3, "changes": [
        {"applied": null, "extra": {"deep": [[[1e999]]]}, "target": {"path": ["a"], "zz": [1], "file": "f", "kind": "toml"}, "client": "x"},
        ["y", ["file", "/g"], null, {"k": 1}],
        {"client": "z", "target": {"kind": "manual", "note": "n"}, "previous": null}
    ]})");
    auto log = load_journal(dir.path());
    ASSERT_TRUE(log.ok()) << log.error().message();
    ASSERT_EQ(log->changes.size(), 3u);
    // An explicit null and an omitted member both read as an absent value.
    EXPECT_FALSE(log->changes[0].previous.has_value());
    EXPECT_FALSE(log->changes[0].applied.has_value());
    EXPECT_FALSE(log->changes[2].previous.has_value());
    // In the list form the elements are client, target, previous and applied, in that order. Its
    // target list is the kind followed by that kind's fields.
    EXPECT_EQ(log->changes[1].applied, parsed(R"({"k":1})"));
    ASSERT_TRUE(save_journal(*log, dir.path()).ok());
    // Saving drops version, the unknown members and the reordering. Each change is written back in
    // the same member order as a freshly recorded one.
    EXPECT_EQ(read_file(dir / "changes.json"),
              "{\n  \"changes\": [\n"
              "    {\n      \"client\": \"x\",\n      \"target\": {\n        \"kind\": \"toml\",\n        \"file\": \"f\",\n"
              "        \"path\": [\n          \"a\"\n        ]\n      },\n      \"previous\": null,\n      \"applied\": null\n    },\n"
              "    {\n      \"client\": \"y\",\n      \"target\": {\n        \"kind\": \"file\",\n        \"file\": \"/g\"\n"
              "      },\n      \"previous\": null,\n      \"applied\": {\n        \"k\": 1\n      }\n    },\n"
              "    {\n      \"client\": \"z\",\n      \"target\": {\n        \"kind\": \"manual\",\n        \"note\": \"n\"\n"
              "      },\n      \"previous\": null,\n      \"applied\": null\n    }\n  ]\n}");
    // A list form for the whole journal.
    auto listed = parse_journal(R"([[["c", ["json_container", "f", ["p"]], 1, 2]]])");
    // Here the Log itself is an array whose only element is the changes list. json_container takes
    // the file and then the path, and previous and applied may be any JSON values, here 1 and 2.
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_TRUE(targets_equal(listed->changes[0].target, target::JsonContainer{"f", {"p"}}));
}

TEST(Journal, PathThatIsNotUtf8IsNeverSaved) {
    TempDir dir;
    Log log;
    record_change(log, "c", target::File{"/ok"}, std::nullopt, std::nullopt);
    ASSERT_TRUE(save_journal(log, dir.path()).ok());
    const std::string before = read_file(dir / "changes.json");
    // A path holding a byte that is not valid UTF-8 can sit in memory, but saving it must fail
    // before anything on disk changes.
    record_change(log, "c", target::Json{"/bad\xFF.json", {"k"}}, std::nullopt, json::Value(1));
    auto saved = save_journal(log, dir.path());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message(), "path contains invalid UTF-8 characters");
    // The earlier journal is left byte for byte, and no changes.tmp is left behind by the failed
    // save.
    EXPECT_EQ(read_file(dir / "changes.json"), before);
    EXPECT_FALSE(exists(dir / "changes.tmp"));
}

TEST(Journal, RecordChangeMerges) {
    Log log;
    const Target settings = target::Json{"/h/.claude/settings.json", {"env", "A"}};
    record_change(log, "claude-code", settings, json::Value("user"), json::Value("one"));
    // Same client and target, the file named another way: the first previous
    // stays, the new applied replaces the old.
    record_change(log, "claude-code", target::Json{"/h//.claude/./settings.json/", {"env", "A"}}, json::Value("ignored"),
                  json::Value("two"));
    // The second path differs only by a doubled slash, a "." part and a trailing slash. path_equal
    // therefore treats both targets as one, and the call updates the entry instead of appending.
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_EQ(log.changes[0].previous, json::Value("user"));
    EXPECT_EQ(log.changes[0].applied, json::Value("two"));
    // An absent applied replaces a value; previous still stays.
    record_change(log, "claude-code", settings, std::nullopt, std::nullopt);
    ASSERT_EQ(log.changes.size(), 1u);
    EXPECT_FALSE(log.changes[0].applied.has_value());
    EXPECT_EQ(log.changes[0].previous, json::Value("user"));
    // Another client, another key, another kind: new entries at the end.
    record_change(log, "editors", settings, std::nullopt, json::Value(1));
    record_change(log, "claude-code", target::Json{"/h/.claude/settings.json", {"env", "B"}}, std::nullopt, json::Value(2));
    record_change(log, "claude-code", target::JsonContainer{"/h/.claude/settings.json", {"env", "A"}}, std::nullopt,
                  std::nullopt);
    // A client name that differs only in letter case counts as another client.
    record_change(log, "Claude-Code", settings, std::nullopt, json::Value(3));
    // The first entry plus four new ones make five, appended in call order, so index 1 holds the
    // first new client.
    ASSERT_EQ(log.changes.size(), 5u);
    EXPECT_EQ(log.changes[1].client, "editors");
    // Only the first of two matching entries is updated.
    log.changes.push_back(log.changes[0]);
    record_change(log, "claude-code", settings, std::nullopt, json::Value("three"));
    EXPECT_EQ(log.changes[0].applied, json::Value("three"));
    // The copy at index 5 keeps the absent applied it had when it was copied.
    EXPECT_FALSE(log.changes[5].applied.has_value());

    // changes_of filters on the exact client name and keeps log order. Entries 0, 2, 3 and 5
    // belong to the client, so the key-B entry comes second. A prefix of the name matches nothing.
    auto mine = changes_of(log, "claude-code");
    ASSERT_EQ(mine.size(), 4u);
    EXPECT_EQ(std::get<target::Json>(mine[1].target).path[1], "B");
    EXPECT_TRUE(changes_of(log, "claude").empty());

    // Two targets are equal only if their kinds match and their fields are equal. Registry keys
    // compare with case, file paths compare through path_equal, and key paths must match in length
    // as well as content.
    EXPECT_TRUE(targets_equal(target::Registry{"k", "n"}, target::Registry{"k", "n"}));
    EXPECT_FALSE(targets_equal(target::Registry{"k", "n"}, target::Registry{"K", "n"}));
    EXPECT_TRUE(targets_equal(target::File{"a/b"}, target::File{"a//b/"}));
    EXPECT_FALSE(targets_equal(target::File{"a"}, target::Manual{"a"}));
    EXPECT_FALSE(targets_equal(target::Toml{"f", {"a"}}, target::Json{"f", {"a"}}));
    EXPECT_FALSE(targets_equal(target::Toml{"f", {"a"}}, target::Toml{"f", {"a", "b"}}));
}

TEST(Journal, PathEquality) {
    struct P {
        const char* a;
        const char* b;
        bool equal;
    };
    // path_equal only drops empty parts and "." parts after the first part. A leading "./" is
    // kept, so "./a" is not "a". ".." is never resolved. Relative and absolute paths differ,
    // letter case matters, "." is not the empty string, and "a." or ".b" are ordinary names.
    const std::vector<P> cases = {
        {"/a/b", "/a/b", true},       {"/a//b/", "/a/b", true},    {"/a/./b", "/a/b", true},
        {"./a", "a", false},          {"a/.", "a", true},          {"./a", ".//a/", true},
        {"/a/../b", "/b", false},     {"/a/b", "a/b", false},      {"/", "//", true},
        {".", "./", true},            {".", "", false},            {"/.", "/", true},
        {"a/b", "a/B", false},        {"/a/b", "/a/b/c", false},   {"../a", "../a/.", true},
        {"/a/\xFF", "/a//\xFF", true}, {"a./b", "a/b", false},     {"/a/.b", "/a/b", false},
    };
    for (const P& c : cases) {
        EXPECT_EQ(path_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        // Each pair is checked in both orders, so the relation must be symmetric.
        EXPECT_EQ(path_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
    }
}

// Opening reads and creates nothing; a save takes the lock only for its own
// read and write, and keeps what another session saved in between.
TEST(JournalSession, OpenCreatesNothingAndASaveKeepsAnotherWritersRecords) {
    TempDir dir;
    const std::string store = dir / "new/store";
    auto first = JournalSession::open(store);
    ASSERT_TRUE(first.ok()) << first.error().message();
    auto second = JournalSession::open(store);
    ASSERT_TRUE(second.ok());
    // Opening twice on a store directory that does not exist creates neither the directory nor any
    // file in it.
    EXPECT_FALSE(exists(dir / "new"));
    ASSERT_TRUE(first->save().ok());  // nothing of its own: nothing written
    EXPECT_FALSE(exists(dir / "new"));

    record_change(first->log(), "a", target::File{"/a"}, std::nullopt, std::nullopt);
    ASSERT_TRUE(first->save().ok());
    // The first save that has a record creates the store directory and the lock file, and the lock
    // file is expected to have mode 0600.
    EXPECT_EQ(file_mode(store + "/changes.lock"), 0600u);
    record_change(second->log(), "b", target::File{"/b"}, std::nullopt, std::nullopt);
    ASSERT_TRUE(second->save().ok());
    auto log = load_journal(store);
    ASSERT_TRUE(log.ok());
    // The second session was opened before the first one saved, yet its save keeps "a". The
    // records appear in the order of the saves.
    ASSERT_EQ(log->changes.size(), 2u);
    EXPECT_EQ(log->changes[0].client, "a");
    EXPECT_EQ(log->changes[1].client, "b");

    // A session that removes a record removes only that one; a session may
    // end on another thread than the one that opened it.
    auto third = JournalSession::open(store);
    ASSERT_TRUE(third.ok());
    // The third session starts from a and b and drops a. Meanwhile the first session adds c and
    // saves. After the third session saves, the journal must hold b and c: its removal of a
    // applies, and c, which it never read, stays.
    std::erase_if(third->log().changes, [](const Change& c) { return c.client == "a"; });
    record_change(first->log(), "c", target::File{"/c"}, std::nullopt, std::nullopt);
    ASSERT_TRUE(first->save().ok());
    // The session is moved into a new thread and saved there, so saving from a thread other than
    // the one that opened it must work.
    std::thread([s = std::move(*third)]() mutable { EXPECT_TRUE(s.save().ok()); }).join();
    log = load_journal(store);
    ASSERT_TRUE(log.ok());
    ASSERT_EQ(log->changes.size(), 2u);
    EXPECT_EQ(log->changes[0].client, "b");
    EXPECT_EQ(log->changes[1].client, "c");

    // A lock file that cannot be locked (a directory in its place) leaves the
    // in-process gate to keep the order: saving still works.
    TempDir other;
    vt_test::make_dirs(other / "changes.lock");
    auto blocked = JournalSession::open(other.path());
    ASSERT_TRUE(blocked.ok());
    record_change(blocked->log(), "d", target::File{"/d"}, std::nullopt, std::nullopt);
    EXPECT_TRUE(blocked->save().ok());
    // The record reaches the journal even though no file lock could be taken.
    EXPECT_EQ(load_journal(other.path())->changes.size(), 1u);

    // A store directory under a regular file reads as a journal that cannot
    // be read.
    write_file(dir / "file", "x");
    auto bad = JournalSession::open(dir / "file/store");
    ASSERT_FALSE(bad.ok());
    // The failure comes from reading the journal, not from creating the directory. The expected
    // text carries the OS description with its error number.
    EXPECT_EQ(bad.error().message(), "cannot read changes.json: Not a directory (os error 20)");
}

// While the journal is the file a session last read or wrote, the session's
// records are all there is: it writes them without reading the journal
// again.  Another file in its place is read and merged, even one of the same
// size and time.
TEST(JournalSession, AnotherFileInTheJournalsPlaceIsReadWhateverItsSizeAndTime) {
    TempDir dir;
    const std::string journal = dir / "changes.json";
    Log first;
    record_change(first, "a", target::File{"/a"}, std::nullopt, std::nullopt);
    // The journal is written with plain save_journal before the session opens, so the file the
    // session read holds only a.
    ASSERT_TRUE(save_journal(first, dir.path()).ok());
    auto s = JournalSession::open(dir.path());
    ASSERT_TRUE(s.ok());

    struct stat read;
    ASSERT_EQ(::stat(journal.c_str(), &read), 0);
    Log other;
    record_change(other, "b", target::File{"/b"}, std::nullopt, std::nullopt);
    // Another save replaces the journal with one holding b. The two journals differ only in a
    // one-letter client name, so they have the same size.
    ASSERT_TRUE(save_journal(other, dir.path()).ok());
    struct timespec times[2];
    // The new file's times are set back to those of the file the session read. After this, only
    // the fact that it is another file tells the two apart.
    file_times(read, times);
    ASSERT_EQ(::utimensat(AT_FDCWD, journal.c_str(), times, 0), 0);
    struct stat now;
    ASSERT_EQ(::stat(journal.c_str(), &now), 0);
    ASSERT_EQ(now.st_size, read.st_size);

    record_change(s->log(), "c", target::File{"/c"}, std::nullopt, std::nullopt);
    ASSERT_TRUE(s->save().ok());
    auto log = load_journal(dir.path());
    ASSERT_TRUE(log.ok());
    // The result is b and then c. a was present only in the file the session read and is missing
    // from the new one, so it is not kept. The session's own c follows what the file holds.
    ASSERT_EQ(log->changes.size(), 2u);
    EXPECT_EQ(log->changes[0].client, "b");
    EXPECT_EQ(log->changes[1].client, "c");

    record_change(s->log(), "d", target::File{"/d"}, std::nullopt, std::nullopt);
    // The journal is now the file this session just wrote, so the test expects no opens of the
    // journal path during the next save.
    const std::vector<int> opens = vt_test::opens_during({journal}, [&] { ASSERT_TRUE(s->save().ok()); });
    EXPECT_EQ(opens[0], 0);
    log = load_journal(dir.path());
    // Even so, d reaches the file, which means the write happens without a new read.
    ASSERT_EQ(log->changes.size(), 3u);
    EXPECT_EQ(log->changes[2].client, "d");
}

// Written ahead of a client write, an update of a recorded value holds both
// the value the file has and the one it will have; once written, one record.
TEST(JournalSession, AnUpdateWrittenAheadHoldsTheStepUntilTheWriteIsDone) {
    TempDir dir;
    const target::Json t{"/s.json", {"k"}};
    {
        auto s = JournalSession::open(dir.path());
        // The first block leaves one settled record (absent to A) for client c. Its session ends
        // at the closing brace.
        record_ahead(s->log(), "c", t, std::nullopt, json::Value("A"));
        ASSERT_TRUE(s->save_ahead().ok());
        ASSERT_TRUE(s->save().ok());
    }
    auto s = JournalSession::open(dir.path());
    ASSERT_TRUE(s.ok());
    // The target already has a record, so this step is kept apart while written ahead. The journal
    // holds the old record (absent to A) and a second one (A to B), which covers the client file's
    // content both before and after the write.
    record_ahead(s->log(), "c", t, json::Value("A"), json::Value("B"));
    ASSERT_TRUE(s->save_ahead().ok());
    auto ahead = load_journal(dir.path());
    ASSERT_TRUE(ahead.ok());
    ASSERT_EQ(ahead->changes.size(), 2u);
    EXPECT_EQ(ahead->changes[0].previous, std::nullopt);
    EXPECT_EQ(ahead->changes[0].applied, json::Value("A"));
    EXPECT_EQ(ahead->changes[1].previous, json::Value("A"));
    EXPECT_EQ(ahead->changes[1].applied, json::Value("B"));
    // save() folds the step into the first record. The original absent previous stays and applied
    // becomes B, which leaves one record.
    ASSERT_TRUE(s->save().ok());
    auto settled = load_journal(dir.path());
    ASSERT_EQ(settled->changes.size(), 1u);
    EXPECT_EQ(settled->changes[0].previous, std::nullopt);
    EXPECT_EQ(settled->changes[0].applied, json::Value("B"));

    // A step left behind by a write that was cut short is settled by the
    // next write of the same value.
    auto again = JournalSession::open(dir.path());
    // Assigning to log() replaces the session's whole in-memory log with the two-record state that
    // was written ahead.
    again->log() = *ahead;
    // The new step from B to C starts from the pending step's applied value, and afterwards only
    // one record remains, with applied C.
    record_ahead(again->log(), "c", t, json::Value("B"), json::Value("C"));
    ASSERT_EQ(again->log().changes.size(), 1u);
    EXPECT_EQ(again->log().changes[0].applied, json::Value("C"));
}

// Permission bits given back later travel in a member that readers which
// do not know it skip.
TEST(Journal, ModeIsWrittenAsOctalDigitsAndReadBack) {
    Log log;
    record_change(log, "codex-provider", target::Toml{"/c.toml", {"model_providers", "vantrel"}}, std::nullopt,
                  json::Value("sha256:x"));
    // mode is set directly on the Change after recording.
    log.changes[0].mode = 0644;
    auto text = journal_text(log);
    ASSERT_TRUE(text.ok());
    // The mode is written after applied, as a quoted string of octal digits with a leading zero:
    // 0644 is written as "0644".
    EXPECT_NE(text->find("\"applied\": \"sha256:x\",\n      \"mode\": \"0644\"\n"), std::string::npos) << *text;
    auto back = parse_journal(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->changes[0].mode, 0644u);
    for (const char* odd : {"\"mode\": 420", "\"mode\": \"9\"", "\"mode\": \"\"", "\"mode\": null"}) {
        std::string t = "{\"changes\": [{\"client\": \"c\", \"target\": {\"kind\": \"file\", \"file\": \"/f\"}, " +
                        std::string(odd) + "}]}";
        auto r = parse_journal(t);
        ASSERT_TRUE(r.ok()) << odd;
        EXPECT_FALSE(r->changes[0].mode) << odd;
    }
}

TEST(JournalSession, CorruptJournalIsReportedAndTheLockGivenBack) {
    TempDir dir;
    write_file(dir / "changes.json", "{}");
    auto s = JournalSession::open(dir.path());
    ASSERT_FALSE(s.ok());
    // open reports corruption with the same message as load_journal.
    EXPECT_EQ(s.error().message(), "changes.json is corrupt: missing field `changes` at line 1 column 2");
    write_file(dir / "changes.json", "{\"changes\": []}");
    // The second open succeeds once the file is repaired, which shows that the failed open gave
    // the lock back.
    EXPECT_TRUE(JournalSession::open(dir.path()).ok());
}

// Several writers, threads of several processes, each adding its own
// records through sessions at the same time: no record is lost.
TEST(JournalSession, ConcurrentWritersLoseNoRecord) {
    TempDir dir;
    const std::string store = dir.path();
    // Three child processes plus the parent, each with three threads writing eight records, so (3
    // + 1) × 3 × 8 = 96 records are expected.
    constexpr int kProcesses = 3, kThreads = 3, kRecords = 8;

    auto writer = [&](const std::string& name) {
        for (int i = 0; i < kRecords; ++i) {
            // Each record gets a session of its own, so every open, record and save can overlap
            // with those of every other writer.
            auto session = JournalSession::open(store);
            if (!session.ok()) return false;
            // The client name and the note are unique to each writer and index, so record_change
            // never merges two of these records.
            record_change(session->log(), name, target::Manual{name + "#" + std::to_string(i)}, std::nullopt,
                          json::Value(i));
            // Widen the window between load and save that a second writer
            // would need to overwrite this one's records.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!session->save().ok()) return false;
        }
        return true;
    };
    EXPECT_TRUE(in_threads_of_processes(kProcesses, kThreads, writer));

    auto log = load_journal(store);
    ASSERT_TRUE(log.ok()) << log.error().message();
    // Every writer's records must be present, with applied values 0 to 7 in the order they were
    // written.
    EXPECT_EQ(log->changes.size(), static_cast<size_t>((kProcesses + 1) * kThreads * kRecords));
    for (int p = 0; p <= kProcesses; ++p) {
        // p == kProcesses stands for the parent, whose threads used the prefix "parent".
        std::string prefix = p == kProcesses ? std::string("parent") : std::string("p").append(std::to_string(p));
        for (int t = 0; t < kThreads; ++t) {
            auto mine = changes_of(*log, prefix + "-t" + std::to_string(t));
            ASSERT_EQ(mine.size(), static_cast<size_t>(kRecords)) << prefix << t;
            for (int i = 0; i < kRecords; ++i) EXPECT_EQ(mine[static_cast<size_t>(i)].applied, json::Value(i));
        }
    }
}

// The store's lock held by another process, by another thread, and again by
// its holder.
TEST(StoreLock, AWaitForAnotherHolderEndsWithAnError) {
    TempDir dir;
    // This is the message a wait that runs out of time is expected to give. It names the lock
    // file's path.
    const std::string busy = "cannot lock " + (dir / "changes.lock") + ": another operation is still under way";
    // Two pipes let the parent and the child wait for each other. The child signals through ready
    // once it holds the lock, and the parent closing go releases the child.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t holder = vt_test::fork_child([&] {
        auto lock = StoreLock::take(dir.path(), std::chrono::seconds(60));
        if (!lock.ok()) return 1;
        char c = 'x';
        if (::write(ready[1], &c, 1) != 1) return 1;
        ::close(go[1]);
        (void)::read(go[0], &c, 1);  // until the test lets go
        return 0;
    });
    ::close(go[0]);
    char c;
    // Blocks until the child holds the lock.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // A 50 ms wait in this process fails with the busy message instead of blocking for the child's
    // 60 s.
    auto waited = StoreLock::take(dir.path(), std::chrono::milliseconds(50));
    ASSERT_FALSE(waited.ok());
    EXPECT_EQ(waited.error().message(), busy);
    ::close(go[1]);
    int status = vt_test::wait_child(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // Tries the lock from a new thread with a 50 ms wait and reports whether it was taken. The
    // thread is joined before ok is read.
    auto other_thread_takes = [&] {
        bool ok = false;
        std::thread([&] { ok = StoreLock::take(dir.path(), std::chrono::milliseconds(50)).ok(); }).join();
        return ok;
    };
    {
        auto held = StoreLock::take(dir.path(), std::chrono::seconds(60));
        ASSERT_TRUE(held.ok()) << held.error().message();
        {
            // A second take on the holding thread succeeds at once, even with a zero wait.
            auto again = StoreLock::take(dir.path(), std::chrono::milliseconds(0));
            EXPECT_TRUE(again.ok());
        }
        // After the inner lock ends, the outer one still holds, so another thread of the same
        // process cannot take the lock.
        EXPECT_FALSE(other_thread_takes());
    }
    // Once the outer lock is gone, another thread can take the lock.
    EXPECT_TRUE(other_thread_takes());
    EXPECT_EQ(file_mode(dir / "changes.lock"), 0600u);
}

// Units of threads of several processes, each reading a counter file,
// recording, and writing the counter one higher without looking again: no
// unit comes between another's read and its write, and no record is lost.
// The store has no journal at first, so that the first units take the lock
// only at their first write.
TEST(JournalSession, UnitsOfThreadsAndProcessesNeverInterleave) {
    TempDir dir;
    const std::string store = dir / "store";
    // The counter file lies outside the store, and it is only written through write_client.
    const std::string counter = dir / "counter";
    // Two processes plus the parent, with three threads each and ten units per thread, give (2 +
    // 1) × 3 × 10 = 90 units.
    constexpr int kProcesses = 2, kThreads = 3, kUnits = 10;

    auto worker = [&](const std::string& name) {
        for (int i = 0; i < kUnits; ++i) {
            auto session = JournalSession::open(store);
            if (!session.ok()) return false;
            auto count = [&]() -> Result<void> {
                FileStamp stamp;
                auto text = read_stamped(counter, stamp);
                // A missing or unreadable counter counts as 0.
                const int n = text.ok() ? std::stoi(*text) : 0;
                record_change(session->log(), name, target::Manual{name + "#" + std::to_string(i)}, std::nullopt,
                              json::Value(n));
                // The record is saved ahead before the counter is written. If another unit ran
                // between this read and the write below, two units would write the same n + 1 and
                // the final count would come up short.
                VT_TRY(session->save_ahead());
                // Widen the window another unit would need.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                // The stamp from the read is passed to write_client, while the lambda writes the
                // new value without looking at the file again.
                return session->write_client(counter, stamp, [&]() -> Result<bool> {
                    VT_TRY(write_atomic(counter, std::to_string(n + 1)));
                    return true;
                });
            };
            // Any failure of the unit fails this worker and so the whole run.
            if (!session->unit(count).ok()) return false;
        }
        return true;
    };
    EXPECT_TRUE(in_threads_of_processes(kProcesses, kThreads, worker));
    constexpr int kAll = (kProcesses + 1) * kThreads * kUnits;
    // Each unit adds exactly one increment and one record, so the counter and the record count
    // must both equal kAll.
    EXPECT_EQ(read_file(counter), std::to_string(kAll));
    auto log = load_journal(store);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(log->changes.size(), static_cast<size_t>(kAll));
}

// A unit whose file another program changed between its read and its write
// runs again on the new content; one that fails before it replaced a file
// leaves no record, on disk either; once it replaced one, its records stand.
TEST(JournalSession, AUnitRunsAgainOnAChangedFileAndWithdrawsWhatNeverLanded) {
    TempDir dir;
    const std::string store = dir / "store";
    const std::string file = dir / "settings.json";
    // The store does not exist yet, and the client file starts as A.
    write_file(file, "A");
    auto s = JournalSession::open(store);
    ASSERT_TRUE(s.ok());
    const target::Json key{file, {"k"}};

    int runs = 0;
    auto edit = [&](bool fail_after_write) -> Result<void> {
        ++runs;
        FileStamp stamp;
        VT_TRY_ASSIGN(std::string text, read_stamped(file, stamp));
        // The record notes the text just read as previous and the text with "+ours" appended as
        // applied. save_ahead puts this on disk before the file is touched.
        record_ahead(s->log(), "c", key, json::Value(text), json::Value(text + "+ours"));
        VT_TRY(s->save_ahead());
        // On the first run only, the file is replaced between the read and the write, so the stamp
        // from the read no longer matches the file.
        if (runs == 1) write_file(file, "B by hand");  // an editor's save, a new file
        VT_TRY(s->write_client(file, stamp, [&] { return write_if_unchanged(file, text + "+ours", 07777, stamp); }));
        if (fail_after_write) return Error("a later step failed");
        return {};
    };
    // The first run meets the changed file, and the unit calls edit again. That second run reads
    // "B by hand" and writes "B by hand+ours".
    ASSERT_TRUE(s->unit([&] { return edit(false); }).ok());
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(read_file(file), "B by hand+ours");
    auto log = load_journal(store);
    ASSERT_EQ(log->changes.size(), 1u);
    // Only one record is left, and its previous is the content seen by the second read, not A.
    EXPECT_EQ(log->changes[0].previous, json::Value("B by hand"));
    EXPECT_EQ(log->changes[0].applied, json::Value("B by hand+ours"));
    EXPECT_TRUE(log->changes[0].client == "c");

    // Failing before the write: the records made go, also from the disk.
    auto withdrawn = s->unit([&]() -> Result<void> {
        record_change(s->log(), "d", target::File{dir / "new.json"}, std::nullopt, std::nullopt);
        VT_TRY(s->save_ahead());
        EXPECT_EQ(load_journal(store)->changes.size(), 2u);
        return Error("the write failed");
    });
    ASSERT_FALSE(withdrawn.ok());
    EXPECT_EQ(withdrawn.error().message(), "the write failed");
    // After the unit, the withdrawn record is gone from disk and from the session's log.
    EXPECT_EQ(load_journal(store)->changes.size(), 1u);
    EXPECT_EQ(s->log().changes.size(), 1u);

    // Failing after the write: what was written ahead stands.
    runs = 1;
    auto stood = s->unit([&] { return edit(true); });
    ASSERT_FALSE(stood.ok());
    // The file was written before the failure, so the unit still returns the error but the record
    // with the doubled "+ours" stays in the journal.
    EXPECT_EQ(read_file(file), "B by hand+ours+ours");
    log = load_journal(store);
    ASSERT_FALSE(log->changes.empty());
    EXPECT_EQ(log->changes.back().applied, json::Value("B by hand+ours+ours"));

    // A record the session had not saved when the unit began stays.
    record_change(s->log(), "unsaved", target::File{dir / "unsaved.json"}, std::nullopt, std::nullopt);
    // A record made outside any unit and not yet saved is not withdrawn when a later unit fails.
    // Only the unit's own record e goes, both from the log and from disk.
    auto failed = s->unit([&]() -> Result<void> {
        record_change(s->log(), "e", target::File{dir / "e.json"}, std::nullopt, std::nullopt);
        VT_TRY(s->save_ahead());
        return Error("the write failed");
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(s->log().changes.back().client, "unsaved");
    EXPECT_TRUE(changes_of(s->log(), "e").empty());
    EXPECT_TRUE(changes_of(*load_journal(store), "e").empty());
}

}  // namespace

