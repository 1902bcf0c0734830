// A small HTTP/1.1 server on 127.0.0.1 for the tests: scripted answers per
// path, and a record of every request it got.  One connection per request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vt_test {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;

    std::string path() const;   // the target before '?'
    std::string query() const;  // after '?', or ""
    // The first header of that name (letter case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

struct ScriptedAnswer {
    ScriptedAnswer() = default;
    explicit ScriptedAnswer(int status, std::string body = "") : status(status), body(std::move(body)) {}

    ScriptedAnswer with_header(std::string name, std::string value) const;
    ScriptedAnswer delayed(std::chrono::milliseconds d) const;        // nothing sent for that long
    ScriptedAnswer body_delayed(std::chrono::milliseconds d) const;   // headers first, then a pause
    ScriptedAnswer with_filler(size_t bytes, std::string tail = "") const;  // a huge body
    ScriptedAnswer cut_short(size_t bytes) const;  // Content-Length announces this many more bytes than come

    int status = 200;
    // Deliberately not the standard phrase: clients must not depend on it.
    std::string reason = "Scripted";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};       // before anything is sent
    std::chrono::milliseconds body_delay{0};  // after the headers, before the body
    size_t filler_bytes = 0;                  // this many 'x' bytes after `body`, streamed
    std::string tail;                         // sent after the filler
    size_t missing_bytes = 0;                 // announced but never sent (the connection closes)
};

class HttpTestServer {
public:
    HttpTestServer();
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:{port}"

    // The answer for a path (any method, any query).  Unscripted paths get 404.
    void on(const std::string& path, ScriptedAnswer answer);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;

private:
    void accept_loop();
    void serve(int fd);
    // Sleeps up to `d`; false when the server is stopping.
    bool pause(std::chrono::milliseconds d);

    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, ScriptedAnswer> answers_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace vt_test
