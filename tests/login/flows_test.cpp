/*
 * Tests the sign-in flows against a scripted backend: phone number normalisation, SMS send and
 * verify, the e-mail link and browser sign-ins that wait on a loopback callback, and the check for
 * a public key that runs first. The flows that wait run on std::async while the test plays the
 * user. The test finds the redirect address in the recorded backend request, the opened URL or
 * standard error, then requests the callback with a code or an error. The link and browser flows
 * then exchange the code with its PKCE verifier at /auth/v1/token and call mint_gateway_key with
 * the session's bearer token. The tests check that the callback port is free afterwards.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "login/flows.h"
#include "login/pkce.h"
#include "support/login_fixture.h"

using namespace vantrel;
using namespace std::chrono_literals;
using vt_test::ScriptedAnswer;

namespace {

// Plays the user's browser: follows the redirect address to the callback
// with `query`; gives the page's raw answer.
std::string open_callback(const std::string& redirect_uri, const std::string& query) {
    const std::string prefix = "http://127.0.0.1:";
    if (redirect_uri.rfind(prefix, 0) != 0) return "<bad redirect " + redirect_uri + ">";
    size_t slash = redirect_uri.find('/', prefix.size());
    uint16_t port = static_cast<uint16_t>(std::stoi(redirect_uri.substr(prefix.size(), slash - prefix.size())));
    std::string path = redirect_uri.substr(slash);
    return vt_test::raw_request(port, "GET " + path + "?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// Polls until `get` gives a non-empty text (or 10 seconds pass).
template <class F>
std::string wait_for(F get) {
    // 500 polls 20 ms apart make up the 10-second limit; an empty string back means the time ran
    // out.
    for (int i = 0; i < 500; ++i) {
        std::string s = get();
        if (!s.empty()) return s;
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

// Standard error goes to a file while the object lives.
class StderrToFile {
public:
    // Flushes first so text buffered for the old standard error does not land in the file.
    // Descriptor 2 is duplicated to keep the original, then replaced by the file.
    explicit StderrToFile(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Flushes so the file receives all output, then puts the saved descriptor back on 2.
    ~StderrToFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    // The file may not exist yet when polled, which reads as empty text.
    std::string text() const { return vt_test::exists(path_) ? vt_test::read_file(path_) : ""; }

private:
    std::string path_;
    int saved_ = -1;
};

// The access_token in this answer is what the mint call must carry as its bearer token.
const ScriptedAnswer kSession(200, R"({"access_token":"acc-123","token_type":"bearer"})");
// The flows return the token, prefix and email fields of this answer.
const ScriptedAnswer kMinted(200, R"({"token":"vt_0123456789abcdefghij","prefix":"vt_01234567","email":"ala@example.pl"})");

class FlowsTest : public vt_test::LoginTest {
protected:
    // Whether the first callback port can be bound (no sign-in holds it).
    bool first_port_free() {
        // A listener held by a flow makes this bind fail, so success means no flow left the first
        // port open.
        auto l = Listener::bind_loopback(limits.first_callback_port);
        return l.ok();
    }
};

// Nine-digit numbers gain +48, so "001234567" gives +48001234567 even though it starts with 00.
// Other inputs turn a leading 00 into + or prepend +. The result must have 7 to 15 digits:
// "+123456" is too short and 16 ones are too long.
TEST(NormalizePhone, Examples) {
    struct Case {
        std::string input;
        std::optional<std::string> number;
    } cases[] = {
        {"600 100 200", "+48600100200"},
        {"+48 600-100-200", "+48600100200"},
        {"0048 600 100 200", "+48600100200"},
        {"48600100200", "+48600100200"},
        {"\xC2\xA0 +48 (600) 100 200", "+48600100200"},
        {"001234567", "+48001234567"},
        {"1234567", "+1234567"},
        {"+1 234 567 890 123 45", "+123456789012345"},
        {"tel. 600100200 ٣", "+48600100200"},  // other scripts' digits are dropped
        {"123456", std::nullopt},
        {"+" + std::string(16, '1'), std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"00123456", std::nullopt},  // "+123456" is too short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto n = normalize_phone(c.input);
        if (c.number) {
            ASSERT_TRUE(n.ok()) << n.error().message();
            EXPECT_EQ(*n, *c.number);
        } else {
            ASSERT_FALSE(n.ok());
            EXPECT_EQ(n.error().message(), "to nie wygląda na numer telefonu (np. +48 600 100 200)");
        }
    }
}

// Even an address without an at-sign gets the key message, so the key check runs before anything
// else: no request, no bound port and no browser launch.
TEST_F(FlowsTest, WithoutPublicKeyEveryJobFailsFirst) {
    GatewayConfig config = load_gateway_config();
    config.supabase_anon_key.reset();
    const std::string text =
        "ta wersja nie zna klucza publicznego Supabase; ustaw VANTREL_SUPABASE_ANON_KEY albo użyj `vantrel login "
        "--key` z kluczem z https://vantrel.ai/konto";
    EXPECT_EQ(phone_send(config, "").error().message(), text);
    EXPECT_EQ(phone_verify(config, "", "").error().message(), text);
    EXPECT_EQ(login_email(config, "no-at-sign").error().message(), text);
    EXPECT_EQ(login_browser(config, "google", false).error().message(), text);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(first_port_free());
    EXPECT_EQ(xdg_open.calls(), "");
}

// The number is normalised before sending, and the request carries the public key as apikey.
TEST_F(FlowsTest, PhoneSendPostsTheNormalisedNumber) {
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    auto sent = phone_send_job("+48 600 100 200");
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(*sent, "+48600100200");
    auto r = server.requests_to("/auth/v1/otp");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].target, "/auth/v1/otp");
    EXPECT_EQ(r[0].header("apikey"), kPublicKey);
    EXPECT_EQ(r[0].body, R"({"phone":"+48600100200","create_user":true})");

    server.on("/auth/v1/otp", ScriptedAnswer(429, "za szybko"));
    // An error status turns into the prefix, the status line and the body. A 200 answer that is
    // not JSON fails at parsing, which is checked through outermost().
    EXPECT_EQ(phone_send_job("600100200").error().message(), "wysyłka SMS-a: HTTP 429 Too Many Requests: za szybko");
    server.on("/auth/v1/otp", ScriptedAnswer(200, "OK"));
    EXPECT_EQ(phone_send_job("600100200").error().outermost(), "wysyłka SMS-a: odpowiedź nie jest JSON");

    // An invalid number fails before any request, so only the three sends above reached the
    // server.
    EXPECT_EQ(phone_send_job("12").error().message(), "to nie wygląda na numer telefonu (np. +48 600 100 200)");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(FlowsTest, PhoneVerifyExchangesTheCodeAndMints) {
    server.on("/auth/v1/verify", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    // The code is trimmed to 123456 in the body, and the phone number is normalised.
    auto minted = phone_verify_job("600 100 200", " 123456 \n");
    ASSERT_TRUE(minted.ok()) << minted.error().message();
    EXPECT_EQ(minted->token, "vt_0123456789abcdefghij");
    EXPECT_EQ(minted->prefix, "vt_01234567");
    EXPECT_EQ(minted->email, "ala@example.pl");
    auto r = server.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].target, "/auth/v1/verify");
    EXPECT_EQ(r[0].body, R"({"type":"sms","phone":"+48600100200","token":"123456"})");
    // The verify call has no authorization header; only the mint call carries the bearer token
    // from the session.
    EXPECT_FALSE(r[0].header("authorization"));
    EXPECT_EQ(r[1].target, "/rest/v1/rpc/mint_gateway_key");
    EXPECT_EQ(r[1].header("authorization"), "Bearer acc-123");
    EXPECT_EQ(r[1].body, R"({"rotate":false})");
}

TEST_F(FlowsTest, PhoneVerifyFailuresStopBeforeMinting) {
    struct Case {
        ScriptedAnswer verify;
        std::string error;
    } cases[] = {
        {ScriptedAnswer(400, R"({"msg":"Token has expired or is invalid"})"),
         R"(kod SMS: HTTP 400 Bad Request: {"msg":"Token has expired or is invalid"})"},
        {ScriptedAnswer(200, R"({"access_token":5})"), "Supabase nie zwrócił access_token"},
        {ScriptedAnswer(200, R"(["acc"])"), "Supabase nie zwrócił access_token"},
        {ScriptedAnswer(200, ""), ""},
    };
    // HTTP errors, a wrongly typed or missing access_token, and a body that is not JSON all stop
    // the flow, which the check after the loop confirms by finding no mint request.
    for (const auto& c : cases) {
        server.on("/auth/v1/verify", c.verify);
        auto minted = phone_verify_job("600100200", "1");
        ASSERT_FALSE(minted.ok());
        if (c.error.empty())
            EXPECT_EQ(minted.error().outermost(), "kod SMS: odpowiedź nie jest JSON");
        else
            EXPECT_EQ(minted.error().message(), c.error);
    }
    EXPECT_TRUE(server.requests_to("/rest/v1/rpc/mint_gateway_key").empty());

    server.on("/auth/v1/verify", kSession);
    // A mint failure is reported under the mint_gateway_key prefix with the status and body.
    server.on("/rest/v1/rpc/mint_gateway_key", ScriptedAnswer(500, "boom"));
    EXPECT_EQ(phone_verify_job("600100200", "1").error().message(),
              "mint_gateway_key: HTTP 500 Internal Server Error: boom");
}

TEST_F(FlowsTest, EmailLinkSignInEndToEnd) {
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    server.on("/auth/v1/token", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    // The job blocks while it waits for the callback, so it runs on another thread while the test
    // acts as the browser.
    auto job = std::async(std::launch::async, [] { return login_email_job("  ala@example.pl\t"); });

    // The link request names the callback; the user's browser follows it.
    std::string target = wait_for([&] {
        auto r = server.requests_to("/auth/v1/otp");
        return r.empty() ? std::string() : r[0].target;
    });
    // The redirect_to parameter of the recorded link request is where the e-mail link would lead;
    // query_param decodes it.
    std::string redirect = query_param(target.substr(target.find('?') + 1), "redirect_to").value_or("");
    std::string expected_redirect = "http://127.0.0.1:" + std::to_string(limits.first_callback_port) + "/callback";
    EXPECT_EQ(redirect, expected_redirect);
    EXPECT_EQ(target, "/auth/v1/otp?redirect_to=" + percent_encode(expected_redirect));
    std::string page = open_callback(redirect, "code=mail-code");
    EXPECT_NE(page.find("Zalogowano."), std::string::npos);

    auto minted = job.get();
    ASSERT_TRUE(minted.ok()) << minted.error().message();
    EXPECT_EQ(minted->token, "vt_0123456789abcdefghij");

    auto otp = server.requests_to("/auth/v1/otp")[0];
    // The challenge is new for each sign-in, so it is read back from the body before the whole
    // body is compared.
    auto link_body = json::parse(otp.body).value();
    std::string challenge = link_body.as_object().find("code_challenge")->as_string();
    EXPECT_EQ(otp.body, R"({"email":"ala@example.pl","create_user":true,"code_challenge":")" + challenge +
                            R"(","code_challenge_method":"s256"})");
    auto exchange = server.requests_to("/auth/v1/token");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ(exchange[0].target, "/auth/v1/token?grant_type=pkce");
    EXPECT_EQ(exchange[0].header("apikey"), kPublicKey);
    auto exchange_body = json::parse(exchange[0].body).value();
    std::string verifier = exchange_body.as_object().find("code_verifier")->as_string();
    EXPECT_EQ(exchange[0].body, R"({"auth_code":"mail-code","code_verifier":")" + verifier + "\"}");
    // Links the two requests: the verifier sent in the exchange must hash to the challenge sent
    // with the link.
    EXPECT_EQ(pkce_challenge(verifier), challenge);
    auto mint = server.requests_to("/rest/v1/rpc/mint_gateway_key");
    ASSERT_EQ(mint.size(), 1u);
    EXPECT_EQ(mint[0].body, R"({"rotate":false})");
    EXPECT_EQ(mint[0].header("authorization"), "Bearer acc-123");
    // After success the callback listener has been closed.
    EXPECT_TRUE(first_port_free());
}

TEST_F(FlowsTest, EmailAddressChecksAndAFailedLinkFreesThePort) {
    auto l = limits;
    l.callback_wait = 200ms;
    set_limits(l);
    server.on("/auth/v1/otp", ScriptedAnswer(200, "{}"));
    const std::string bad = "to nie wygląda na adres e-mail";
    EXPECT_EQ(login_email_job("ala.example.pl").error().message(), bad);
    EXPECT_EQ(login_email_job(std::string(251, 'a') + "@b.pl").error().message(), bad);  // 256 bytes
    EXPECT_EQ(login_email_job(std::string(250, 'a') + "@b.pl").error().message(), bad);  // 255 bytes
    EXPECT_TRUE(server.requests().empty());
    // 254 bytes pass the check: the link goes out and the wait runs out.
    EXPECT_EQ(login_email_job(" " + std::string(249, 'a') + "@b.pl ").error().message(),
              "logowanie nie zostało dokończone w ciągu 5 minut");
    // The surrounding spaces are trimmed before the length check, so the 254-byte address passes
    // and the link goes out once. The wait then ends with the time-out text.
    EXPECT_EQ(server.requests_to("/auth/v1/otp").size(), 1u);

    server.on("/auth/v1/otp", ScriptedAnswer(422, "nope"));
    // "a@b" passes the address check, so it is the error answer to the link request that fails
    // here.
    EXPECT_EQ(login_email_job("a@b").error().message(), "wysyłka linku: HTTP 422 Unprocessable Entity: nope");
    // Neither the timed-out link nor the refused one leaves the first port held.
    EXPECT_TRUE(first_port_free());
}

TEST_F(FlowsTest, BrowserSignInOpensTheProviderPageAndWaitsForTheCallback) {
    server.on("/auth/v1/token", kSession);
    server.on("/rest/v1/rpc/mint_gateway_key", kMinted);
    // Runs once for each host kind: Linux opens the URL with xdg_open, macOS with open_tool.
    for (HostKind kind : {HostKind::Linux, HostKind::MacOS}) {
        host.set(kind);
        const vt_test::FakeTool& opener = kind == HostKind::MacOS ? open_tool : xdg_open;
        StderrToFile err(home / "stderr.txt");
        auto job = std::async(std::launch::async, [] { return login_browser_job("a b", true); });

        std::string url = wait_for([&] { return opened_url(opener); });
        std::string base = "http://127.0.0.1:" + std::to_string(limits.first_callback_port) + "/callback";
        // The provider is percent-encoded, "a b" becoming a%20b, and the address points at the
        // backend's authorize endpoint.
        std::string head = server.url() + "/auth/v1/authorize?provider=a%20b&redirect_to=" + percent_encode(base) +
                           "&code_challenge=";
        ASSERT_EQ(url.substr(0, head.size()), head);
        // The challenge is the 43 characters between the head and the fixed method suffix.
        std::string challenge = url.substr(head.size(), 43);
        EXPECT_EQ(url.substr(head.size() + 43), "&code_challenge_method=s256");
        EXPECT_NE(open_callback(base, "code=browser-code").find("Zalogowano."), std::string::npos);

        auto minted = job.get();
        ASSERT_TRUE(minted.ok()) << minted.error().message();
        EXPECT_EQ(minted->email, "ala@example.pl");
        // The same URL is printed to standard error after a fixed line, so the user can open it by
        // hand.
        EXPECT_EQ(err.text(), "Otwieram przeglądarkę. Jeśli się nie otworzy, wejdź na:\n  " + url + "\n\n");
        auto exchange = server.requests_to("/auth/v1/token").back();
        std::string verifier = json::parse(exchange.body)->as_object().find("code_verifier")->as_string();
        EXPECT_EQ(pkce_challenge(verifier), challenge);
        // The true passed to the job reaches the mint call as rotate.
        EXPECT_EQ(server.requests_to("/rest/v1/rpc/mint_gateway_key").back().body, R"({"rotate":true})");
        // Clears the recorded call before the next host kind runs.
        opener.clear();
    }
    // The sign-in address itself never went to the backend.
    EXPECT_TRUE(server.requests_to("/auth/v1/authorize").empty());
}

// With xdg_open pointing at a missing file the browser cannot start, but the URL on standard error
// still lets the callback happen; the failure then comes from the code exchange.
TEST_F(FlowsTest, BrowserThatCannotBeStartedStillLetsTheUserFinish) {
    auto tools = tool_paths();
    tools.xdg_open = home / "missing-xdg-open";
    tool_guard.set(tools);
    host.set(HostKind::Linux);
    server.on("/auth/v1/token", ScriptedAnswer(403, "code used"));
    StderrToFile err(home / "stderr.txt");
    auto job = std::async(std::launch::async, [] { return login_browser_job("google", false); });
    // The user copies the address from standard error.
    std::string printed = wait_for([&] {
        std::string t = err.text();
        return t.find("\n\n") == std::string::npos ? std::string() : t;
    });
    // The URL starts after the two-space indent and runs to the end of its line.
    size_t start = printed.find("  ") + 2;
    std::string url = printed.substr(start, printed.find('\n', start) - start);
    std::string redirect = query_param(url.substr(url.find('?') + 1), "redirect_to").value_or("");
    EXPECT_NE(open_callback(redirect, "code=c").find("Zalogowano."), std::string::npos);
    auto minted = job.get();
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error().message(), "sesja Supabase: HTTP 403 Forbidden: code used");
}

// An error callback gets the failure page, and the flow ends with error_description as the reason.
// No backend request is made, and the port is freed.
TEST_F(FlowsTest, RefusedBrowserSignInEndsWithTheProvidersReason) {
    host.set(HostKind::Linux);
    StderrToFile err(home / "stderr.txt");
    auto job = std::async(std::launch::async, [] { return login_browser_job("apple", false); });
    std::string url = wait_for([&] { return opened_url(xdg_open); });
    std::string redirect = query_param(url.substr(url.find('?') + 1), "redirect_to").value_or("");
    EXPECT_NE(open_callback(redirect, "error=server_error&error_description=Brak+zgody").find("nie powiodło"),
              std::string::npos);
    auto minted = job.get();
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error().message(), "logowanie odrzucone: Brak zgody");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(first_port_free());
}

}  // namespace
