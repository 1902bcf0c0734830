/*
 * Tests both gateways and reads the account behind the stored key. probe_gateway sends one GET to
 * a base URL's /v1/models and sorts the outcome into four results, depending on whether an answer
 * came and on its status. test_job probes the claude gateway with a Bearer authorization header
 * and the codex gateway with kTokenHeader. fetch_account_info fetches /v1/account and parses it
 * with the strict reader in read_account_info, turning every failure into none; the to_json
 * overloads shape probes and account info for the panel.
 */
#include "login/gateway.h"

#include "json/reader.h"
#include "engine/key_store.h"
#include "clients/codex/codex.h"
#include "engine/locations.h"
#include "login/http.h"
#include "login/limits.h"

namespace vantrel {

std::string_view probe_result_name(ProbeResult result) {
    switch (result) {
        case ProbeResult::Ok: return "ok";
        case ProbeResult::KeyRejected: return "key_rejected";
        case ProbeResult::GatewayDown: return "gateway_down";
        case ProbeResult::Offline: return "offline";
    }
    // Reached only for a value outside the named enumerators, which is then reported as offline.
    return "offline";
}

Probe probe_gateway(std::string_view gateway, std::string_view base, std::string_view header_name,
                    std::string_view header_value) {
    Probe probe;
    probe.gateway = gateway;
    probe.url = base;

    http::Request request;
    request.url = std::string(base) + "/v1/models";
    request.headers = {{std::string(header_name), std::string(header_value)}, {"anthropic-version", "2023-06-01"}};
    request.timeout = login_limits().probe_timeout;
    // Only the status matters here, so the transfer ends as soon as the final headers arrive.
    request.body_read = http::BodyRead::Never;
    auto answer = http::send(request);
    // A transport failure has no status: the probe counts as offline and http stays empty.
    if (!answer.ok()) {
        probe.result = ProbeResult::Offline;
        probe.message = "brak połączenia (" + answer.error().message() + ")";
        return probe;
    }
    int status = answer->status;
    probe.http = static_cast<uint16_t>(status);
    // Any 2xx means the gateway works, 401 and 403 mean the key was refused, and any other status,
    // say 502, is a gateway fault with "(HTTP 502)" in its message.
    if (status >= 200 && status <= 299) {
        probe.result = ProbeResult::Ok;
        probe.message = "działa";
    } else if (status == 401 || status == 403) {
        probe.result = ProbeResult::KeyRejected;
        probe.message = "klucz odrzucony; zaloguj się ponownie";
    } else {
        probe.result = ProbeResult::GatewayDown;
        probe.message = "bramka niedostępna (HTTP " + std::to_string(status) + "); to po naszej stronie";
    }
    return probe;
}

Result<std::vector<Probe>> test_job() {
    // Without a readable key the job fails before any request is sent.
    VT_TRY_ASSIGN(std::string key, gateway_token());
    GatewayConfig config = load_gateway_config();
    std::vector<Probe> probes;
    probes.push_back(probe_gateway("claude", config.claude_url, "authorization", "Bearer " + key));
    // The codex gateway gets the bare key in kTokenHeader, with no "Bearer " prefix.
    probes.push_back(probe_gateway("codex", config.codex_url, kTokenHeader, key));
    return probes;
}

json::Value to_json(const Probe& probe) {
    return json::Object{
        {"gateway", probe.gateway},
        {"url", probe.url},
        {"result", probe_result_name(probe.result)},
        {"http", probe.http ? json::Value(static_cast<unsigned>(*probe.http)) : json::Value()},
        {"message", probe.message},
    };
}

Result<AccountInfo> read_account_info(std::string_view text) {
    AccountInfo info;
    json::Reader r(text);
    // One flag per known member, by the index passed below (0 to 3 text, 4 and 5 numbers), so a
    // member that appears twice is an error.
    bool seen[6] = {};
    auto text_member = [&](int index, std::string_view name, std::optional<std::string>& field) {
        if (seen[index]) return r.fail(json::duplicate_field(name));
        seen[index] = true;
        bool was_null = false;
        // A null value is accepted and leaves the field empty; otherwise the value is read into
        // the freshly emplaced field.
        if (!r.colon() || !r.read_null(was_null)) return false;
        return was_null || r.read_string(field.emplace());
    };
    auto number_member = [&](int index, std::string_view name, std::optional<double>& field) {
        if (seen[index]) return r.fail(json::duplicate_field(name));
        seen[index] = true;
        bool was_null = false;
        if (!r.colon() || !r.read_null(was_null)) return false;
        return was_null || r.read_f64(field.emplace());
    };
    // The answer must be an object: a sequence is refused, unknown keys are skipped with their
    // values, and finish must also succeed.
    bool ok = r.read_record("struct AccountInfo", [&](json::Reader::Form form) {
        if (form == json::Reader::Form::Seq) return r.fail("invalid type: sequence, expected struct AccountInfo");
        std::string key;
        bool done = false;
        while (r.next_key(key, done) && !done) {
            bool member_ok;
            if (key == "email") member_ok = text_member(0, key, info.email);
            else if (key == "plan") member_ok = text_member(1, key, info.plan);
            else if (key == "payment_status") member_ok = text_member(2, key, info.payment_status);
            else if (key == "paid_until") member_ok = text_member(3, key, info.paid_until);
            else if (key == "budget_used_usd") member_ok = number_member(4, key, info.budget_used_usd);
            else if (key == "budget_limit_usd") member_ok = number_member(5, key, info.budget_limit_usd);
            else member_ok = r.colon() && r.skip_value();
            if (!member_ok) return false;
        }
        return !r.failed();
    }) && r.finish();
    // The reader's error text becomes the error.
    if (!ok) return Error(r.error().text());
    return info;
}

std::optional<AccountInfo> fetch_account_info() {
    auto key = gateway_token();
    if (!key.ok()) return std::nullopt;
    GatewayConfig config = load_gateway_config();

    http::Request request;
    request.url = config.claude_url + "/v1/account";
    request.headers = {{"authorization", "Bearer " + *key}};
    request.timeout = login_limits().account_timeout;
    // A body is read only for a 2xx answer.
    request.body_read = http::BodyRead::OnlySuccess;
    auto answer = http::send(request);
    // No key, no answer, a status outside 2xx, a missing body or one that does not parse all give
    // none.
    if (!answer.ok() || answer->status < 200 || answer->status > 299 || !answer->body) return std::nullopt;
    auto info = read_account_info(*answer->body);
    if (!info.ok()) return std::nullopt;
    return std::move(info).value();
}

json::Value to_json(const std::optional<AccountInfo>& info) { return info ? to_json(*info) : json::Value(); }

// Every member is always present, and an absent value is written as null.
json::Value to_json(const AccountInfo& info) {
    auto text = [](const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); };
    auto number = [](const std::optional<double>& d) { return d ? json::Value(*d) : json::Value(); };
    return json::Object{
        {"email", text(info.email)},
        {"plan", text(info.plan)},
        {"payment_status", text(info.payment_status)},
        {"paid_until", text(info.paid_until)},
        {"budget_used_usd", number(info.budget_used_usd)},
        {"budget_limit_usd", number(info.budget_limit_usd)},
    };
}

}  // namespace vantrel
