/*
 * Checks how the gateway probe and the account query turn an HTTP answer, or the lack of one, into
 * a result. probe_gateway reduces one GET of a gateway's models path to a Probe. test_job runs
 * that probe for both gateways with the stored key, and read_account_info and fetch_account_info
 * turn an account body into an optional AccountInfo. The LoginTest fixture supplies the scripted
 * local server, the environment, the time limits and the key store. Several tests change the
 * limits or the environment part-way through, so later steps in the same test run under those
 * settings.
 */
#include <gtest/gtest.h>

#include "engine/key_store.h"
#include "login/gateway.h"
#include "login/http.h"
#include "support/login_fixture.h"

using namespace vantrel;
using namespace std::chrono_literals;
using vt_test::ScriptedAnswer;

namespace {

const std::string kKey = "vt_testkey0123456789abcdef";

// Adds nothing to LoginTest; each TEST_F gets a fresh fixture, so a server route, environment
// variable or limit set in one test does not reach another.
class GatewayTest : public vt_test::LoginTest {};

// Only 2xx counts as Ok and only 401 and 403 count as KeyRejected. Every other listed status,
// redirects included, is GatewayDown, with the number written into the message: 407 gives "(HTTP
// 407)".
TEST_F(GatewayTest, StatusDecidesTheProbesResult) {
    struct Case {
        int status;
        ProbeResult result;
        std::string message;
    } cases[] = {
        {200, ProbeResult::Ok, "działa"},
        {204, ProbeResult::Ok, "działa"},
        {299, ProbeResult::Ok, "działa"},
        {301, ProbeResult::GatewayDown, "bramka niedostępna (HTTP 301); to po naszej stronie"},
        {400, ProbeResult::GatewayDown, "bramka niedostępna (HTTP 400); to po naszej stronie"},
        {401, ProbeResult::KeyRejected, "klucz odrzucony; zaloguj się ponownie"},
        {403, ProbeResult::KeyRejected, "klucz odrzucony; zaloguj się ponownie"},
        {404, ProbeResult::GatewayDown, "bramka niedostępna (HTTP 404); to po naszej stronie"},
        {407, ProbeResult::GatewayDown, "bramka niedostępna (HTTP 407); to po naszej stronie"},
        {599, ProbeResult::GatewayDown, "bramka niedostępna (HTTP 599); to po naszej stronie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // A large body is never read.
        server.on("/claude/v1/models", ScriptedAnswer(c.status).with_header("Location", "/elsewhere").with_filler(3 * http::kBodyLimit));
        // The arguments are the gateway's name, its base URL, and the name and value of the key
        // header; the request goes to the base plus /v1/models, as the scripted route shows.
        Probe p = probe_gateway("claude", server.url() + "/claude", "authorization", "Bearer k");
        EXPECT_EQ(p.gateway, "claude");
        EXPECT_EQ(p.url, server.url() + "/claude");
        EXPECT_EQ(p.result, c.result);
        // http keeps the raw status whatever the result, so 404 and 599 stay visible even though
        // both are GatewayDown.
        EXPECT_EQ(p.http, c.status);
        EXPECT_EQ(p.message, c.message);
    }
    EXPECT_TRUE(server.requests_to("/elsewhere").empty());
}

TEST_F(GatewayTest, TestJobProbesBothGatewaysWithTheirKeyHeaders) {
    // The stored key ends in a newline, but the headers expected below carry kKey without it, so
    // the newline must not reach the wire.
    store_key(kKey + "\n");
    server.on("/claude/v1/models", ScriptedAnswer(200, "{\"data\":[]}"));
    server.on("/codex/v1/models", ScriptedAnswer(401));
    // test_job returns a result holding the probes in a fixed order, claude first and codex
    // second; the indexing below relies on that order.
    auto probes = test_job();
    ASSERT_TRUE(probes.ok()) << probes.error().message();
    ASSERT_EQ(probes->size(), 2u);
    // The serialized form has the keys gateway, url, result, http and message in that order, with
    // the result written in snake_case (key_rejected).
    EXPECT_EQ(json::to_compact(to_json((*probes)[0])),
              R"({"gateway":"claude","url":")" + server.url() +
                  R"(/claude","result":"ok","http":200,"message":"działa"})");
    EXPECT_EQ(json::to_compact(to_json((*probes)[1])),
              R"({"gateway":"codex","url":")" + server.url() +
                  R"(/codex","result":"key_rejected","http":401,"message":"klucz odrzucony; zaloguj się ponownie"})");

    auto requests = server.requests();
    // Exactly one request per gateway: a 401 is reported and never retried.
    ASSERT_EQ(requests.size(), 2u);
    using H = std::pair<std::string, std::string>;
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/claude/v1/models");
    EXPECT_EQ(requests[0].body, "");
    // Guards the end() - 2 arithmetic below against a request with fewer than two headers.
    ASSERT_GE(requests[0].headers.size(), 2u);
    // Our two headers come last, the key first.
    EXPECT_EQ(std::vector<H>(requests[0].headers.end() - 2, requests[0].headers.end()),
              (std::vector<H>{{"authorization", "Bearer " + kKey}, {"anthropic-version", "2023-06-01"}}));
    EXPECT_EQ(requests[1].target, "/codex/v1/models");
    // Codex sends the key bare in its own header, without the Bearer prefix, and with no
    // authorization header at all.
    EXPECT_EQ(std::vector<H>(requests[1].headers.end() - 2, requests[1].headers.end()),
              (std::vector<H>{{"x-vantrel-token", kKey}, {"anthropic-version", "2023-06-01"}}));
    EXPECT_FALSE(requests[1].header("authorization"));
}

TEST_F(GatewayTest, NoAnswerIsAnOfflineProbeAndTheOtherStillRuns) {
    store_key(kKey);
    // This URL cannot be parsed, so the claude probe never connects; it is reported as Offline and
    // the URL is echoed as given.
    env.set("VANTREL_CLAUDE_URL", "::not a url");
    server.on("/codex/v1/models", ScriptedAnswer(500));
    auto probes = test_job();
    ASSERT_TRUE(probes.ok());
    const Probe& claude = (*probes)[0];
    EXPECT_EQ(claude.result, ProbeResult::Offline);
    EXPECT_EQ(claude.url, "::not a url");
    // http is empty, not zero, when no status line arrived, and it serializes as null.
    EXPECT_FALSE(claude.http);
    EXPECT_TRUE(claude.message.starts_with("brak połączenia (") && claude.message.ends_with(")"));
    // The parentheses must hold some reason text; an empty reason would fail this size check.
    EXPECT_GT(claude.message.size(), std::string("brak połączenia ()").size());
    EXPECT_EQ(json::to_compact(to_json(claude)),
              R"({"gateway":"claude","url":"::not a url","result":"offline","http":null,"message":)" +
                  json::quoted(claude.message) + "}");
    // The codex probe still runs after claude fails; its 500 falls in the GatewayDown range.
    EXPECT_EQ((*probes)[1].result, ProbeResult::GatewayDown);
    EXPECT_EQ((*probes)[1].http, 500);

    // The time limit counts up to the headers.
    auto l = limits;
    // 300 ms against headers delayed by 3 s: the probe's limit runs until the headers arrive, so
    // it gives up and reports Offline.
    l.probe_timeout = 300ms;
    set_limits(l);
    server.on("/codex/v1/models", ScriptedAnswer(200).delayed(3s));
    Probe slow = probe_gateway("codex", server.url() + "/codex", "x-vantrel-token", kKey);
    EXPECT_EQ(slow.result, ProbeResult::Offline);
    EXPECT_FALSE(slow.http);
}

// What a proxy says about its tunnel is not the gateway's answer, and an
// answer's body is never waited for.
TEST_F(GatewayTest, OnlyTheGatewaysOwnStatusLineCounts) {
    // The proxy opens the tunnel and then drops it: TLS never starts.
    vt_test::HttpTestServer proxy;
    proxy.on("127.0.0.1:9", ScriptedAnswer(200));
    env.set("https_proxy", proxy.url());
    // The https target sends the probe through the proxy in https_proxy. The proxy's 200 belongs
    // to the tunnel, so the probe is Offline with no status.
    Probe tunnelled = probe_gateway("claude", "https://127.0.0.1:9", "authorization", "Bearer k");
    EXPECT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(tunnelled.result, ProbeResult::Offline);
    EXPECT_FALSE(tunnelled.http);
    // Unset so that the probe further down goes straight to the local server.
    env.unset("https_proxy");

    // Headers now, the body only after the time limit: the status is the answer.
    auto l = limits;
    // A 20 s limit and a body held back for 30 s: finishing in under 10 s shows that the probe
    // stops at the status line instead of waiting for the body or the limit.
    l.probe_timeout = 20s;
    set_limits(l);
    server.on("/codex/v1/models", ScriptedAnswer(503, "down").body_delayed(30s));
    auto before = std::chrono::steady_clock::now();
    Probe down = probe_gateway("codex", server.url() + "/codex", "x-vantrel-token", kKey);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
    EXPECT_EQ(down.result, ProbeResult::GatewayDown);
    EXPECT_EQ(down.http, 503);
}

// With no key stored, test_job fails with the not-signed-in message, fetch_account_info gives
// nothing, account_job serializes as null, and the server sees no request.
TEST_F(GatewayTest, WithoutKeyNothingIsSent) {
    auto probes = test_job();
    ASSERT_FALSE(probes.ok());
    EXPECT_EQ(probes.error().message(), "niezalogowano; otwórz vantrel i zaloguj się");
    EXPECT_FALSE(fetch_account_info());
    EXPECT_EQ(json::to_compact(to_json(account_job())), "null");
    EXPECT_TRUE(server.requests().empty());
}

// Only a single JSON object is readable, with whitespace allowed around it. Unknown keys are
// ignored even when repeated or differing only in case. The six known keys take a string, or a
// number for the two budget keys, or null. A repeated known key, even with the same value, makes
// the body unreadable, as does a number outside double range (1e400). Numbers come out as doubles,
// so 100 prints as 100.0; negative budgets pass.
TEST(AccountInfoReading, RulesAndJsonForm) {
    const std::string all_null =
        R"({"email":null,"plan":null,"payment_status":null,"paid_until":null,"budget_used_usd":null,"budget_limit_usd":null})";
    struct Case {
        std::string body;
        std::string json;  // "null": unreadable
    } cases[] = {
        {"{}", all_null},
        {" \t{}\r\n", all_null},
        {R"({"plan":"pro","PLAN":5,"x":[1,{"a":null}],"x":2})",
         R"({"email":null,"plan":"pro","payment_status":null,"paid_until":null,"budget_used_usd":null,"budget_limit_usd":null})"},
        {R"({"budget_limit_usd":100,"budget_used_usd":1.25e1,"paid_until":"2026-01-31","payment_status":"past_due","plan":"Pro","email":"ala@example.pl"})",
         R"({"email":"ala@example.pl","plan":"Pro","payment_status":"past_due","paid_until":"2026-01-31","budget_used_usd":12.5,"budget_limit_usd":100.0})"},
        {R"({"budget_used_usd":12,"budget_limit_usd":-0.5})",
         R"({"email":null,"plan":null,"payment_status":null,"paid_until":null,"budget_used_usd":12.0,"budget_limit_usd":-0.5})"},
        {R"({"email":null})", all_null},
        {R"({"budget_used_usd":"12"})", "null"},
        {R"({"email":5})", "null"},
        {R"({"plan":true})", "null"},
        {R"({"paid_until":["2026"]})", "null"},
        {R"({"email":"a@b","email":"a@b"})", "null"},
        {R"({"email":null,"email":null})", "null"},
        {R"({"budget_limit_usd":1e400})", "null"},
        {"{} {}", "null"},
        {"{} x", "null"},
        {"{", "null"},
        {"", "null"},
        {"null", "null"},
        {R"([null,"pro",null,null,1,2])", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto info = read_account_info(c.body);
        // A failed read becomes an empty optional that serializes as "null", so the expected JSON
        // also says whether the body was readable.
        std::optional<AccountInfo> maybe;
        if (info.ok()) maybe = *info;
        EXPECT_EQ(json::to_compact(to_json(maybe)), c.json);
    }
}

// The account query is a GET of /claude/v1/account with the claude Bearer header, and without the
// version header the probes add.
TEST_F(GatewayTest, AccountQueryIsBestEffort) {
    store_key(kKey);
    server.on("/claude/v1/account", ScriptedAnswer(200, R"({"email":"ala@example.pl","plan":"pro"})"));
    auto info = account_job();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->email, "ala@example.pl");
    EXPECT_EQ(info->plan, "pro");
    auto r = server.requests_to("/claude/v1/account");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].header("authorization"), "Bearer " + kKey);
    EXPECT_FALSE(r[0].header("anthropic-version"));
    EXPECT_FALSE(r[0].header("apikey"));

    // plan_json opens a string value that the filler continues and the "\"}" tail closes. Counting
    // the filler as that many bytes, the first body is 9 + (kBodyLimit - 12) + 2 = kBodyLimit - 1
    // bytes, and the second is kBodyLimit + 11.
    const std::string plan_json = R"({"plan":")";
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        bool readable;
    } cases[] = {
        {"401", ScriptedAnswer(401, "{}"), false},
        {"500", ScriptedAnswer(500, "{}"), false},
        {"not JSON", ScriptedAnswer(200, "<html>"), false},
        {"just under the limit", ScriptedAnswer(200, plan_json).with_filler(http::kBodyLimit - 12, "\"}"), true},
        {"over the limit", ScriptedAnswer(200, plan_json).with_filler(http::kBodyLimit, "\"}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("/claude/v1/account", c.answer);
        // A failing status, a body that is not JSON and an oversized body all give an empty
        // optional, with no error passed on.
        EXPECT_EQ(fetch_account_info().has_value(), c.readable);
    }
    // The time limit covers the body too.
    auto l = limits;
    // Unlike the probe's limit, the account limit also covers the body: 500 ms against a body
    // delayed by 3 s gives nothing.
    l.account_timeout = 500ms;
    set_limits(l);
    server.on("/claude/v1/account", ScriptedAnswer(200, "{}").body_delayed(3s));
    EXPECT_FALSE(fetch_account_info());
    // The unclosed bracket makes the claude URL unparsable, which also gives an empty optional
    // instead of an error.
    env.set("VANTREL_CLAUDE_URL", "http://[::1");
    EXPECT_FALSE(fetch_account_info());
}

}  // namespace
