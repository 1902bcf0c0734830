#include "shell/page_scheme.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/test_hooks.h"
#include "shell/web_context.h"

namespace vantrel::shell {

namespace {

constexpr const char* kScheme = "vantrel";
constexpr const char* kHost = "app";
constexpr const char* kResourceRoot = "/vantrel/ui";

// An embedded file, decompressed; nullptr with `error` set when there is none.
GBytes* lookup_file(const std::string& key, GError** error) {
    // Keys begin with "/": "/index.html" becomes "/vantrel/ui/index.html".
    std::string path = kResourceRoot + key;
    if (GResource* files = test_hooks::page_files()) {
        return g_resource_lookup_data(files, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error);
    }
    return g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error);
}

// Chosen by extension alone: "/app.js" gives text/javascript, "/font.woff2" falls through to
// application/octet-stream.
std::string content_type(const std::string& key) {
    auto ends = [&](const char* suffix) { return key.ends_with(suffix); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

struct SchemeData {
    std::string policy;
    std::vector<std::string> keys;  // the files that may be served
};

// The key of a request's URI: its path on our host ("/" is the index page);
// "" for another host or a URI that does not parse.
std::string request_key(WebKitURISchemeRequest* request) {
    g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    std::string key = uri && g_strcmp0(g_uri_get_host(uri), kHost) == 0 ? g_uri_get_path(uri) : "";
    if (key == "/" || key.empty()) key = "/index.html";
    return key;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const SchemeData*>(data);
    std::string key = request_key(request);
    // An unlisted key and a listed key the resources lack both end in the same not-found error
    // naming the key.
    bool listed = std::find(scheme->keys.begin(), scheme->keys.end(), key) != scheme->keys.end();
    g_autoptr(GBytes) bytes = listed ? lookup_file(key, nullptr) : nullptr;
    if (!bytes) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", key.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type(key).c_str());
    // The response takes the headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", scheme->policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

std::string app_page_uri(const std::string& file) { return std::string(kScheme) + "://" + kHost + "/" + file; }

Result<std::string> embedded_file(const std::string& key) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GBytes) bytes = lookup_file(key, &error);
    if (!bytes) return Error("cannot read the built-in file " + key + ": " + error->message);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Copies the bytes with their size, so embedded NUL bytes are kept.
    return std::string(data, size);
}

void register_app_scheme(const app::AppContext& context) {
    WebKitWebContext* web = web_context();
    // From here WebKit owns the data; the lambda passed with it deletes it.
    auto* data = new SchemeData{app::served_content_security_policy(context), context.assets.keys};
    webkit_web_context_register_uri_scheme(web, kScheme, &serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    // The scheme is marked secure and CORS-enabled in the shared context's security manager.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace vantrel::shell
