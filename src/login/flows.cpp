/*
 * Runs the panel's sign-in flows against the backend. The SMS flow sends a code to a normalized
 * phone number and later verifies it, and the access token from that answer is exchanged for a
 * gateway key. The e-mail and browser flows start a PKCE session with a local callback listener,
 * pass its redirect address and code challenge to the backend, then hand the listener and the
 * verifier to finish_pkce_login. Every flow first requires the public key from the config, and the
 * *_job wrappers load the gateway config on each call.
 */
#include "login/flows.h"

#include <cstdio>

#include "login/pkce.h"
#include "platform/process.h"
#include "platform/system.h"
#include "util/text.h"

namespace vantrel {

namespace {

// After trimming, an address longer than this many bytes is refused, as is one without '@'.
constexpr size_t kMaxEmailBytes = 254;

// Opens `url` in the user's browser without waiting; a failure is ignored
// (the address is on standard error for the user to open by hand).
void open_in_browser(const std::string& url) {
    // Both output streams of the opener go to Output::Null, so nothing it prints mixes into this
    // program's own output.
    Command cmd = opener_command(url);
    cmd.out = Output::Null;
    cmd.err = Output::Null;
    (void)spawn_detached(cmd);
}

}  // namespace

// Keeps only ASCII digits, then chooses the prefix: text starting with '+' (after leading Unicode
// white space) keeps its digits as they are, exactly nine digits get 48 in front, a leading 00 is
// dropped, and anything else is used unchanged. For example "600 100 200" has nine digits and
// becomes +48600100200.
Result<std::string> normalize_phone(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    std::string number = "+";
    if (starts_with(trim_unicode_start(text), "+")) {
        number += digits;
    } else if (digits.size() == 9) {
        number += "48";
        number += digits;
    } else if (starts_with(digits, "00")) {
        number.append(digits, 2);
    } else {
        number += digits;
    }
    // The size counts the '+', so 8 to 16 characters means 7 to 15 digits.
    if (number.size() < 8 || number.size() > 16) return Error("to nie wygląda na numer telefonu (np. +48 600 100 200)");
    return number;
}

// Returns the normalized number rather than the input, so the caller sees the form the code was
// sent to.
Result<std::string> phone_send(const GatewayConfig& config, std::string_view phone) {
    VT_TRY_ASSIGN(std::string public_key, require_public_key(config));
    VT_TRY_ASSIGN(std::string number, normalize_phone(phone));
    BackendCall call{"/auth/v1/otp", "nie udało się wysłać SMS-a", "wysyłka SMS-a"};
    VT_TRY(backend_post(config, public_key, call, json::Object{{"phone", number}, {"create_user", true}}));
    return number;
}

Result<MintedKey> phone_verify(const GatewayConfig& config, std::string_view phone, std::string_view code) {
    VT_TRY_ASSIGN(std::string public_key, require_public_key(config));
    // The phone is normalized exactly as in phone_send, so the text the user typed matches the
    // number the code went to.
    VT_TRY_ASSIGN(std::string number, normalize_phone(phone));
    BackendCall call{"/auth/v1/verify", "weryfikacja kodu nie powiodła się", "kod SMS"};
    VT_TRY_ASSIGN(json::Value answer,
                  backend_post(config, public_key, call,
                               json::Object{{"type", "sms"}, {"phone", number}, {"token", trim_unicode(code)}}));
    // The token from the verify answer is exchanged for a gateway key, with rotation off.
    VT_TRY_ASSIGN(std::string access_token, access_token_of(answer));
    return mint_gateway_key(config, public_key, access_token, false);
}

Result<MintedKey> login_email(const GatewayConfig& config, std::string_view email) {
    VT_TRY_ASSIGN(std::string public_key, require_public_key(config));
    std::string_view address = trim_unicode(email);
    if (address.find('@') == std::string_view::npos || address.size() > kMaxEmailBytes)
        return Error("to nie wygląda na adres e-mail");
    // The session comes first because the request needs its redirect address and code challenge.
    VT_TRY_ASSIGN(LoginSession session, start_pkce_login());
    BackendCall call{"/auth/v1/otp?redirect_to=" + percent_encode(session.redirect_uri), "nie udało się wysłać linku",
                     "wysyłka linku"};
    // On failure the session goes out of scope here, and the port with it.
    VT_TRY(backend_post(config, public_key, call,
                        json::Object{{"email", address},
                                     {"create_user", true},
                                     {"code_challenge", session.code_challenge},
                                     {"code_challenge_method", "s256"}}));
    // The listener is moved out, so finish_pkce_login owns the port while it waits for the link to
    // be opened.
    return finish_pkce_login(config, public_key, std::move(session.listener), session.code_verifier, false);
}

Result<MintedKey> login_browser(const GatewayConfig& config, std::string_view provider, bool rotate) {
    VT_TRY_ASSIGN(std::string public_key, require_public_key(config));
    VT_TRY_ASSIGN(LoginSession session, start_pkce_login());
    std::string url = config.supabase_url + "/auth/v1/authorize?provider=" + percent_encode(provider) +
                      "&redirect_to=" + percent_encode(session.redirect_uri) +
                      "&code_challenge=" + session.code_challenge + "&code_challenge_method=s256";
    // The address is written and flushed before the browser starts, so the user can still open it
    // by hand if the opener fails.
    std::string notice = "Otwieram przeglądarkę. Jeśli się nie otworzy, wejdź na:\n  " + url + "\n\n";
    std::fwrite(notice.data(), 1, notice.size(), stderr);
    std::fflush(stderr);
    open_in_browser(url);
    return finish_pkce_login(config, public_key, std::move(session.listener), session.code_verifier, rotate);
}

// Each job reads the gateway config afresh before it runs the flow.
Result<std::string> phone_send_job(const std::string& phone) { return phone_send(load_gateway_config(), phone); }

Result<MintedKey> phone_verify_job(const std::string& phone, const std::string& code) {
    return phone_verify(load_gateway_config(), phone, code);
}

Result<MintedKey> login_email_job(const std::string& email) { return login_email(load_gateway_config(), email); }

Result<MintedKey> login_browser_job(const std::string& provider, bool rotate) {
    return login_browser(load_gateway_config(), provider, rotate);
}

}  // namespace vantrel
