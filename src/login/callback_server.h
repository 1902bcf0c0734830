// The small HTTP server on 127.0.0.1 that the browser comes back to after
// the sign-in: the listening socket, the channel of its one result, and the
// reading of the callback's query.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// The callback server: answers requests until one for "/callback" gives the
// result (or the receiver goes away), then closes the listener.
void serve_login_callback(Listener listener, std::shared_ptr<CallbackChannel> channel);

// The decoded value of the first `name=value` piece of a query.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

}  // namespace vantrel
