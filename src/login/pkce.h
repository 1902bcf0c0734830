// Browser sign-in with PKCE (RFC 7636, S256): the callback port, the code
// verifier and challenge, the small HTTP server on 127.0.0.1 that the browser
// comes back to, the wait for it, and the exchange of the returned code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/locations.h"
#include "login/backend.h"
#include "util/result.h"

namespace vantrel {

// A TCP socket listening on 127.0.0.1; closed when destroyed.
class Listener {
public:
    Listener() = default;
    Listener(int fd, uint16_t port) : fd_(fd), port_(port) {}
    ~Listener() { close(); }
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) and listens.
    static Result<Listener> bind_loopback(uint16_t port);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    uint16_t port() const { return port_; }
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct LoginSession {
    std::string redirect_uri;    // "http://127.0.0.1:{port}/callback"
    std::string code_verifier;   // 43 characters of base64url
    std::string code_challenge;  // base64url of SHA-256 over the verifier
    Listener listener;
    uint16_t port = 0;
};

// The callback's one result: the sign-in code, or why there is none.
using CallbackResult = Result<std::string>;

// A channel for one callback result.  The receiving side going away (when its
// wait ends) also tells the server to stop and free its port.
class CallbackChannel {
public:
    CallbackChannel();
    ~CallbackChannel();
    CallbackChannel(const CallbackChannel&) = delete;
    CallbackChannel& operator=(const CallbackChannel&) = delete;

    // Server side.
    void send(CallbackResult result);  // dropped when the receiver is gone
    void sender_done();                // the server ends (with or without a result)
    int stop_fd() const { return stop_pipe_[0]; }  // readable once the receiver is gone

    // Receiving side: the result, or nullopt when the deadline passed or the
    // server ended without one.
    std::optional<CallbackResult> receive_until(std::chrono::steady_clock::time_point deadline);
    void receiver_done();
    // Waits (at most `limit`) for the server to end, so that its port is free.
    void wait_sender_done(std::chrono::milliseconds limit);

    bool ok() const { return stop_pipe_[0] >= 0; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<CallbackResult> result_;
    bool sender_gone_ = false;
    bool receiver_gone_ = false;
    int stop_pipe_[2] = {-1, -1};
};

// Binds the first free callback port, makes the verifier and challenge.
Result<LoginSession> start_pkce_login();

// Serves the callback on its own thread, waits for it, exchanges the code for
// an access token and mints the gateway key.
Result<MintedKey> finish_pkce_login(const GatewayConfig& config, const std::string& public_key, Listener listener,
                                    const std::string& code_verifier, bool rotate);

// The callback server: answers requests until one for "/callback" gives the
// result (or the receiver goes away), then closes the listener.
void serve_login_callback(Listener listener, std::shared_ptr<CallbackChannel> channel);

// The decoded value of the first `name=value` piece of a query.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// URL-safe base64 without '=' padding.
std::string base64url(std::string_view bytes);
// The S256 code challenge of a verifier: base64url of its SHA-256.
std::string pkce_challenge(std::string_view code_verifier);

}  // namespace vantrel
