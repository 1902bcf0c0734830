/*
 * Tests the loopback HTTP server that receives the sign-in redirect, along with the query parsing,
 * PKCE helpers and port choice behind it. Each server test binds a loopback port picked by the
 * system and runs serve_login_callback on its own thread with a shared CallbackChannel. It drives
 * the server with raw requests and reads the outcome through receive_until. TearDown calls
 * receiver_done before joining, so a server still waiting for a callback ends. The answer
 * constants are compared byte for byte, so any change to the served page or headers must be made
 * here too.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "login/callback_server.h"
#include "login/pkce.h"
#include "support/login_fixture.h"

using namespace vantrel;
using namespace std::chrono_literals;
using vt_test::connect_loopback;
using vt_test::raw_request;
using vt_test::read_to_end;

namespace {

// Exact bytes of the answer to any target other than the callback path; the first test also pins
// its size at 64 bytes.
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
const std::string kPage = "<!doctype html><meta charset=utf-8><title>vantrel</title>"
                          "<body style=\"font-family:system-ui;padding:3rem\"><p>";
// The Content-Length here is written by hand and must equal the UTF-8 byte count of kPage plus the
// sentence, so editing either text without updating it breaks the comparison.
const std::string kOkAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 176\r\nConnection: close\r\n\r\n" +
    kPage + "Zalogowano. Możesz zamknąć tę kartę i wrócić do vantrel.</p>";
const std::string kFailedAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 181\r\nConnection: close\r\n\r\n" +
    kPage + "Logowanie nie powiodło się. Wróć do vantrel i spróbuj ponownie.</p>";

// Sends a minimal GET for target and returns everything the server wrote before closing.
std::string get(uint16_t port, std::string_view target) {
    return raw_request(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n");
}

// Whether the port refuses connections within a short while.
bool refuses(uint16_t port) {
    // 100 tries 20 ms apart give the server about two seconds to close its listener.
    for (int i = 0; i < 100; ++i) {
        int fd = connect_loopback(port);
        // A failed connect means nothing listens any more; a successful probe is closed at once so
        // it does not keep a connection open.
        if (fd < 0) return true;
        ::close(fd);
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The server on its own thread, as the sign-in runs it.
class CallbackServerTest : public vt_test::LoginTest {
protected:
    // Port 0 lets the system choose a free port, which is read back from the listener; the
    // listener is then moved into the thread, while channel stays shared with the test.
    void start() {
        auto listener = Listener::bind_loopback(0);
        ASSERT_TRUE(listener.ok()) << listener.error().message();
        port = listener->port();
        thread = std::thread(serve_login_callback, std::move(listener).value(), channel);
    }
    // receiver_done has to come before join: without it, a server that never got a callback would
    // keep waiting and join would block.
    void TearDown() override {
        channel->receiver_done();
        if (thread.joinable()) thread.join();
        LoginTest::TearDown();
    }
    // Waits at most 10 seconds; an empty optional means no result arrived in that time.
    std::optional<CallbackResult> result() { return channel->receive_until(std::chrono::steady_clock::now() + 10s); }

    std::shared_ptr<CallbackChannel> channel = std::make_shared<CallbackChannel>();
    std::thread thread;
    uint16_t port = 0;
};

TEST_F(CallbackServerTest, OtherPathsGet404AndTheServerKeepsWaiting) {
    start();
    // Each target differs from /callback only by a trailing slash, letter case, a fragment or a
    // suffix, and none of them may end the wait.
    for (const char* target : {"/favicon.ico", "/callback/", "/Callback", "/callback#x", "/", "/callbackx?code=1"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(port, target), kNotFound);
    }
    EXPECT_EQ(kNotFound.size(), 64u);
    // A matching request that comes only after the 404s still succeeds, which shows the server
    // kept serving, and the code comes back unchanged through the channel.
    EXPECT_EQ(get(port, "/callback?code=abc"), kOkAnswer);
    auto r = result();
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->value(), "abc");
    // The listener is closed once the callback came.
    EXPECT_TRUE(refuses(port));
    // The thread ends by itself after delivering a result, so this join does not depend on
    // receiver_done.
    thread.join();
}

TEST_F(CallbackServerTest, UnreadableRequestsAreClosedWithoutAnswer) {
    // Shortens the read time-out so the silent connection below is dropped after about 300 ms.
    auto l = limits;
    l.callback_read_timeout = 300ms;
    set_limits(l);
    start();
    // A connection that sends nothing is dropped after the read time-out...
    int silent = connect_loopback(port);
    ASSERT_GE(silent, 0);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(read_to_end(silent, 5s), "");
    // Shows that the drop came from the time-out and not at once, leaving 50 ms of slack below the
    // configured value.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 250ms);
    ::close(silent);
    // ...and so are a line with one field and a line that is not UTF-8.
    EXPECT_EQ(raw_request(port, "GET\r\n"), "");
    // The byte 0xff cannot occur in UTF-8, so this request line fails the UTF-8 check.
    EXPECT_EQ(raw_request(port, "GET /callback?code=\xff HTTP/1.1\r\n\r\n"), "");
    EXPECT_EQ(raw_request(port, "", true), "");
    // The server still answers the next one: a line without line feed, ended
    // by the end of the stream, counts whole; the method is not looked at.
    EXPECT_EQ(raw_request(port, "BREW\t/callback?error=x&code=abc", true), kOkAnswer);
    // The error parameter coming before code does not matter: a present code wins, as the
    // parameterised cases also show.
    auto r = result();
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->value(), "abc");
}

// A sign-in that is given up without a callback: after receiver_done the server thread ends and
// the port stops accepting connections.
TEST_F(CallbackServerTest, StopsAndFreesThePortWhenNobodyWaits) {
    start();
    EXPECT_EQ(get(port, "/favicon.ico"), kNotFound);
    channel->receiver_done();
    thread.join();
    EXPECT_TRUE(refuses(port));
}

// One request line and its expected outcome: with code set, the success page and that code;
// otherwise, the failure page and error as the message.
struct QueryCase {
    std::string request_line;
    std::optional<std::string> code;  // else the error text
    std::string error;
};

class CallbackResults : public CallbackServerTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(CallbackResults, QueryDecidesResultAndPage) {
    const auto& c = GetParam();
    start();
    // Only the request line varies; a Host header and a blank line complete the request.
    std::string answer = raw_request(port, c.request_line + "\r\nHost: x\r\n\r\n");
    auto r = result();
    ASSERT_TRUE(r.has_value());
    if (c.code) {
        EXPECT_EQ(answer, kOkAnswer);
        ASSERT_TRUE(r->ok()) << r->error().message();
        EXPECT_EQ(r->value(), *c.code);
    } else {
        EXPECT_EQ(answer, kFailedAnswer);
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().message(), c.error);
    }
}

// The cases show that the method is ignored, that code wins over error in either order, that an
// empty code counts as present, that only the first code is decoded, and that error_description
// alone is a refusal. They also show that a query with no code, or only names starting with code,
// gives the missing-code message.
INSTANTIATE_TEST_SUITE_P(
    Queries, CallbackResults,
    ::testing::Values(
        QueryCase{"POST /callback?code=abc HTTP/1.1", "abc", ""},
        QueryCase{"GET /callback?code=abc&error=x HTTP/1.1", "abc", ""},
        QueryCase{"GET /callback?error=x&code=abc HTTP/1.1", "abc", ""},
        QueryCase{"GET /callback?code= HTTP/1.1", "", ""},
        QueryCase{"GET /callback?code=a%2Bb%zz&code=second HTTP/1.1", "a+b%zz", ""},
        QueryCase{"GET /callback?error=access_denied&error_description=User+cancelled HTTP/1.1", std::nullopt,
                  "logowanie odrzucone: User cancelled"},
        QueryCase{"GET /callback?error=access_denied HTTP/1.1", std::nullopt, "logowanie odrzucone: access_denied"},
        QueryCase{"GET /callback?error_description=%C5%BC%e2%82%ac HTTP/1.1", std::nullopt,
                  "logowanie odrzucone: ż€"},
        QueryCase{"GET /callback HTTP/1.1", std::nullopt, "brak kodu logowania w przekierowaniu"},
        QueryCase{"GET /callback?state=1&codes=2 HTTP/1.1", std::nullopt, "brak kodu logowania w przekierowaniu"}));

// query_param returns the decoded value of the first piece whose raw name matches exactly, or
// nullopt when none does.
TEST(QueryParam, DecodesTheFirstMatchingValue) {
    struct Case {
        const char* query;
        const char* name;
        std::optional<std::string> value;
    } cases[] = {
        {"a=1&b=2", "b", "2"},
        {"a=1&a=2", "a", "1"},
        {"a&a=2", "a", "2"},          // a piece without '=' is skipped
        {"a=", "a", ""},              // empty is present
        {"", "a", std::nullopt},
        {"A=1", "a", std::nullopt},   // names are compared exactly
        {"a%62=1", "ab", std::nullopt},  // and never decoded
        {"v=a%2Bb%zz", "v", "a+b%zz"},
        {"v=%e2%82%ac", "v", "€"},
        {"v=%E2%82%AC+x", "v", "€ x"},
        {"v=%", "v", "%"},
        {"v=%4", "v", "%4"},
        {"v=%ff%41", "v", "\xEF\xBF\xBD" "A"},  // malformed UTF-8 becomes U+FFFD
        {"v=a=b", "v", "a=b"},
    };
    // The cases show that '+' becomes a space and that broken escapes stay literal.
    // Percent-decoding happens before the UTF-8 check, so %ff becomes U+FFFD.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.name);
        EXPECT_EQ(query_param(c.query, c.name), c.value);
    }
}

// The challenge is the unpadded base64url of the SHA-256 digest of the verifier.
TEST(Pkce, ChallengeIsBase64urlOfSha256) {
    // Worked out with an independent SHA-256 and base64 implementation.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r-wW1gFWFOEjXk"),
              "NPsYzawS-__wqk67X9gyb4dr3JBo3hnlEi5MNyD5jX0");
    EXPECT_EQ(base64url(""), "");
    EXPECT_EQ(base64url("\xfb\xff"), "-_8");
    // Padding is dropped: four bytes give six characters instead of eight with two '='.
    EXPECT_EQ(base64url("abcd"), "YWJjZA");
}

class StartLogin : public vt_test::LoginTest {};

// Ports are tried upward from first_callback_port; the range here holds three sign-ins, since the
// fourth call fails while three listeners are open.
TEST_F(StartLogin, BindsTheFirstFreePortAndMakesAFreshVerifier) {
    auto first = start_pkce_login();
    ASSERT_TRUE(first.ok()) << first.error().message();
    uint16_t base = limits.first_callback_port;
    EXPECT_EQ(first->port, base);
    EXPECT_EQ(first->listener.port(), base);
    EXPECT_EQ(first->redirect_uri, "http://127.0.0.1:" + std::to_string(base) + "/callback");
    // A 32-byte SHA-256 digest also encodes to 43 unpadded base64url characters, so verifier and
    // challenge have the same length.
    EXPECT_EQ(first->code_verifier.size(), 43u);
    EXPECT_EQ(first->code_verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(first->code_challenge, pkce_challenge(first->code_verifier));
    EXPECT_EQ(first->code_challenge.size(), 43u);

    // The first port is held by the first sign-in: the next one takes the next.
    auto second = start_pkce_login();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->port, base + 1);
    EXPECT_NE(second->code_verifier, first->code_verifier);
    auto third = start_pkce_login();
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->redirect_uri, "http://127.0.0.1:" + std::to_string(base + 2) + "/callback");

    auto none = start_pkce_login();
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "porty logowania 53682–53684 są zajęte");

    // Freeing one port makes it usable again at once.
    second->listener.close();
    auto again = start_pkce_login();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->port, base + 1);
}

// No browser ever calls back, so with callback_wait cut to 300 ms finish_pkce_login fails with its
// fixed time-out text and must have released the port when it returns.
TEST_F(StartLogin, AbandonedWaitEndsAndFreesThePort) {
    auto l = limits;
    l.callback_wait = 300ms;
    set_limits(l);
    auto session = start_pkce_login();
    ASSERT_TRUE(session.ok());
    uint16_t port = session->port;
    auto minted = finish_pkce_login(load_gateway_config(), kPublicKey, std::move(session->listener),
                                    session->code_verifier, false);
    ASSERT_FALSE(minted.ok());
    EXPECT_EQ(minted.error().message(), "logowanie nie zostało dokończone w ciągu 5 minut");
    // The port is free by the time the job ends.
    EXPECT_TRUE(Listener::bind_loopback(port).ok());
    // Three abandoned sign-ins in a row do not use up the ports.
    for (int i = 0; i < 3; ++i) {
        auto s = start_pkce_login();
        ASSERT_TRUE(s.ok()) << s.error().message();
        EXPECT_EQ(s->port, port);
        auto m = finish_pkce_login(load_gateway_config(), kPublicKey, std::move(s->listener), s->code_verifier, false);
        EXPECT_FALSE(m.ok());
    }
    EXPECT_TRUE(refuses(port));
    // Since no callback arrived, nothing was sent to the backend.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
