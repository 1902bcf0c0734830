/*
 * Performs one HTTP exchange with libcurl's easy interface and returns the status and, when
 * wanted, the body. send checks the URL and header values, builds the header list and handle, and
 * lets on_header and on_body fill an Exchange that both callbacks reach through their user
 * pointer. The callbacks follow the latest status line, notice when a final answer's headers end,
 * and stop the transfer early when the request's BodyRead mode does not want this body or the body
 * would pass body_limit. A status is returned whenever final headers arrived, even if the transfer
 * failed afterwards.
 */
#include "login/http.h"

#include <curl/curl.h>
#include <mutex>

namespace vantrel::http {

namespace {

// curl_global_init must run once per process before handles are used; call_once keeps concurrent
// first calls from running it twice.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
    CURL* h = curl_easy_init();
    ~CurlHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

struct CurlUrl {
    CURLU* u = curl_url();
    ~CurlUrl() {
        if (u) curl_url_cleanup(u);
    }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    // On failure the old list is kept, so the destructor still frees every line appended so far.
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

// What the callbacks learn while the exchange runs.
struct Exchange {
    const Request* request = nullptr;
    int status = 0;
    bool final_headers = false;  // the headers of a final (non-1xx) answer are complete
    bool body_skipped = false;   // the body was deliberately left unread
    bool over_limit = false;
    std::string body;
};

bool is_success(int status) { return status >= 200 && status <= 299; }

// Before a status is known it is 0, so OnlySuccess wants nothing until a 2xx status line has been
// read.
bool wants_body(const Exchange& ex) {
    BodyRead mode = ex.request->body_read;
    return mode == BodyRead::Always || (mode == BodyRead::OnlySuccess && is_success(ex.status));
}

// libcurl calls this once per header line, status lines included; it must return n to go on.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        // A new status line (after a 1xx answer, or the first one).
        ex->final_headers = false;
        ex->status = 0;
        // Reads three digits after the first space: "HTTP/1.1 204 No Content" gives 204 and
        // "HTTP/2 200" gives 200. With fewer than three digits the status stays 0.
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0, digits = 0;
            for (size_t i = sp + 1; i < line.size() && digits < 3 && line[i] >= '0' && line[i] <= '9'; ++i, ++digits)
                code = code * 10 + (line[i] - '0');
            if (digits == 3) ex->status = code;
        }
    } else if (line == "\r\n" || line == "\n") {
        // 101 is final too: what follows it is no longer HTTP.  Other 1xx
        // answers are interim, and the real answer comes after them.
        if (ex->status >= 200 || ex->status == 101 || (ex->status > 0 && ex->status < 100)) {
            ex->final_headers = true;
            if (!wants_body(*ex)) {
                ex->body_skipped = true;
                // Returning less than n makes libcurl abort with an error, but send still reports
                // the status because final_headers is set.
                return 0;  // the answer is complete for us: end the transfer now
            }
        }
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    // An empty chunk returns 0 at once, before the body mode is checked.
    if (n == 0) return 0;
    if (!wants_body(*ex)) {
        ex->body_skipped = true;
        return 0;  // ends the transfer
    }
    // For example, with 900 bytes held, a limit of 1000 and a chunk of 200, 1100 passes the limit,
    // so the transfer stops and the response carries no body.
    if (ex->body.size() + n > ex->request->body_limit) {
        ex->over_limit = true;
        return 0;
    }
    ex->body.append(data, n);
    return n;
}

// Header values come partly from outside (the environment, the key store):
// a line break or other control character inside one would let it smuggle
// further header lines into the request, so such a value is refused.
bool valid_header_value(std::string_view value) {
    // Tab is allowed; every other byte below 0x20 and DEL are refused, while bytes from 0x80 up
    // pass unchanged.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

// libcurl may leave the buffer empty; its generic text for the code is used then, and trailing
// line breaks are removed.
std::string client_error(const char* errbuf, CURLcode rc) {
    std::string text(errbuf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) text = curl_easy_strerror(rc);
    return text;
}

}  // namespace

Result<Response> send(const Request& request) {
    global_init_once();

    CurlUrl url;
    // The URL is parsed separately first, so a malformed one is reported before any handle is
    // created.
    if (!url.u) return Error("cannot create an HTTP client");
    if (CURLUcode uc = curl_url_set(url.u, CURLUPART_URL, request.url.c_str(), 0); uc != CURLUE_OK)
        return Error(std::string("invalid URL: ") + curl_url_strerror(uc));

    HeaderList headers;
    for (const auto& h : request.headers) {
        // Only values are checked; header names are sent as given.
        if (!valid_header_value(h.value)) return Error("invalid value for the HTTP header " + h.name);
        // "Name;" is curl's way of sending a header with an empty value.
        if (!headers.append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
            return Error("cannot create an HTTP client");
    }
    // No "Expect: 100-continue" round trip for a body.
    if (!headers.append("Expect:")) return Error("cannot create an HTTP client");

    CurlHandle curl;
    if (!curl.h) return Error("cannot create an HTTP client");
    CURL* h = curl.h;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Exchange ex;
    ex.request = &request;

    curl_easy_setopt(h, CURLOPT_CURLU, url.u);
    // Only http and https may be used, whatever scheme the URL names.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which a process with several threads needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // The limit covers the whole transfer, connecting included.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Redirects are not followed, so a 3xx status is returned as it came.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A proxy's answer to CONNECT is not the server's answer: its status line
    // must not be taken for one when the tunnel then fails.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    if (request.method == "POST") {
        // A POST without a body sends an empty body of length 0.
        static const std::string kNoBody;
        const std::string& body = request.body ? *request.body : kNoBody;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(h);

    // Final headers count as an answer even when the callbacks ended the transfer and rc is an
    // error.
    if (ex.final_headers || rc == CURLE_OK) {
        Response response;
        response.status = ex.status;
        // When no status line was parsed, libcurl's own record of the response code is used
        // instead.
        if (response.status == 0) {
            long code = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
            response.status = static_cast<int>(code);
        }
        // The body is given only for a transfer that completed and was neither skipped nor over
        // the limit; otherwise it stays empty.
        if (rc == CURLE_OK && !ex.body_skipped && !ex.over_limit) response.body = std::move(ex.body);
        return response;
    }
    return Error(client_error(errbuf, rc));
}

// Gives an empty view for any code not listed.
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// For example, 404 gives "404 Not Found" and 599 gives "599 <unknown status code>".
std::string status_text(int status) {
    std::string_view phrase = reason_phrase(status);
    return std::to_string(status) + " " + std::string(phrase.empty() ? "<unknown status code>" : phrase);
}

}  // namespace vantrel::http
