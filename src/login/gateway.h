// The two gateways as the panel sees them: the connection test of both and
// the account and billing query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace vantrel {

enum class ProbeResult { Ok, KeyRejected, GatewayDown, Offline };

struct Probe {
    std::string gateway;  // "claude" or "codex"
    std::string url;      // the configured base URL
    ProbeResult result = ProbeResult::Offline;
    std::optional<uint16_t> http;  // the answer's status; none when no answer came
    std::string message;  // for the user
};

// "ok", "key_rejected", "gateway_down", "offline".
std::string_view probe_result_name(ProbeResult result);

// One GET of {base}/v1/models with the key header and "anthropic-version";
// never fails (no answer is an offline probe).
Probe probe_gateway(std::string_view gateway, std::string_view base, std::string_view header_name,
                    std::string_view header_value);

// Both gateways with the stored key, the Claude gateway first; the error when
// no key can be read.
Result<std::vector<Probe>> test_job();

// {"gateway":..,"url":..,"result":..,"http":n|null,"message":..}
json::Value to_json(const Probe& probe);

struct AccountInfo {
    std::optional<std::string> email;
    std::optional<std::string> plan;
    std::optional<std::string> payment_status;
    std::optional<std::string> paid_until;
    std::optional<double> budget_used_usd;
    std::optional<double> budget_limit_usd;
};

// The gateway's answer about the account; an error for an answer that does
// not follow the rules (its text is never shown).
Result<AccountInfo> read_account_info(std::string_view text);

// The account behind the stored key, or none whatever goes wrong.
std::optional<AccountInfo> fetch_account_info();
// The job name the panel's account command runs.
inline std::optional<AccountInfo> account_job() { return fetch_account_info(); }

// All six members in order, absent ones as null; none is null itself.
json::Value to_json(const AccountInfo& info);
// null when there is no answer.
json::Value to_json(const std::optional<AccountInfo>& info);

}  // namespace vantrel
