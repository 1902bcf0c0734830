// The commands over the engine and the sign-ins, against the local server
// in a temporary home: their answers, their errors and the sign-in
// follow-ups.
#include <gtest/gtest.h>

#include <thread>

#include "commands_fixture.h"
#include "engine/account.h"
#include "engine/key_store.h"
#include "engine/locations.h"
#include "login/pkce.h"
#include "platform/system.h"

using namespace vantrel;
using namespace vantrel::app;
using vt_test::answers;
using vt_test::fails_with;
using vt_test::ScriptedAnswer;

namespace {

const std::string kKey = "vt_cmd0123456789abcdefXYZ";
const ScriptedAnswer kSession(200, R"({"access_token":"acc-123","token_type":"bearer"})");
const ScriptedAnswer kMinted(200, R"({"token":"vt_new0123456789abcdefXYZ","prefix":"vt_new01234","email":"ala@example.pl"})");
const ScriptedAnswer kExistingKey(200, R"({"token":null,"prefix":"vt_cmd01234","email":"ala@example.pl"})");

class Tasks : public vt_test::CommandsTest {
protected:
    // The e-mail link's callback as the user's browser follows it, once the
    // link was asked for.
    void follow_email_link(const std::string& code) {
        std::string target;
        EXPECT_TRUE(vt_test::eventually([&] {
            auto r = server.requests_to("/auth/v1/otp");
            if (!r.empty()) target = r.back().target;
            return !target.empty();
        }));
        std::string redirect = query_param(target.substr(target.find('?') + 1), "redirect_to").value_or("");
        std::string port = redirect.substr(std::string("http://127.0.0.1:").size(), 5);
        vt_test::raw_request(static_cast<uint16_t>(std::stoi(port)),
                             "GET /callback?code=" + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    // An e-mail sign-in through the dispatcher, its link followed from
    // another thread while the main loop runs here.
    Reply login_email() {
        std::thread browser([this] { follow_email_link("mail-code"); });
        Reply r = call("login_email", R"({"email":"ala@example.pl"})");
        browser.join();
        return r;
    }
    std::vector<std::string> without_answers() {
        std::vector<std::string> events;
        for (auto& e : app.events())
            if (e != "answer") events.push_back(e);
        return events;
    }
};

TEST_F(Tasks, SwitchCodexOnWithTheAppInAnyCase) {
    store_key(kKey);
    vt_test::write_file(home / ".codex/config.toml", "model = \"gpt-5\"\n");
    Reply r = call("switch", R"({"app":"Codex","on":true})");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text.rfind(R"({"status":{"logged_in":true,"account":null,"apps":[{"id":"codex","name":"Codex","covers":["CLI","aplikacja Codex"],"state":"on",)", 0), 0u) << r.text;
    EXPECT_EQ(r.text.substr(r.text.size() - 29), R"(]},"notes":[],"restart":null})");
    EXPECT_NE(vt_test::read_file(home / ".codex/config.toml").find(kKey), std::string::npos);

    r = call("switch", R"({"app":"codex","on":false})");
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(vt_test::read_file(home / ".codex/config.toml"), "model = \"gpt-5\"\n");
}

TEST_F(Tasks, SwitchErrorsAreTheJobsTexts) {
    EXPECT_TRUE(fails_with(call("switch", R"({"app":"claude-code","on":true})"), "najpierw się zaloguj"));
    EXPECT_FALSE(vt_test::exists(journal_file()));
    store_key(kKey);
    vt_test::write_file(journal_file(), "{}", 0600);
    Reply r = call("switch", R"({"app":"claude-code","on":true})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("changes.json is corrupt: ", 0), 0u) << r.text;
}

TEST_F(Tasks, RestartApp) {
    EXPECT_TRUE(answers(call("restart_app", R"({"app":"claude-code"})"), R"({"result":"not_needed"})"));
    // In test mode a running app is never quit: a dry run.
    EXPECT_TRUE(answers(call("restart_app", R"({"app":"CLAUDE-desktop"})"), R"({"result":"not_needed"})"));
}

TEST_F(Tasks, TestAnswersBothProbesWithoutWhiteSpace) {
    EXPECT_TRUE(fails_with(call("test"), "niezalogowano; otwórz vantrel i zaloguj się"));
    EXPECT_TRUE(server.requests().empty());

    store_key(kKey);
    server.on("/claude/v1/models", ScriptedAnswer(200, "{\"data\":[]}"));
    server.on("/codex/v1/models", ScriptedAnswer(401));
    EXPECT_TRUE(answers(call("test"),
                        R"([{"gateway":"claude","url":")" + server.url() +
                            R"(/claude","result":"ok","http":200,"message":"działa"},{"gateway":"codex","url":")" +
                            server.url() +
                            R"(/codex","result":"key_rejected","http":401,"message":"klucz odrzucony; zaloguj się ponownie"}])"));
}

TEST_F(Tasks, AccountAnswersNullOnAnyFailure) {
    EXPECT_TRUE(answers(call("account"), "null"));  // no key
    store_key(kKey);
    EXPECT_TRUE(answers(call("account"), "null"));  // 404
    server.on("/claude/v1/account", ScriptedAnswer(200, "not json"));
    EXPECT_TRUE(answers(call("account"), "null"));
    server.on("/claude/v1/account", ScriptedAnswer(200, R"({"email":"ala@example.pl","plan":"pro","budget_used_usd":1.5})"));
    EXPECT_TRUE(answers(call("account"),
                        R"({"email":"ala@example.pl","plan":"pro","payment_status":null,"paid_until":null,"budget_used_usd":1.5,"budget_limit_usd":null})"));
}

TEST_F(Tasks, PhoneSendAnswersTheNormalisedNumber) {
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    EXPECT_TRUE(answers(call("phone_send", R"({"phone":"600 100 200"})"), "\"+48600100200\""));
    server.on("/auth/v1/otp", ScriptedAnswer(429, "za szybko"));
    EXPECT_TRUE(fails_with(call("phone_send", R"({"phone":"600100200"})"),
                           "wysyłka SMS-a: HTTP 429 Too Many Requests: za szybko"));
}

TEST_F(Tasks, PhoneVerifyStoresTheKeyAndNeverShowsThePanel) {
    server.on("/auth/v1/verify", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    EXPECT_TRUE(answers(call("phone_verify", R"({"phone":"600100200","code":"123456"})"), "null"));
    EXPECT_EQ(vt_test::read_file(key_file()), "vt_new0123456789abcdefXYZ");
    EXPECT_EQ(load_account(key_store(resolve_paths().value()))->email, "ala@example.pl");

    server.on("/rest/v1/rpc/mint_gateway_key", ScriptedAnswer(500, "boom"));
    EXPECT_TRUE(fails_with(call("phone_verify", R"({"phone":"600100200","code":"1"})"),
                           "mint_gateway_key: HTTP 500 Internal Server Error: boom"));
    EXPECT_TRUE(without_answers().empty());
}

TEST_F(Tasks, ASignInWhoseAccountHasAKeyWaitsForItToBePasted) {
    server.on("/auth/v1/verify", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kExistingKey);
    EXPECT_TRUE(answers(call("phone_verify", R"({"phone":"600100200","code":"123456"})"), "\"vt_cmd01234\""));
    EXPECT_FALSE(vt_test::exists(key_file()));
    EXPECT_TRUE(answers(call("login_key", "{\"key\":\"" + kKey + "\"}"), "null"));
    EXPECT_EQ(load_account(key_store(resolve_paths().value()))->email, "ala@example.pl");

    // The backend gave no prefix: an empty text.
    server.on("/rest/v1/rpc/mint_gateway_key", ScriptedAnswer(200, R"({"token":null,"email":"ala@example.pl"})"));
    EXPECT_TRUE(answers(call("phone_verify", R"({"phone":"600100200","code":"123456"})"), "\"\""));
}

TEST_F(Tasks, EmailSignInShowsThePanelBeforeItsAnswer) {
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    server.on("/auth/v1/token", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    EXPECT_TRUE(answers(login_email(), "null"));
    EXPECT_EQ(app.events(), (std::vector<std::string>{"show_panel", "answer"}));
    EXPECT_EQ(vt_test::read_file(key_file()), "vt_new0123456789abcdefXYZ");
}

TEST_F(Tasks, AFailedEmailSignInDoesNotShowThePanel) {
    server.on("/auth/v1/otp", ScriptedAnswer(422, "nope"));
    EXPECT_TRUE(fails_with(call("login_email", R"({"email":"a@b"})"), "wysyłka linku: HTTP 422 Unprocessable Entity: nope"));
    EXPECT_TRUE(without_answers().empty());
}

TEST_F(Tasks, TheFinishingErrorIsAnsweredAfterThePanelWasShown) {
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    server.on("/auth/v1/token", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", ScriptedAnswer(200, R"({"token":"sk-not-ours-0123456789"})"));
    EXPECT_TRUE(fails_with(login_email(), "to nie wygląda na klucz vantrel (oczekiwano vt_… albo vt-…)"));
    EXPECT_EQ(app.events(), (std::vector<std::string>{"show_panel", "answer"}));
    EXPECT_FALSE(vt_test::exists(key_file()));
}

TEST_F(Tasks, BrowserSignInShowsThePanelBeforeItsAnswer) {
    set_host_kind_for_testing(HostKind::Linux);
    server.on("/auth/v1/token", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    std::thread browser([&] {
        std::string url;
        EXPECT_TRUE(vt_test::eventually([&] { return !(url = opened_url(xdg_open)).empty(); }));
        std::string redirect = query_param(url.substr(url.find('?') + 1), "redirect_to").value_or("");
        std::string port = redirect.substr(std::string("http://127.0.0.1:").size(), 5);
        vt_test::raw_request(static_cast<uint16_t>(std::stoi(port)),
                             "GET /callback?code=c1 HTTP/1.1\r\nHost: x\r\n\r\n");
    });
    Reply r = call("login_browser", R"({"provider":"google","rotate":true})");
    browser.join();
    EXPECT_TRUE(answers(r, "null"));
    EXPECT_EQ(app.events(), (std::vector<std::string>{"show_panel", "answer"}));
    EXPECT_NE(opened_url(xdg_open).find("provider=google"), std::string::npos);
    auto mint = server.requests_to("/rest/v1/rpc/mint_gateway_key");
    ASSERT_EQ(mint.size(), 1u);
    EXPECT_EQ(mint[0].body, R"({"rotate":true})");
    EXPECT_EQ(vt_test::read_file(key_file()), "vt_new0123456789abcdefXYZ");
}

// Megabytes from the page reach the jobs' own checks and go no further.
TEST_F(Tasks, HugeTextsAreRefusedByTheJobsChecks) {
    const std::string huge = json::quoted(std::string(4 << 20, '7'));
    const std::string phone_text = "to nie wygląda na numer telefonu (np. +48 600 100 200)";
    EXPECT_TRUE(fails_with(call("phone_send", "{\"phone\":" + huge + "}"), phone_text));
    EXPECT_TRUE(fails_with(call("phone_verify", "{\"phone\":" + huge + ",\"code\":" + huge + "}"), phone_text));
    EXPECT_TRUE(fails_with(call("login_email", "{\"email\":" + huge + "}"), "to nie wygląda na adres e-mail"));
    EXPECT_TRUE(fails_with(call("switch", "{\"app\":" + huge + ",\"on\":true}"), "invalid variant: " + std::string(4 << 20, '7')));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(vt_test::exists(store_dir()));
    EXPECT_TRUE(without_answers().empty());
}

// A sign-in waits on the pool for minutes; other commands go on meanwhile.
TEST_F(Tasks, AWaitingSignInHoldsUpNoOtherCommand) {
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    server.on("/auth/v1/token", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    std::optional<Reply> signed_in;
    ASSERT_TRUE(dispatch_command(CommandCall{"login_email", json::parse(R"({"email":"ala@example.pl"})").value(),
                                             [&](Reply r) { signed_in = r; }},
                                 app));
    // While the sign-in waits for its link, the page goes on.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(answers(call("account"), "null"));
        EXPECT_TRUE(answers(call("restart_app", R"({"app":"codex"})"), R"({"result":"not_needed"})"));
    }
    EXPECT_FALSE(signed_in) << signed_in->text;
    follow_email_link("mail-code");
    ASSERT_TRUE(app.pump_until([&] { return signed_in.has_value(); }));
    EXPECT_TRUE(answers(*signed_in, "null"));
}

}  // namespace
