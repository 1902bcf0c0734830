/*
 * Tests the gateway backend calls against the login fixture's scripted local HTTP server. call
 * registers one answer on /call and posts a fixed body through backend_post, so each case varies
 * only what the server sends. Error messages are compared whole and carry the call's subject text
 * as a prefix. Later tests drive mint_gateway_key, percent_encode, require_public_key and
 * http::status_text directly. The fixture's env and limits are changed per test, to point at a
 * dead port or to shorten the time limit.
 */
#include <gtest/gtest.h>

#include "login/backend.h"
#include "login/http.h"
#include "support/login_fixture.h"

using namespace vantrel;
using vt_test::ScriptedAnswer;

namespace {

std::string repeat(std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// A port on 127.0.0.1 where nothing listens.
uint16_t closed_port() {
    // Binding port 0 lets the system pick a free loopback port. Reading it back and closing the
    // socket leaves a port with no listener, so connecting to it is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class BackendTest : public vt_test::LoginTest {
protected:
    Result<json::Value> call(ScriptedAnswer answer) {
        server.on("/call", std::move(answer));
        // The target carries a query string. The second text is what a transport failure shows as
        // its outermost message, and the third prefixes status and parse errors.
        BackendCall c{"/call?x=1", "nie wyszło", "temat"};
        // The body lists b before a and holds a non-ASCII value; a later test checks that both
        // stay as given.
        return backend_post(load_gateway_config(), kPublicKey, c, json::Object{{"b", 1}, {"a", "ż"}});
    }
};

TEST_F(BackendTest, AnswersAreJudgedByStatusAndBody) {
    // 1000 bytes, so the cut to a 300-character excerpt is visible.
    const std::string long_body = repeat("0123456789", 100);
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string expected;  // the error text; empty: success
    } cases[] = {
        {"400 shows the first 300 characters", ScriptedAnswer(400, long_body),
         "temat: HTTP 400 Bad Request: " + long_body.substr(0, 300)},
        {"300 two-byte characters are shown whole", ScriptedAnswer(401, repeat("ż", 300)),
         "temat: HTTP 401 Unauthorized: " + repeat("ż", 300)},
        {"301 two-byte characters lose the last", ScriptedAnswer(403, repeat("ą", 301)),
         "temat: HTTP 403 Forbidden: " + repeat("ą", 300)},
        {"a code without a phrase", ScriptedAnswer(599, "oops"), "temat: HTTP 599 <unknown status code>: oops"},
        {"a redirect is an error status", ScriptedAnswer(302, ""), "temat: HTTP 302 Found: "},
        {"malformed UTF-8 becomes ?", ScriptedAnswer(500, "a\xff\xfe" "b\xe2\x82"),
         "temat: HTTP 500 Internal Server Error: a??b?"},
        {"an error status with an oversized body has an empty excerpt",
         ScriptedAnswer(503).with_filler(http::kBodyLimit + 1), "temat: HTTP 503 Service Unavailable: "},
        {"a body of exactly the limit is read", ScriptedAnswer(500, "x").with_filler(http::kBodyLimit - 1),
         "temat: HTTP 500 Internal Server Error: " + std::string(300, 'x')},
        {"any JSON value is an answer", ScriptedAnswer(201, " \n[1, \"a\"]\t"), ""},
    };
    // Status errors show the standard phrase and at most 300 characters of body, counted as
    // characters rather than bytes: 300 two-byte characters (600 bytes) are kept whole, and 301
    // lose the last. Two stray bytes give two question marks, and the unfinished sequence at the
    // end gives one more. A body over kBodyLimit gives an empty excerpt, while one of exactly the
    // limit is read.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = call(c.answer);
        if (c.expected.empty()) {
            ASSERT_TRUE(result.ok()) << result.error().message();
            EXPECT_EQ(json::to_compact(*result), "[1,\"a\"]");
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message(), c.expected);
            // A status error is a single message with no cause beneath it.
            EXPECT_EQ(result.error().chain().size(), 1u);
        }
    }
}

// A success status whose body is not one JSON value fails with the reader's own message for that
// text. An over-limit body is read as empty, so it carries the empty text's error.
TEST_F(BackendTest, SuccessWithoutJsonCarriesTheReadersDescription) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string reader_input;  // what the reader saw
    } cases[] = {
        {"empty", ScriptedAnswer(200, ""), ""},
        {"text", ScriptedAnswer(200, "<html>"), "<html>"},
        {"two values", ScriptedAnswer(202, "{} {}"), "{} {}"},
        {"over the limit counts as empty", ScriptedAnswer(200, "{}").with_filler(http::kBodyLimit), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = call(c.answer);
        ASSERT_FALSE(result.ok());
        auto reader = json::parse(c.reader_input);
        ASSERT_FALSE(reader.ok());
        EXPECT_EQ(result.error().message(), "temat: odpowiedź nie jest JSON: " + reader.error().message());
    }
}

TEST_F(BackendTest, RequestCarriesKeyContentTypeAndCompactBody) {
    // Exactly one request must arrive: a POST to the given target with the public key in apikey
    // and a charset-qualified content type. It has no Authorization or Expect header, and its body
    // is compact, in insertion order.
    auto result = call(ScriptedAnswer(200, "{}"));
    ASSERT_TRUE(result.ok()) << result.error().message();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/call?x=1");
    EXPECT_EQ(r.header("apikey"), kPublicKey);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_FALSE(r.header("authorization"));
    EXPECT_FALSE(r.header("expect"));
    EXPECT_EQ(r.body, "{\"b\":1,\"a\":\"ż\"}");
}

TEST_F(BackendTest, NoAnswerIsTheFailureTextOverTheClientsError) {
    // Nothing listens on that port, so the connection is refused. The chain is the fixed failure
    // text over the HTTP client's own message.
    env.set("VANTREL_SUPABASE_URL", "http://127.0.0.1:" + std::to_string(closed_port()));
    auto refused = mint_gateway_key(load_gateway_config(), kPublicKey, "t", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().outermost(), "mint_gateway_key nie powiódł się");
    ASSERT_EQ(refused.error().chain().size(), 2u);
    EXPECT_FALSE(refused.error().chain()[1].empty());

    // An unusable base URL fails with the same outer text as a refused connection.
    env.set("VANTREL_SUPABASE_URL", "not a URL");
    auto malformed = mint_gateway_key(load_gateway_config(), kPublicKey, "t", false);
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(malformed.error().outermost(), "mint_gateway_key nie powiódł się");
}

TEST_F(BackendTest, TimeLimitCoversTheWholeAnswer) {
    // The limits are copied, shortened to one second, and installed for this test only.
    auto l = limits;
    l.backend_timeout = std::chrono::seconds(1);
    set_limits(l);
    // No answer in time: a transport failure.
    auto slow = call(ScriptedAnswer(200, "{}").delayed(std::chrono::seconds(4)));
    ASSERT_FALSE(slow.ok());
    EXPECT_EQ(slow.error().outermost(), "nie wyszło");
    // The status came in time but the body did not: the body counts as empty.
    auto slow_body = call(ScriptedAnswer(400, "late").body_delayed(std::chrono::seconds(4)));
    ASSERT_FALSE(slow_body.ok());
    EXPECT_EQ(slow_body.error().message(), "temat: HTTP 400 Bad Request: ");
}

// Each member is taken only when it is a string. A non-string or missing member, or a body that is
// not an object, leaves that member empty without failing the call.
TEST_F(BackendTest, MintSendsTheAccessTokenAndTakesStringMembers) {
    struct Case {
        const char* body;
        std::optional<std::string> token, prefix, email;
    } cases[] = {
        {R"({"token":"vt_abc","prefix":"vt_ab","email":"a@b.pl"})", "vt_abc", "vt_ab", "a@b.pl"},
        {"null", {}, {}, {}},
        {R"(["vt_abc","vt_ab","a@b.pl"])", {}, {}, {}},
        {"{}", {}, {}, {}},
        {R"({"token":5,"prefix":"vt_ab","email":""})", {}, "vt_ab", ""},
        {R"({"token":null,"prefix":{"a":1},"email":"x@y","other":1})", {}, {}, "x@y"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.on("/rest/v1/rpc/mint_gateway_key", ScriptedAnswer(200, c.body));
        auto minted = mint_gateway_key(load_gateway_config(), kPublicKey, "access-1", true);
        ASSERT_TRUE(minted.ok()) << minted.error().message();
        EXPECT_EQ(minted->token, c.token);
        EXPECT_EQ(minted->prefix, c.prefix);
        EXPECT_EQ(minted->email, c.email);
    }
    // The last request comes from the final case, which was sent with rotate set to true.
    auto r = server.requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/rest/v1/rpc/mint_gateway_key");
    EXPECT_EQ(r.body, "{\"rotate\":true}");
    EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    // apikey comes before Authorization.
    size_t apikey = 0, auth = 0;
    // Records the last index of each header name, so the two positions can be compared.
    for (size_t i = 0; i < r.headers.size(); ++i) {
        if (r.headers[i].first == "apikey") apikey = i;
        if (r.headers[i].first == "Authorization") auth = i;
    }
    EXPECT_LT(apikey, auth);

    // A status error from the mint call uses the function name as its subject, and rotate false is
    // sent as given.
    server.on("/rest/v1/rpc/mint_gateway_key", ScriptedAnswer(409, "exists"));
    auto refused = mint_gateway_key(load_gateway_config(), kPublicKey, "access-1", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "mint_gateway_key: HTTP 409 Conflict: exists");
    EXPECT_EQ(server.requests().back().body, "{\"rotate\":false}");
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
    // Letters, digits and -._~ stay as they are. Every other byte, NUL and high bytes included,
    // becomes a percent sign followed by two uppercase hex digits.
    EXPECT_EQ(percent_encode("a b/ć"), "a%20b%2F%C4%87");
    EXPECT_EQ(percent_encode(""), "");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode("http://127.0.0.1:53682/callback?x=1&y"),
              "http%3A%2F%2F127.0.0.1%3A53682%2Fcallback%3Fx%3D1%26y");
    EXPECT_EQ(percent_encode(std::string("\0+\xff", 3)), "%00%2B%FF");
}

TEST(PublicKey, MissingKeyNamesTheAccountPage) {
    // A default config has no public key, and the message names the environment variable and the
    // login option. Once the key is set, it is returned unchanged.
    GatewayConfig config;
    auto missing = require_public_key(config);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "ta wersja nie zna klucza publicznego Supabase; ustaw VANTREL_SUPABASE_ANON_KEY albo użyj "
              "`vantrel login --key` z kluczem z https://vantrel.ai/konto");
    config.supabase_anon_key = "k";
    EXPECT_EQ(require_public_key(config).value(), "k");
}

TEST(StatusText, StandardPhrasesOrUnknown) {
    // Registered codes get their phrase. Codes without one read "<unknown status code>", even
    // inside the usual ranges.
    EXPECT_EQ(http::status_text(404), "404 Not Found");
    EXPECT_EQ(http::status_text(418), "418 I'm a teapot");
    EXPECT_EQ(http::status_text(299), "299 <unknown status code>");
    EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

}  // namespace
