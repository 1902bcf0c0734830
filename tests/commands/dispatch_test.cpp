// The dispatcher's door: which names are commands, the answer to any other
// name, and the rejection of a bad argument before anything is done.
#include <gtest/gtest.h>

#include <iterator>
#include <set>

#include "commands/args.h"
#include "commands/command_table.h"
#include "commands_fixture.h"

using namespace vantrel;
using namespace vantrel::app;
using vt_test::fails_with;

namespace {

using Dispatch = vt_test::CommandsTest;

// Every command as the page calls it, with arguments it takes: the work of
// those answered at once is done before dispatch_command returns, and
// the others run on the pool and answer through the main loop.
struct CommandCase {
    // The command name as the page sends it; it must equal an entry of command_table() byte for
    // byte, which the first test checks.
    const char* name;
    // JSON text, parsed with json::parse(...).value(), so it must be valid JSON; the arguments
    // given here pass the command's argument checks.
    const char* args;
    // True when the reply callback has already run once by the time dispatch_command returns;
    // false when it runs only after the main loop is pumped.
    bool at_once;
};
const CommandCase kCommands[] = {
    {"status", "{}", true},
    {"account", "{}", false},
    {"autostart", "{}", true},
    {"switch", R"({"app":"codex","on":false})", false},
    {"restart_app", R"({"app":"codex"})", false},
    {"test", "{}", false},
    {"login_browser", R"({"provider":"google","rotate":false})", false},
    {"login_email", R"({"email":"ala@example.pl"})", false},
    {"phone_send", R"({"phone":"600100200"})", false},
    {"phone_verify", R"({"phone":"600100200","code":"123456"})", false},
    {"login_key", R"({"key":"vt_cmd0123456789abcdefXYZ"})", true},
    {"logout", "{}", true},
    {"check_update", "{}", false},
    {"install_update", "{}", false},
};

TEST_F(Dispatch, TheTableHoldsTheCommandsListedHere) {
    std::set<std::string> table, listed;
    for (const PanelCommand& command : command_table()) table.emplace(command.name);
    for (const CommandCase& row : kCommands) listed.emplace(row.name);
    EXPECT_EQ(table, listed);
    // The set comparison alone would pass a table that lists one name twice; comparing sizes as
    // well catches that, e.g. 15 table entries against 14 rows here.
    EXPECT_EQ(command_table().size(), std::size(kCommands));
}

TEST_F(Dispatch, EveryCommandIsAnsweredOnceAtOnceOrFromThePool) {
    // The browser sign-in is not waited for: nobody comes back to it.
    auto l = limits;
    // A 1 ms callback wait makes login_browser give up on the browser almost at once, so it
    // answers well inside pump_until's limit.
    l.callback_wait = std::chrono::milliseconds(1);
    set_limits(l);
    for (const CommandCase& row : kCommands) {
        SCOPED_TRACE(row.name);
        int answers = 0;
        EXPECT_TRUE(dispatch_command(CommandCall{row.name, json::parse(row.args).value(), [&](Reply) { ++answers; }},
                                     app));
        // Checked before any pumping: rows marked at_once must already have answered inside
        // dispatch_command, the rest must not have yet.
        EXPECT_EQ(answers, row.at_once ? 1 : 0);
        // pump_until runs the main loop on this thread until the pool posts its answer; drain then
        // runs anything else posted, so a second answer would show up at the next check.
        EXPECT_TRUE(app.pump_until([&] { return answers > 0; }));
        app.drain();
        EXPECT_EQ(answers, 1);
    }
}

TEST_F(Dispatch, AnyOtherNameIsDroppedUnanswered) {
    // Each name is close to a real command but not equal: other case, a space, a trailing newline,
    // a five-byte string with an embedded NUL, a prefix or suffix, a hyphen or none, or 1 MiB of
    // text.
    const std::string names[] = {"Status",  "status ",       " status", "STATUS",     "stat",      "statusx",
                                 "tes",     "",              "test\n",  "login-key",  "loginkey",  "check_updates",
                                 "install_updatex", std::string("test\0", 5), std::string(1 << 20, 'a')};
    for (const std::string& name : names) {
        // The trace is cut to 40 characters so the 1 MiB name does not flood the output.
        SCOPED_TRACE(name.size() > 40 ? name.substr(0, 40) + "…" : name);
        int answers = 0;
        // For any name outside the table, dispatch_command returns false and never calls the reply
        // callback.
        EXPECT_FALSE(dispatch_command(CommandCall{name, json::Object{}, [&](Reply) { ++answers; }}, app));
        app.drain();
        EXPECT_EQ(answers, 0);
    }
    // Neither a request to the local server nor a store directory may appear: nothing was done for
    // an unknown name.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(vt_test::exists(store_dir()));
}

TEST_F(Dispatch, UnknownCommandText) {
    EXPECT_EQ(unknown_command_text("Status"), "unknown command \"Status\"");
    EXPECT_EQ(unknown_command_text(""), "unknown command \"\"");
    // A long name is cut after 40 characters; bytes that are not UTF-8 read
    // as U+FFFD.
    EXPECT_EQ(unknown_command_text(std::string(1000, 'x')), "unknown command \"" + std::string(40, 'x') + "…\"");
    // 39 ASCII characters plus the two-byte "ż" make 40 characters, so the cut falls after "ż";
    // the limit counts characters, not bytes, and never splits one.
    EXPECT_EQ(unknown_command_text(std::string(39, 'x') + "żółw"),
              "unknown command \"" + std::string(39, 'x') + "ż…\"");
    // A lone 0xFF byte is not valid UTF-8 and comes out as the three bytes EF BF BD, the encoding
    // of U+FFFD.
    EXPECT_EQ(unknown_command_text("a\xff"), "unknown command \"a\xEF\xBF\xBD\"");
}

struct Rejection {
    const char* command;
    std::string args;
    const char* text;
};

// The first argument that is missing or of the wrong type is rejected, in
// the reading order of the command, before any app id is looked at.
TEST_F(Dispatch, BadArgumentsAreRejectedAndNothingIsDone) {
    const std::string huge(1 << 20, 'x');
    std::string deep = "1";
    // After 100 passes the value is 100 objects nested around 1, each wrapping the last as
    // {"a":...}.
    for (int i = 0; i < 100; ++i) deep = "{\"a\":" + deep + "}";
    // Row order shows the reading order: in {"app":"nope","on":"true"} the app string passes its
    // type check and "on" fails, so the unknown id is never reached; a list or a string as the
    // whole argument reads as every member missing.
    const Rejection cases[] = {
        {"switch", "{}", "command \"switch\": argument \"app\" must be a string (it is missing)"},
        {"switch", R"({"app":"codex"})", "command \"switch\": argument \"on\" must be a boolean (it is missing)"},
        {"switch", R"({"app":"nope","on":"true"})", "command \"switch\": argument \"on\" must be a boolean (it is a string)"},
        {"switch", R"({"app":null,"on":true})", "command \"switch\": argument \"app\" must be a string (it is null)"},
        {"switch", R"({"App":"codex","on":true})", "command \"switch\": argument \"app\" must be a string (it is missing)"},
        {"switch", R"({"app":["codex"],"on":true})", "command \"switch\": argument \"app\" must be a string (it is a list)"},
        {"switch", R"({"app":"codex","on":1})", "command \"switch\": argument \"on\" must be a boolean (it is a number)"},
        {"switch", R"({"app":"codex","on":null})", "command \"switch\": argument \"on\" must be a boolean (it is null)"},
        {"switch", "[\"codex\",true]", "command \"switch\": argument \"app\" must be a string (it is missing)"},
        {"switch", "\"codex\"", "command \"switch\": argument \"app\" must be a string (it is missing)"},
        {"restart_app", R"({"app":7})", "command \"restart_app\": argument \"app\" must be a string (it is a number)"},
        {"restart_app", "{\"app\":" + deep + "}", "command \"restart_app\": argument \"app\" must be a string (it is an object)"},
        {"login_browser", R"({"provider":"google"})", "command \"login_browser\": argument \"rotate\" must be a boolean (it is missing)"},
        {"login_browser", R"({"rotate":false})", "command \"login_browser\": argument \"provider\" must be a string (it is missing)"},
        {"login_browser", R"({"provider":"google","rotate":"false"})", "command \"login_browser\": argument \"rotate\" must be a boolean (it is a string)"},
        {"login_email", R"({"mail":"a@b.pl"})", "command \"login_email\": argument \"email\" must be a string (it is missing)"},
        {"login_email", R"({"email":{"email":"a@b.pl"}})", "command \"login_email\": argument \"email\" must be a string (it is an object)"},
        {"phone_send", R"({"phone":600100200})", "command \"phone_send\": argument \"phone\" must be a string (it is a number)"},
        {"phone_verify", R"({"code":"123456"})", "command \"phone_verify\": argument \"phone\" must be a string (it is missing)"},
        {"phone_verify", R"({"phone":"600100200","code":123456})", "command \"phone_verify\": argument \"code\" must be a string (it is a number)"},
        {"login_key", R"({"key":null})", "command \"login_key\": argument \"key\" must be a string (it is null)"},
        {"login_key", "{\"key\":[\"" + huge + "\"]}", "command \"login_key\": argument \"key\" must be a string (it is a list)"},
        {"autostart", R"({"enabled":"yes"})", "command \"autostart\": argument \"enabled\" must be a boolean (it is a string)"},
        {"autostart", R"({"enabled":0})", "command \"autostart\": argument \"enabled\" must be a boolean (it is a number)"},
    };
    for (const Rejection& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.substr(0, 60));
        // call dispatches, pumps the main loop and checks for exactly one answer before fails_with
        // compares the text.
        EXPECT_TRUE(fails_with(call(c.command, c.args), c.text));
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(vt_test::exists(store_dir()));
    EXPECT_EQ(xdg_open.calls(), "");  // no browser opened
    EXPECT_EQ(facilities->autostart_fake.changes, 0);
    // The call helper notes one "answer" event per reply, so any other event, such as show_panel,
    // would push the count above the number of cases.
    EXPECT_TRUE(app.events().size() == sizeof cases / sizeof cases[0]);  // answers only, no panel
}

TEST_F(Dispatch, AnUnknownAppIdIsTheTasksOwnAnswer) {
    // Once the arguments have the right types, an app id that is not known, even an empty one, is
    // answered by the task itself with "invalid variant: " and the id.
    EXPECT_TRUE(fails_with(call("switch", R"({"app":"claude_code","on":true})"), "invalid variant: claude_code"));
    EXPECT_TRUE(fails_with(call("restart_app", R"({"app":"Claude Desktop"})"), "invalid variant: Claude Desktop"));
    EXPECT_TRUE(fails_with(call("switch", R"({"app":"","on":false})"), "invalid variant: "));
    EXPECT_FALSE(vt_test::exists(store_dir()));
}

TEST_F(Dispatch, MembersThatNoCommandNamesAreIgnored) {
    // "enable" is not the member autostart reads, so "enabled" counts as not given and the reply
    // is the current state, false, with no change made.
    EXPECT_TRUE(vt_test::answers(call("autostart", R"({"enable":true,"x":{"y":[1,2]}})"), "false"));
    EXPECT_EQ(facilities->autostart_fake.changes, 0);
}

TEST(ArgumentReading, OptionalBooleanAbsentOrNullIsNotGiven) {
    auto read = [](const std::string& text) {
        // Args is built directly from a command name and a parsed value; optional_boolean returns
        // a Result holding an optional, empty when the member is not given.
        return Args("autostart", json::parse(text).value()).optional_boolean("enabled");
    };
    EXPECT_EQ(read("{}").value(), std::nullopt);
    EXPECT_EQ(read(R"({"enabled":null})").value(), std::nullopt);
    EXPECT_EQ(read(R"({"enabled":true})").value(), std::optional<bool>(true));
    EXPECT_EQ(read(R"({"enabled":false})").value(), std::optional<bool>(false));
    // An argument that is not an object at all gives no value rather than an error.
    EXPECT_EQ(read("null").value(), std::nullopt);
    // The last of two members of the same name counts.
    EXPECT_EQ(read(R"({"enabled":true,"enabled":false})").value(), std::optional<bool>(false));
}

}  // namespace
