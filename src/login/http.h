// A small blocking HTTP client over libcurl: one new handle per request, the
// system's certificate store, no redirects followed, every status handed back
// as an answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantrel::http {

// The most of an answer's body that is ever held in memory.
inline constexpr size_t kBodyLimit = 10 * 1024 * 1024;

struct Header {
    std::string name;
    std::string value;
};

enum class BodyRead {
    Always,       // read the body of every answer
    OnlySuccess,  // read it only for a status from 200 to 299
    Never,        // stop once the status line and headers are in
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<Header> headers;  // sent in this order, after the client's own
    std::optional<std::string> body;  // POST only
    std::chrono::milliseconds timeout{30'000};  // for the whole exchange
    BodyRead body_read = BodyRead::Always;
    size_t body_limit = kBodyLimit;
};

struct Response {
    int status = 0;
    // The whole body, when it was read without a failure, within the time
    // limit and within the size limit; nullopt otherwise (or when not read).
    std::optional<std::string> body;
};

// Sends the request.  The error is the client's description of why no answer
// came (no connection, name resolution, TLS, the time limit, a malformed URL);
// it has no context.  A failure after the status line and headers arrived is
// not an error: the answer comes back without a body.
Result<Response> send(const Request& request);

// The standard reason phrase of a status code, or "" when it has none.
std::string_view reason_phrase(int status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(int status);

}  // namespace vantrel::http
