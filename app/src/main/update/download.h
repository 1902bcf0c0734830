// Fetching the manifest and the package over HTTPS with libcurl: a few
// redirects at most, a time limit, a size limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "util/result.h"

namespace vantrel::app {

struct FetchLimits {
    std::chrono::milliseconds timeout{30'000};  // the whole exchange
    size_t max_bytes = 1024 * 1024;             // the body
    bool allow_loopback_http = false;           // http://127.0.0.1 (tests)
};

struct Fetched {
    int status = 0;    // of the last answer, after redirects
    std::string body;  // only for a status from 200 to 299
};

// Refuses anything but an https URL (and http to 127.0.0.1 when allowed):
// "not an https URL: {url}".
Result<void> check_update_url(const std::string& url, bool allow_loopback_http);

// GETs `url`.  Errors (leaf texts): the client's reason why no whole answer
// came (no connection, TLS, the time limit, too many redirects, a
// truncated body), or "the answer is larger than the limit of {n} bytes".
Result<Fetched> fetch(const std::string& url, const FetchLimits& limits);

}  // namespace vantrel::app
