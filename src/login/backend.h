// Requests to the backend (the hosted authentication service and its key
// procedure): what every call has in common, reading an answer, and minting
// the gateway key at the end of every sign-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "engine/locations.h"
#include "login/http.h"
#include "util/result.h"

namespace vantrel {

// The key procedure's answer.  No `token`: the account already has a key that
// the backend no longer shows.  An empty text is a present value.
struct MintedKey {
    std::optional<std::string> token;
    std::optional<std::string> prefix;
    std::optional<std::string> email;
};

// One backend call: where it goes and how its failures read.
struct BackendCall {
    std::string path;          // appended to the backend address: path and query
    const char* failure_text;  // the context of a transport failure
    const char* subject;       // the first words of every error about the answer
};

// The answer's body as JSON.  A status outside 200..299 gives
// "{subject}: HTTP {status}: {first 300 characters of the body}"; a body that
// is not one JSON value gives "{subject}: odpowiedź nie jest JSON" over the
// reader's error.  A body that could not be read counts as empty.
Result<json::Value> read_json_response(const http::Response& answer, std::string_view subject);

// POSTs `body` (written compactly) to the backend with the public API key and,
// when given, the access token; gives the answer as JSON.
Result<json::Value> backend_post(const GatewayConfig& config, const std::string& public_key, const BackendCall& call,
                                 const json::Value& body, const std::string* access_token = nullptr);

// The string `access_token` of a sign-in answer, else "Supabase nie zwrócił access_token".
Result<std::string> access_token_of(const json::Value& answer);

Result<MintedKey> mint_gateway_key(const GatewayConfig& config, const std::string& public_key,
                                   const std::string& access_token, bool rotate);

// RFC 3986 unreserved bytes stay, every other byte becomes %XX (upper case).
std::string percent_encode(std::string_view value);

// The public API key of the configuration, or the error that tells the user
// how to sign in without one.  Every sign-in starts with this check.
Result<std::string> require_public_key(const GatewayConfig& config);

}  // namespace vantrel
