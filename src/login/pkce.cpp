/*
 * Runs the browser sign-in in two steps. start_pkce_login binds a loopback callback port and makes
 * the verifier and its challenge. finish_pkce_login, given that listener and verifier, hands the
 * listener to a detached server thread and waits on a shared CallbackChannel until the callback
 * deadline. It then posts the returned code with the verifier to the backend and mints the gateway
 * key from the access token. The channel is held through a shared_ptr by both this thread and the
 * server thread, so it lives as long as either needs it.
 */
#include "login/pkce.h"

#include <system_error>
#include <thread>

#include "login/limits.h"
#include "platform/crypto.h"

namespace vantrel {

namespace {

constexpr const char* kPortsBusy = "porty logowania 53682–53684 są zajęte";
constexpr const char* kTimedOut = "logowanie nie zostało dokończone w ciągu 5 minut";

// A server told to stop ends at once, unless it is just finishing an answer.
constexpr std::chrono::milliseconds kServerStopLimit{2000};

// Tells the server that nobody waits any more, whichever way the wait ends.
struct ReceiverGuard {
    CallbackChannel& channel;
    ~ReceiverGuard() { channel.receiver_done(); }
};

}  // namespace

std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // Unpadded output has ceil(4n/3) characters: 32 bytes give (128 + 2) / 3 = 43, the verifier's
    // length.
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    // Goes through unsigned char so that bytes above 127 do not sign-extend into the shifted
    // value.
    auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // A tail of 1 byte gives 2 characters and a tail of 2 bytes gives 3; no '=' is added.
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = at(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string pkce_challenge(std::string_view code_verifier) {
    std::string digest = sha256(code_verifier);
    // sha256 returns an empty string when EVP_Digest leaves its size at 0, and start_pkce_login
    // turns the empty challenge into an error.
    return digest.empty() ? std::string() : base64url(digest);
}

Result<LoginSession> start_pkce_login() {
    LoginSession session;
    // Widened to 32 bits so that first + 3 cannot wrap; with first 65534 only 65534 and 65535 are
    // tried.
    uint32_t first = login_limits().first_callback_port;
    for (uint32_t port = first; port < first + 3 && port <= 65535; ++port) {
        auto bound = Listener::bind_loopback(static_cast<uint16_t>(port));
        if (bound.ok()) {
            session.listener = std::move(bound).value();
            session.port = static_cast<uint16_t>(port);
            break;
        }
    }
    // Every port tried was taken or refused.
    if (!session.listener.is_open()) return Error(kPortsBusy);

    unsigned char random[32];
    if (!random_bytes(random, sizeof random).ok()) return Error("OS randomness");
    // 32 random bytes encode to the 43-character verifier.
    session.code_verifier = base64url(std::string_view(reinterpret_cast<const char*>(random), sizeof random));
    session.code_challenge = pkce_challenge(session.code_verifier);
    if (session.code_challenge.empty()) return Error("SHA-256 is not available");
    session.redirect_uri = "http://127.0.0.1:" + std::to_string(session.port) + "/callback";
    return session;
}

Result<MintedKey> finish_pkce_login(const GatewayConfig& config, const std::string& public_key, Listener listener,
                                    const std::string& code_verifier, bool rotate) {
    auto channel = std::make_shared<CallbackChannel>();
    if (!channel->ok()) return Error::last_os().context("cannot start the sign-in callback server");
    // The deadline is fixed before the thread starts, so thread start-up counts against the wait.
    auto deadline = std::chrono::steady_clock::now() + login_limits().callback_wait;
    try {
        // The listener moves into the thread, and the thread keeps its own reference to the
        // channel.
        std::thread(serve_login_callback, std::move(listener), channel).detach();
    } catch (const std::system_error& e) {
        return Error(std::string("cannot start the sign-in callback server: ") + e.what());
    }
    std::optional<CallbackResult> received;
    {
        // The guard's scope ends the wait whether receive_until returns or throws, so the server
        // learns that nobody waits before the timeout path waits for it to stop.
        ReceiverGuard done{*channel};
        received = channel->receive_until(deadline);
    }
    if (!received) {
        // The abandoned server gives its port back before the job ends.
        channel->wait_sender_done(kServerStopLimit);
        return Error(kTimedOut);
    }
    // The callback's outcome is unwrapped here: an error it carried returns at once; otherwise it
    // is the authorization code.
    VT_TRY_ASSIGN(std::string code, std::move(*received));

    BackendCall exchange{"/auth/v1/token?grant_type=pkce", "wymiana kodu logowania nie powiodła się",
                         "sesja Supabase"};
    VT_TRY_ASSIGN(json::Value answer,
                  backend_post(config, public_key, exchange,
                               json::Object{{"auth_code", code}, {"code_verifier", code_verifier}}));
    VT_TRY_ASSIGN(std::string access_token, access_token_of(answer));
    // The access token is used only to mint the key; rotate passes through unchanged.
    return mint_gateway_key(config, public_key, access_token, rotate);
}

}  // namespace vantrel
