/*
 * Carries out backend calls: backend_post builds a POST with the public API key, an optional
 * bearer token and a compact JSON body, sends it with the login timeout, and hands the answer to
 * read_json_response. That function turns a status outside 200..299 or an unparseable body into an
 * error that begins with the call's subject. The other helpers read the access token and the
 * minted key from answers, percent-encode values and fetch the public key, failing when the
 * configuration has none.
 */
#include "login/backend.h"

#include "engine/defaults.h"
#include "login/limits.h"
#include "util/text.h"

namespace vantrel {

namespace {

// The length given to utf8_prefix for the body excerpt quoted in an HTTP status error.
constexpr size_t kExcerptChars = 300;

}  // namespace

Result<json::Value> read_json_response(const http::Response& answer, std::string_view subject) {
    // A body that failed to arrive whole (or was too long) counts as empty.
    std::string text = answer.body ? lossy_utf8(*answer.body, "?") : std::string();
    if (answer.status < 200 || answer.status > 299) {
        return Error(std::string(subject) + ": HTTP " + http::status_text(answer.status) + ": " +
                     std::string(utf8_prefix(text, kExcerptChars)));
    }
    return json::parse(text).context(std::string(subject) + ": odpowiedź nie jest JSON");
}

Result<json::Value> backend_post(const GatewayConfig& config, const std::string& public_key, const BackendCall& call,
                                 const json::Value& body, const std::string* access_token) {
    http::Request request;
    request.method = "POST";
    // Plain concatenation: call.path supplies its own leading slash and any query, as in
    // "/rest/v1/rpc/mint_gateway_key".
    request.url = config.supabase_url + call.path;
    request.headers.push_back({"apikey", public_key});
    if (access_token) request.headers.push_back({"Authorization", "Bearer " + *access_token});
    request.headers.push_back({"Content-Type", "application/json; charset=utf-8"});
    request.body = json::to_compact(body);
    request.timeout = login_limits().backend_timeout;
    auto answer = http::send(request);
    // A transport failure keeps its error with failure_text as context; a received answer of any
    // status goes on to read_json_response.
    if (!answer.ok()) return std::move(answer).error().context(call.failure_text);
    return read_json_response(*answer, call.subject);
}

Result<std::string> access_token_of(const json::Value& answer) {
    // A missing member, a non-string value and a non-object answer all give the same error; an
    // empty string is returned as it is.
    if (const json::Object* object = answer.if_object()) {
        if (const json::Value* token = object->find("access_token"))
            if (const std::string* text = token->if_string()) return *text;
    }
    return Error("Supabase nie zwrócił access_token");
}

Result<MintedKey> mint_gateway_key(const GatewayConfig& config, const std::string& public_key,
                                   const std::string& access_token, bool rotate) {
    BackendCall call{"/rest/v1/rpc/mint_gateway_key", "mint_gateway_key nie powiódł się", "mint_gateway_key"};
    VT_TRY_ASSIGN(json::Value answer,
                  backend_post(config, public_key, call, json::Object{{"rotate", rotate}}, &access_token));
    MintedKey minted;
    // An answer that is not an object gives a MintedKey with all three fields empty rather than an
    // error.
    if (const json::Object* object = answer.if_object()) {
        auto text = [&](std::string_view name) -> std::optional<std::string> {
            const json::Value* member = object->find(name);
            const std::string* s = member ? member->if_string() : nullptr;
            // A member that is missing or not a string stays std::nullopt.
            return s ? std::optional<std::string>(*s) : std::nullopt;
        };
        minted.token = text("token");
        minted.prefix = text("prefix");
        minted.email = text("email");
    }
    return minted;
}

std::string percent_encode(std::string_view value) {
    std::string out;
    // Each byte becomes one or three characters, and the reserve covers the case where every byte
    // is kept. Example: "a b/é" gives "a%20b%2F%C3%A9".
    out.reserve(value.size());
    for (unsigned char c : value) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            append_hex_byte(out, c, true);
        }
    }
    return out;
}

Result<std::string> require_public_key(const GatewayConfig& config) {
    // A configured key is returned as it is, even when empty.
    if (config.supabase_anon_key) return *config.supabase_anon_key;
    return Error(std::string("ta wersja nie zna klucza publicznego Supabase; ustaw VANTREL_SUPABASE_ANON_KEY albo "
                             "użyj `vantrel login --key` z kluczem z ") +
                 defaults::kAccountPageUrl);
}

}  // namespace vantrel
