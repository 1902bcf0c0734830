// check_update and install_update over a fake update facility: the answers,
// a fresh check for every installation, and the restart.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/facilities.h"
#include "commands/task.h"
#include "commands_fixture.h"

using namespace vantrel;
using namespace vantrel::app;
using vt_test::answers;
using vt_test::fails_with;

namespace {

using UpdateCommands = vt_test::CommandsTest;

// Wraps a version and optional notes into what the fake facility returns from one check. The URL
// and signature never change, because check_update's answer only carries version and notes.
std::optional<UpdateInfo> offer(std::string version, std::optional<std::string> notes) {
    return UpdateInfo{std::move(version), std::move(notes), "https://example.invalid/v.tar.gz", "c2ln"};
}

// Queued answers are used in order, one per check. So the first two calls get the two offers. The
// third finds the queue empty and answers the JSON null.
TEST_F(UpdateCommands, CheckAnswersTheOfferedVersionAndNotes) {
    facilities->check_answers.push_back(offer("0.2.0", "Poprawki \"ważne\"\ni nowe"));
    facilities->check_answers.push_back(offer("0.2.0", std::nullopt));
    // The notes contain a quotation mark and a newline. The expected text has \" and \n, so the
    // answer escapes them as JSON.
    EXPECT_TRUE(answers(call("check_update"), R"({"version":"0.2.0","notes":"Poprawki \"ważne\"\ni nowe"})"));
    EXPECT_TRUE(answers(call("check_update"), R"({"version":"0.2.0","notes":null})"));
    EXPECT_TRUE(answers(call("check_update"), "null"));
    // Each call makes exactly one check, so three calls count three. No installation happens, and
    // each call leaves exactly one answer event.
    EXPECT_EQ(facilities->checks, 3);
    EXPECT_TRUE(facilities->installed.empty());
    EXPECT_TRUE(app.events() == std::vector<std::string>(3, "answer"));
}

TEST_F(UpdateCommands, FailuresAreTheFacilitysTexts) {
    // A context is put in front of the inner message with ": ". The reply text is the whole chain,
    // outermost first.
    facilities->check_answers.push_back(Error("manifest is not JSON").context("cannot read the update manifest"));
    EXPECT_TRUE(fails_with(call("check_update"), "cannot read the update manifest: manifest is not JSON"));
    facilities->check_answers.push_back(Error("Download request failed with status: 404"));
    // install_update checks first too. The queued error is what it meets, so it fails before
    // anything is installed.
    EXPECT_TRUE(fails_with(call("install_update"), "Download request failed with status: 404"));
    EXPECT_TRUE(facilities->installed.empty());
}

// With nothing queued, the check offers nothing. The install has nothing to install, answers null,
// and records only the answer.
TEST_F(UpdateCommands, InstallWithNothingOfferedAnswersNull) {
    EXPECT_TRUE(answers(call("install_update"), "null"));
    EXPECT_TRUE(facilities->installed.empty());
    EXPECT_TRUE(app.events() == std::vector<std::string>{"answer"});
}

// install_update does not reuse the earlier check's offer. It checks again, finds the queue empty
// and answers null, which makes two checks in all.
TEST_F(UpdateCommands, InstallRestsOnAFreshCheck) {
    // Offered at the check, withdrawn before the installation.
    facilities->check_answers.push_back(offer("0.2.0", std::nullopt));
    EXPECT_TRUE(answers(call("check_update"), R"({"version":"0.2.0","notes":null})"));
    EXPECT_TRUE(answers(call("install_update"), "null"));
    EXPECT_EQ(facilities->checks, 2);
    EXPECT_TRUE(facilities->installed.empty());
}

// The check offers 0.3.0, and the installation is tried, so installed records it. The fake then
// fails it with install_error. That text is the reply, and no restart event comes before the
// answer.
TEST_F(UpdateCommands, AnInstallThatFailsKeepsTheProgramRunning) {
    facilities->check_answers.push_back(offer("0.3.0", std::nullopt));
    facilities->install_error = "signature does not verify with the configured key";
    EXPECT_TRUE(fails_with(call("install_update"), "signature does not verify with the configured key"));
    EXPECT_EQ(facilities->installed, std::vector<std::string>{"0.3.0"});
    EXPECT_TRUE(app.events() == std::vector<std::string>{"answer"});  // no restart
}

TEST_F(UpdateCommands, AnInstalledUpdateRestartsTheApplication) {
    facilities->check_answers.push_back(offer("0.3.0", "x"));
    // The fake shell's restart returns, which means it could not be done:
    // only then is the call answered.
    EXPECT_TRUE(fails_with(call("install_update"), kRestartFailed));
    EXPECT_EQ(facilities->installed, std::vector<std::string>{"0.3.0"});
    // Parenthesised so the braced list is one macro argument. The restart is recorded before the
    // answer, which is only sent once the restart call has come back.
    EXPECT_EQ(app.events(), (std::vector<std::string>{"restart", "answer"}));
}

// The system's own update facility against a local update server: the
// answer is shaped from the manifest it reads.
TEST_F(UpdateCommands, WithTheSystemsOwnFacility) {
    // Starts from the built-in settings and points the endpoint at the local server.
    // allow_loopback_http is switched on for that server's address.
    UpdateSettings settings = builtin_update_settings();
    settings.endpoint = server.url() + "/desktop/latest.json";
    settings.allow_loopback_http = true;
    set_facilities(system_facilities(settings));
    // The platforms object is keyed by settings.target, so the manifest has an entry for the key
    // the facility looks up. The package URL is on the same server.
    const std::string platform = "{\"" + settings.target + "\":{\"url\":\"" + server.url() +
                                 "/v.tar.gz\",\"signature\":\"c2ln\"}}";
    server.on("/desktop/latest.json", vt_test::ScriptedAnswer(200, R"({"version":"9.0.0","notes":"Nowe","platforms":)" + platform + "}"));
    EXPECT_TRUE(answers(call("check_update"), R"({"version":"9.0.0","notes":"Nowe"})"));
    server.on("/desktop/latest.json", vt_test::ScriptedAnswer(200, R"({"version":"0.0.1","platforms":)" + platform + "}"));
    // With the manifest at 0.0.1, the facility offers nothing. Both the check and the install,
    // which checks again, answer null.
    EXPECT_TRUE(answers(call("check_update"), "null"));
    EXPECT_TRUE(answers(call("install_update"), "null"));
    // A package that does not verify is not installed and nothing restarts.
    server.on("/desktop/latest.json", vt_test::ScriptedAnswer(200, R"({"version":"9.0.0","platforms":)" + platform + "}"));
    // The package body is not a valid package, so installing it fails with a text that starts with
    // "signature check failed: ".
    server.on("/v.tar.gz", vt_test::ScriptedAnswer(200, "not a package"));
    Reply r = call("install_update");
    EXPECT_FALSE(r.ok);
    // rfind from position 0 only matches at the very start, so this is a prefix test.
    EXPECT_EQ(r.text.rfind("signature check failed: ", 0), 0u) << r.text;
    auto events = app.events();
    // No restart was recorded by any call in this test.
    EXPECT_EQ(std::count(events.begin(), events.end(), "restart"), 0);
}

}  // namespace
