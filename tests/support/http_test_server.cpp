#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/descriptors.h"

namespace vt_test {

namespace {

using vantrel::send_all;

// Each wait for more request bytes lasts at most this long; a client that stalls longer gets its
// connection closed with no answer.
constexpr auto kReadTimeout = std::chrono::seconds(10);

// ASCII-only lowercasing, used to match the Content-Length header name in any letter case.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Each builder copies *this and changes one field, leaving the original untouched, so calls chain,
// e.g. ScriptedAnswer(200, "x").with_header("A", "b").delayed(ms).
ScriptedAnswer ScriptedAnswer::with_header(std::string name, std::string value) const {
    ScriptedAnswer a = *this;
    a.headers.emplace_back(std::move(name), std::move(value));
    return a;
}

ScriptedAnswer ScriptedAnswer::delayed(std::chrono::milliseconds d) const {
    ScriptedAnswer a = *this;
    a.delay = d;
    return a;
}

ScriptedAnswer ScriptedAnswer::body_delayed(std::chrono::milliseconds d) const {
    ScriptedAnswer a = *this;
    a.body_delay = d;
    return a;
}

ScriptedAnswer ScriptedAnswer::with_filler(size_t bytes, std::string after) const {
    ScriptedAnswer a = *this;
    a.filler_bytes = bytes;
    a.tail = std::move(after);
    return a;
}

// Only inflates the announced Content-Length; serve never sends these bytes.
ScriptedAnswer ScriptedAnswer::cut_short(size_t bytes) const {
    ScriptedAnswer a = *this;
    a.missing_bytes = bytes;
    return a;
}

// With no '?', find gives npos and substr keeps the whole target: "/a?b=1" gives "/a", "/a" stays
// "/a".
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
    size_t q = target.find('?');
    // "/a?b=1" gives "b=1", and "/a?" gives "" just as "/a" does.
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    return std::nullopt;
}

HttpTestServer::HttpTestServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("test server: socket");
    // The zero-filled address leaves port 0, so bind picks a free port, and getsockname reads back
    // which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("test server: bind");
    port_ = ntohs(addr.sin_port);
    // The stop pipe already exists here, because the acceptor polls it from its first iteration.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
    // The flag is set before the byte is written, so any thread the byte wakes sees it. The byte
    // is never read, so the pipe stays readable and wakes every later poll on it too.
    stopping_ = true;
    char byte = 1;
    (void)!::write(stop_pipe_[1], &byte, 1);
    // The acceptor is joined first so no worker is added while the list is being swapped out.
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // Workers are joined outside the lock, since a worker may still be waiting for mutex_ to
        // record its request.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

std::string HttpTestServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Replaces any earlier answer for the path; a worker copies the answer under the lock, so a change
// affects only requests looked up afterwards.
void HttpTestServer::on(const std::string& path, ScriptedAnswer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so callers can iterate while workers keep appending.
    return requests_;
}

// Matches on path(), so requests that differ only in their query all count.
std::vector<RecordedRequest> HttpTestServer::requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path() == path) out.push_back(r);
    return out;
}

bool HttpTestServer::pause(std::chrono::milliseconds d) {
    // A zero or negative delay returns at once without polling.
    if (d.count() <= 0) return !stopping_;
    pollfd p{stop_pipe_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(d.count()));
    return !stopping_;
}

void HttpTestServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // The stop check comes before accept, so no worker starts once the destructor has begun.
        if (fds[1].revents || stopping_) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop polls again.
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HttpTestServer::serve(int fd) {
    // Read the head, then the body by Content-Length.
    std::string data;
    size_t head_end = std::string::npos;
    auto read_more = [&]() {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        int rc = ::poll(fds, 2, static_cast<int>(std::chrono::milliseconds(kReadTimeout).count()));
        if (rc <= 0 || fds[1].revents) return false;
        char buf[16384];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        return true;
    };
    // Reads until the blank line ends the head; if none arrives in time or the peer closes, the
    // connection is dropped without recording anything.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
        if (!read_more()) {
            ::close(fd);
            return;
        }

    RecordedRequest req;
    // The head excludes the final CRLF pair; a request line "GET /a?b=1 HTTP/1.1" gives method
    // "GET" and target "/a?b=1".
    std::string_view head(data.data(), head_end);
    size_t eol = head.find("\r\n");
    std::string_view request_line = head.substr(0, eol);
    size_t sp1 = request_line.find(' ');
    size_t sp2 = request_line.find(' ', sp1 + 1);
    req.method = std::string(request_line.substr(0, sp1));
    req.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    size_t content_length = 0;
    while (eol != std::string_view::npos) {
        size_t start = eol + 2;
        eol = head.find("\r\n", start);
        // The last header line has no CRLF inside head, so a npos eol takes the rest of the head
        // as the line.
        std::string_view line = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
        size_t colon = line.find(':');
        // Lines without a colon are skipped; names are kept as sent, and only leading spaces are
        // stripped from values.
        if (colon == std::string_view::npos) continue;
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (lower(name) == "content-length") content_length = std::stoul(std::string(value));
        req.headers.emplace_back(name, std::string(value));
    }
    size_t body_start = head_end + 4;
    // Keeps reading until Content-Length bytes follow the blank line or a read fails; substr then
    // clamps, so the body may be shorter, and bytes past the announced length are dropped.
    while (data.size() - body_start < content_length)
        if (!read_more()) break;
    req.body = data.substr(body_start, content_length);

    ScriptedAnswer answer;
    {
        std::lock_guard lock(mutex_);
        // Every parsed request is recorded, even when the server then stops before answering.
        requests_.push_back(req);
        auto it = answers_.find(req.path());
        if (it != answers_.end()) {
            answer = it->second;
        } else {
            // An unscripted path gets the default answer with only the status changed: reason
            // "Scripted", no headers, empty body.
            answer.status = 404;
        }
    }
    // During the delay nothing is sent; if stopping starts, the connection closes with no reply.
    if (!pause(answer.delay)) {
        ::close(fd);
        return;
    }
    std::string head_out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason + "\r\n";
    for (const auto& [k, v] : answer.headers) head_out += k + ": " + v + "\r\n";
    // Announces every part plus the missing bytes: body "ab", 10 filler bytes, tail "z" and 5
    // missing give 18, while only 13 bytes are ever sent.
    head_out += "Content-Length: " + std::to_string(answer.body.size() + answer.filler_bytes + answer.tail.size() + answer.missing_bytes) + "\r\n";
    head_out += "Connection: close\r\n\r\n";
    // Short-circuits in order: head, then the body pause, then the body; any failure skips
    // everything after it.
    bool ok = send_all(fd, head_out) && pause(answer.body_delay) && send_all(fd, answer.body);
    if (ok && answer.filler_bytes) {
        // Filler goes out in 64 KiB chunks of 'x', checking stopping_ before each so a huge filler
        // cannot hold up the destructor; 150000 bytes go as 65536, 65536 and 18928.
        std::string chunk(64 * 1024, 'x');
        for (size_t left = answer.filler_bytes; ok && left > 0;) {
            size_t n = std::min(left, chunk.size());
            ok = !stopping_ && send_all(fd, std::string_view(chunk.data(), n));
            left -= n;
        }
    }
    // The tail goes only if everything before it was sent; shutting down the write side tells the
    // client the answer has ended.
    if (ok) send_all(fd, answer.tail);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

}  // namespace vt_test
