// Browser sign-in with PKCE (RFC 7636, S256): the callback port, the code
// verifier and challenge, the wait for the callback server, and the exchange
// of the returned code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/locations.h"
#include "login/backend.h"
#include "login/callback_server.h"
#include "util/result.h"

namespace vantrel {

struct LoginSession {
    std::string redirect_uri;    // "http://127.0.0.1:{port}/callback"
    std::string code_verifier;   // 43 characters of base64url
    std::string code_challenge;  // base64url of SHA-256 over the verifier
    Listener listener;
    uint16_t port = 0;
};

// Binds the first free callback port, makes the verifier and challenge.
Result<LoginSession> start_pkce_login();

// Serves the callback on its own thread, waits for it, exchanges the code for
// an access token and mints the gateway key.
Result<MintedKey> finish_pkce_login(const GatewayConfig& config, const std::string& public_key, Listener listener,
                                    const std::string& code_verifier, bool rotate);

// URL-safe base64 without '=' padding.
std::string base64url(std::string_view bytes);
// The S256 code challenge of a verifier: base64url of its SHA-256.
std::string pkce_challenge(std::string_view code_verifier);

}  // namespace vantrel
