/*
 * Fetches a URL into memory with libcurl under time, stall, redirect and size limits.
 * check_update_url vets the scheme first. fetch then configures one easy handle whose write
 * callback, on_body, fills a Sink that enforces max_bytes and drops the bodies of answers that are
 * not 2xx. After the transfer, fetch turns the Sink's flag and curl's result code into a status
 * with a body, a status alone, or an error text.
 */
#include "update/download.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace vantrel::app {

namespace {

constexpr long kMaxRedirects = 5;
// A transfer that moves less than a byte a second for this long has stalled.
constexpr long kStallSeconds = 60;
constexpr std::chrono::milliseconds kConnectTimeout{30'000};

struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// State shared between fetch and on_body through CURLOPT_WRITEDATA. The handle lets the callback
// read the response code in the middle of a transfer.
struct Sink {
    CURL* handle = nullptr;
    size_t max_bytes = 0;
    bool over_limit = false;
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    // Redirect and error bodies are consumed but not stored, so they never count toward the limit.
    if (!is_success(status)) return n;  // only the status of an error answer matters
    // Returning 0 makes curl abort with a write error, and over_limit lets fetch tell that abort
    // apart. For example, with a 1,048,576 limit, 1,048,000 bytes stored and a 1,000-byte chunk,
    // the total of 1,049,000 is too much and the transfer stops.
    if (sink->body.size() + n > sink->max_bytes) {
        sink->over_limit = true;
        return 0;
    }
    if (sink->body.empty()) {
        // Room for the whole announced body at once: grown step by step, a
        // large download would need up to three times its size while its
        // buffer moves.
        curl_off_t announced = -1;
        curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // An announced size above the limit is not reserved, since that body would be refused
        // anyway.
        if (announced > 0 && static_cast<uint64_t>(announced) <= sink->max_bytes)
            sink->body.reserve(static_cast<size_t>(announced));
    }
    sink->body.append(data, n);
    return n;
}

std::string url_part(CURLU* u, CURLUPart part) {
    char* text = nullptr;
    // Any failure gives "", which matches neither scheme and so is refused.
    if (curl_url_get(u, part, &text, 0) != CURLUE_OK || !text) return "";
    std::string out(text);
    curl_free(text);
    return out;
}

std::string too_large(size_t max_bytes) { return "the answer is larger than the limit of " + std::to_string(max_bytes) + " bytes"; }

}  // namespace

Result<void> check_update_url(const std::string& url, bool allow_loopback_http) {
    std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
    if (!u) return Error("cannot create an HTTP client");
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return Error("not an https URL: " + url);
    std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
    if (scheme == "https") return ok();
    if (scheme == "http" && allow_loopback_http && url_part(u.get(), CURLUPART_HOST) == "127.0.0.1") return ok();
    return Error("not an https URL: " + url);
}

Result<Fetched> fetch(const std::string& url, const FetchLimits& limits) {
    static std::once_flag once;
    // Initialises libcurl once per process, before any easy handle exists; call_once keeps
    // concurrent first calls from racing.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    VT_TRY(check_update_url(url, limits.allow_loopback_http));
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return Error("cannot create an HTTP client");
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink;
    sink.handle = h;
    sink.max_bytes = limits.max_bytes;
    const char* protocols = limits.allow_loopback_http ? "http,https" : "https";

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The redirect protocols get the same restriction, so a redirect cannot move an https fetch to
    // plain http.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps curl from using signals for its timeouts, which would disturb other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(limits.timeout, kConnectTimeout).count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    // This rejects an announced oversize body before it arrives; curl then reports
    // CURLE_FILESIZE_EXCEEDED, which is handled like over_limit.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);

    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
        // An error answer's size is of no interest: its status is.
        if (status != 0 && !is_success(status)) return Fetched{static_cast<int>(status), {}};
        return Error(too_large(limits.max_bytes));
    }
    if (rc != CURLE_OK) {
        std::string text(errbuf);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty()) text = curl_easy_strerror(rc);
        return Error(std::move(text));
    }
    Fetched out;
    out.status = static_cast<int>(status);
    // An answer outside 200 to 299 comes back as its status with an empty body; callers decide
    // from the status.
    if (is_success(status)) out.body = std::move(sink.body);
    return out;
}

}  // namespace vantrel::app
