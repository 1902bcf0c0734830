#include "login/callback_server.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "login/limits.h"
#include "platform/descriptors.h"
#include "util/text.h"

namespace vantrel {

namespace {

constexpr const char* kPageOk = "Zalogowano. Możesz zamknąć tę kartę i wrócić do vantrel.";
constexpr const char* kPageFailed = "Logowanie nie powiodło się. Wróć do vantrel i spróbuj ponownie.";
constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// A request line longer than this is not a browser's: the connection is
// closed without an answer instead of buffering without end.
constexpr size_t kMaxRequestLine = 1 << 20;
// How long a closed answer waits for the browser to finish sending.
constexpr std::chrono::milliseconds kLingerLimit{1000};

// Waits until `fd` is readable, the stop descriptor (when not -1) is
// readable or the time runs out; a negative time-out waits without limit.
enum class Wait { Ready, Stop, TimedOut, Failed };

Wait wait_readable(int fd, int stop_fd, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (timeout.count() >= 0 && left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        int rc = ::poll(fds, stop_fd >= 0 ? 2 : 1, timeout.count() < 0 ? -1 : static_cast<int>(left.count()));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (stop_fd >= 0 && fds[1].revents) return Wait::Stop;
        if (rc == 0) return Wait::TimedOut;
        return Wait::Ready;
    }
}

// Ends an answered connection without losing the answer: the sending side is
// shut first, then what the browser still sends is read away (closing with
// unread data would reset the connection and could drop the answer).
void close_after_answer(int fd, std::chrono::milliseconds read_timeout) {
    ::shutdown(fd, SHUT_WR);
    auto limit = std::min(read_timeout, kLingerLimit);
    auto deadline = std::chrono::steady_clock::now() + limit;
    char scratch[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || wait_readable(fd, -1, left) != Wait::Ready) break;
        ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    ::close(fd);
}

// The request's first line, through its line feed (or to the end of the
// stream); nullopt when it cannot be read.  `stopped` tells that the server
// was asked to stop meanwhile.
std::optional<std::string> read_request_line(int fd, int stop_fd, std::chrono::milliseconds read_timeout,
                                             bool& stopped) {
    std::string line;
    char buf[4096];
    size_t scanned = 0;
    for (;;) {
        size_t lf = line.find('\n', scanned);
        if (lf != std::string::npos) {
            line.resize(lf + 1);
            return line;
        }
        scanned = line.size();
        if (line.size() > kMaxRequestLine) return std::nullopt;
        Wait w = wait_readable(fd, stop_fd, read_timeout);
        if (w == Wait::Stop) stopped = true;
        if (w != Wait::Ready) return std::nullopt;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return line;
        line.append(buf, static_cast<size_t>(n));
    }
}

// The second field of a line split at (Unicode) white space.
std::optional<std::string_view> second_field(std::string_view line) {
    int field = 0;
    size_t pos = 0, start = 0;
    bool in_field = false;
    while (pos <= line.size()) {
        size_t here = pos;
        bool space = true;
        if (pos < line.size()) {
            auto cp = decode_utf8(line, pos);
            if (!cp) return std::nullopt;
            space = is_unicode_white_space(*cp);
        } else {
            ++pos;
        }
        if (!space && !in_field) {
            in_field = true;
            start = here;
        } else if (space && in_field) {
            in_field = false;
            if (++field == 2) return line.substr(start, here - start);
        }
    }
    return std::nullopt;
}

std::string success_answer(std::string_view message) {
    std::string body = "<!doctype html><meta charset=utf-8><title>vantrel</title>"
                       "<body style=\"font-family:system-ui;padding:3rem\"><p>";
    body += message;
    body += "</p>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

CallbackResult result_of_query(std::string_view query) {
    if (auto code = query_param(query, "code")) return std::move(*code);
    auto reason = query_param(query, "error_description");
    if (!reason) reason = query_param(query, "error");
    if (reason) return Error("logowanie odrzucone: " + *reason);
    return Error("brak kodu logowania w przekierowaniu");
}

// Serves one connection; gives the result when it was the callback.
std::optional<CallbackResult> serve_connection(int fd, int stop_fd, std::chrono::milliseconds read_timeout,
                                               bool& stopped) {
    auto line = read_request_line(fd, stop_fd, read_timeout, stopped);
    if (!line || !is_valid_utf8(*line)) {
        ::close(fd);
        return std::nullopt;
    }
    auto target = second_field(*line);
    if (!target) {
        ::close(fd);
        return std::nullopt;
    }
    size_t q = target->find('?');
    std::string_view path = target->substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target->substr(q + 1);
    if (path != "/callback") {
        (void)send_all(fd, kNotFound);  // a browser that went away needs no answer
        close_after_answer(fd, read_timeout);
        return std::nullopt;
    }
    CallbackResult result = result_of_query(query);
    (void)send_all(fd, success_answer(result.ok() ? kPageOk : kPageFailed));
    close_after_answer(fd, read_timeout);
    return result;
}

}  // namespace

// ---- Listener ----

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }

Listener& Listener::operator=(Listener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        port_ = other.port_;
        other.fd_ = -1;
    }
    return *this;
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<Listener> Listener::bind_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Error::last_os();
    set_cloexec(fd);
    Listener listener(fd, port);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Error::last_os();
    if (::listen(fd, 128) != 0) return Error::last_os();
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return Error::last_os();
    listener.port_ = ntohs(addr.sin_port);
    // Accepting never blocks: a connection that went away between the wake-up
    // and the accept must not hang the server.
    set_nonblocking(fd, true);
    return listener;
}

// ---- CallbackChannel ----

CallbackChannel::CallbackChannel() {
    int fds[2];
    if (open_pipe(fds).ok()) {
        set_nonblocking(fds[1], true);
        stop_pipe_[0] = fds[0];
        stop_pipe_[1] = fds[1];
    }
}

CallbackChannel::~CallbackChannel() {
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
}

void CallbackChannel::send(CallbackResult result) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_ || result_) return;
    result_ = std::move(result);
    cv_.notify_all();
}

void CallbackChannel::sender_done() {
    std::lock_guard lock(mutex_);
    sender_gone_ = true;
    cv_.notify_all();
}

std::optional<CallbackResult> CallbackChannel::receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return result_.has_value() || sender_gone_; });
    if (!result_) return std::nullopt;
    std::optional<CallbackResult> out = std::move(result_);
    result_.reset();
    return out;
}

void CallbackChannel::wait_sender_done(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, limit, [&] { return sender_gone_; });
}

void CallbackChannel::receiver_done() {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    receiver_gone_ = true;
    result_.reset();
    char byte = 1;
    if (stop_pipe_[1] >= 0) {
        ssize_t ignored = ::write(stop_pipe_[1], &byte, 1);
        (void)ignored;
    }
}

// ---- the server ----

void serve_login_callback(Listener listener, std::shared_ptr<CallbackChannel> channel) {
    // Whichever way the server ends, its port is free before anybody hears
    // that it ended.
    struct SenderGuard {
        Listener& listener;
        CallbackChannel& channel;
        ~SenderGuard() {
            listener.close();
            channel.sender_done();
        }
    } guard{listener, *channel};
    auto read_timeout = login_limits().callback_read_timeout;
    int stop_fd = channel->stop_fd();
    for (;;) {
        Wait w = wait_readable(listener.fd(), stop_fd, std::chrono::milliseconds(-1));
        if (w == Wait::Stop || w == Wait::Failed) return;
        int conn = accept_connection(listener.fd());
        if (conn < 0) {
            // Out of descriptors and the like: let the situation pass instead
            // of spinning on a listener that keeps reporting readiness.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED &&
                wait_readable(stop_fd, -1, std::chrono::milliseconds(100)) == Wait::Ready)
                return;
            continue;
        }
        set_nonblocking(conn, false);
        bool stopped = false;
        auto result = serve_connection(conn, stop_fd, read_timeout, stopped);
        if (stopped) return;
        if (result) {
            listener.close();  // the port is free before anybody hears of the result
            channel->send(std::move(*result));
            return;
        }
    }
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        std::string_view piece = query.substr(start, amp - start);
        start = amp + 1;
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos || piece.substr(0, eq) != name) continue;
        std::string_view raw = piece.substr(eq + 1);
        std::string decoded;
        decoded.reserve(raw.size());
        const auto hex = hex_digit_value;
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '+') {
                decoded.push_back(' ');
            } else if (c == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
                decoded.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
                i += 2;
            } else {
                decoded.push_back(c);
            }
        }
        return lossy_utf8(decoded);
    }
    return std::nullopt;
}

}  // namespace vantrel
