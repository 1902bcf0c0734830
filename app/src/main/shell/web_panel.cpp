#include "shell/web_panel.h"

#include <sys/utsname.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands/dispatch.h"
#include "config/panel_capability.h"
#include "json/json.h"
#include "shell/shell.h"

namespace vantrel::shell {

namespace {

constexpr const char* kScheme = "vantrel";
constexpr const char* kHost = "app";
constexpr const char* kResourceRoot = "/vantrel/ui";
constexpr const char* kHandlerName = "vantrel";

// The page's door to the native side.  It runs before the page's own script
// and only passes plain data; the native side checks every message.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.vantrel;
  const send = (message) => channel.postMessage(message).then((answer) =>
    answer && answer.ok === true ? answer.value
      : Promise.reject(answer && typeof answer.error === 'string' ? answer.error : 'the shell gave no answer'));
  class LogicalSize {
    constructor(width, height) { this.width = width; this.height = height; }
  }
  const currentWindow = Object.freeze({
    setSize: (size) => send({ op: 'window:set_size', width: size ? size.width : undefined,
                              height: size ? size.height : undefined }),
    hide: () => send({ op: 'window:hide' }),
  });
  Object.defineProperty(window, 'vantrel', {
    value: Object.freeze({
      invoke: (name, args) => send({ op: 'invoke', name, args: args === undefined ? {} : args }),
      currentWindow: () => currentWindow,
      LogicalSize,
    }),
    enumerable: true,
  });
})();)JS";

// The page hears of every show exactly once, as its window's DOM focus
// event.  WebKit fires that event only when the focus really moves to the
// window (not when a window manager keeps it elsewhere, nor when the page
// had it when the window was hidden), and at times twice for one show.  A
// script of the shell's own, in a world the page cannot see, passes the
// first real focus event after each show, holds back repeats, and fires one
// itself when none came.
constexpr const char* kShellWorld = "vantrel-shell";
constexpr const char* kFocusWatchScript = R"JS((() => {
  let delivered = false;
  window.addEventListener('focus', (e) => {
    if (!e.isTrusted || e.target !== window) return;
    if (delivered) e.stopImmediatePropagation();
    delivered = true;
  }, true);
  window.vtShown = () => { delivered = false; };
  window.vtAnnounce = () => {
    if (!delivered) { delivered = true; window.dispatchEvent(new FocusEvent('focus')); }
  };
})();)JS";
constexpr guint kFocusGraceMs = 250;

// The largest size the page may ask for, in logical pixels.
constexpr double kMaxSide = 4096;

// An embedded file, decompressed; nullptr with `error` set when there is none.
GBytes* lookup_file(const std::string& key, GError** error) {
#ifdef VANTREL_SHELL_TEST_BUILD
    // Only the shell built for the tests reads this: the bridge's tests
    // serve a page of their own, a bundle in the layout of the built-in one.
    static GResource* test_page = [] {
        const char* path = std::getenv("VANTREL_TEST_PAGE");
        return path ? g_resource_load(path, nullptr) : nullptr;
    }();
    if (test_page) return g_resource_lookup_data(test_page, (kResourceRoot + key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error);
#endif
    return g_resources_lookup_data((kResourceRoot + key).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error);
}

#ifdef VANTREL_SHELL_TEST_BUILD
// Only the shell built for the tests has this: the end-to-end test drives
// the real page by script.  It writes the steps 1.js, 2.js, … one after
// another into the folder VANTREL_TEST_STEPS names (each the body of an
// async function, run in the page's own world); each step's outcome goes to
// standard output as "vantrel-test-step N ok JSON" or "… N error TEXT".
struct StepRunner {
    WebKitWebView* view;
    std::string dir;
    int next = 1;
    bool running = false;
};

void print_step(int n, const std::string& outcome) {
    std::printf("vantrel-test-step %d %s\n", n, outcome.c_str());
    std::fflush(stdout);
}

void on_step_done(GObject* view, GAsyncResult* result, gpointer runner_ptr) {
    auto* runner = static_cast<StepRunner*>(runner_ptr);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (value) {
        gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        print_step(runner->next, std::string("ok ") + (text ? text : "null"));
        g_free(text);
        g_object_unref(value);
    } else {
        print_step(runner->next, std::string("error ") + (error ? error->message : "no outcome"));
        g_clear_error(&error);
    }
    ++runner->next;
    runner->running = false;
}

gboolean poll_steps(gpointer runner_ptr) {
    auto* runner = static_cast<StepRunner*>(runner_ptr);
    if (runner->running) return G_SOURCE_CONTINUE;
    std::string path = runner->dir + "/" + std::to_string(runner->next) + ".js";
    gchar* body = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &body, &length, nullptr)) return G_SOURCE_CONTINUE;
    runner->running = true;
    webkit_web_view_call_async_javascript_function(runner->view, body, static_cast<gssize>(length), nullptr, nullptr,
                                                   nullptr, nullptr, &on_step_done, runner);
    g_free(body);
    return G_SOURCE_CONTINUE;
}

void start_test_steps(WebKitWebView* view) {
    const char* dir = std::getenv("VANTREL_TEST_STEPS");
    if (!dir || !*dir) return;
    // Lives as long as the process: the view does too.
    auto* runner = new StepRunner{view, dir};
    g_timeout_add(100, &poll_steps, runner);
}
#endif

std::string content_type(const std::string& key) {
    auto ends = [&](const char* suffix) { return key.ends_with(suffix); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

// Names this platform honestly, so the page never takes the macOS look.
std::string user_agent(const std::string& version) {
    struct utsname u {};
    std::string machine = ::uname(&u) == 0 ? u.machine : "x86_64";
    return "Mozilla/5.0 (X11; Linux " + machine + ") AppleWebKit/605.1.15 (KHTML, like Gecko) vantrel/" + version;
}

struct SchemeData {
    std::string policy;
    std::vector<std::string> keys;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto* scheme = static_cast<const SchemeData*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    std::string key = uri && g_strcmp0(g_uri_get_host(uri), kHost) == 0 ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    if (key == "/" || key.empty()) key = "/index.html";
    bool listed = false;
    for (const auto& k : scheme->keys) listed = listed || k == key;
    GBytes* bytes = listed ? lookup_file(key, nullptr) : nullptr;
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such file: %s", key.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, content_type(key).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", scheme->policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Answers one message of the page exactly once, on the main thread.
class PageReply {
public:
    PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PageReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    void value(const std::string& json_text) { send("{\"ok\":true,\"value\":" + json_text + "}"); }
    void error(const std::string& text) {
        send("{\"ok\":false,\"error\":" + json::quoted(text) + "}");
    }

private:
    void send(const std::string& json_text) {
        if (done_) return;
        done_ = true;
        JSCValue* answer = jsc_value_new_from_json(context_, json_text.c_str());
        webkit_script_message_reply_return_value(reply_, answer);
        g_object_unref(answer);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    bool done_ = false;
};

}  // namespace

std::string app_page_uri(const std::string& file) { return std::string(kScheme) + "://" + kHost + "/" + file; }

Result<std::string> embedded_file(const std::string& key) {
    GError* error = nullptr;
    GBytes* bytes = lookup_file(key, &error);
    if (!bytes) {
        std::string cause = error->message;
        g_error_free(error);
        return Error("cannot read the built-in file " + key + ": " + cause);
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data, size);
    g_bytes_unref(bytes);
    return out;
}

void register_app_scheme(const app::AppContext& context) {
    WebKitWebContext* web = webkit_web_context_get_default();
    auto* data = new SchemeData{app::served_content_security_policy(context), context.assets.keys};
    webkit_web_context_register_uri_scheme(web, kScheme, &serve, data,
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

WebPanel::WebPanel(Shell& shell, const app::WindowConfig& config) : shell_(shell), label_(config.label) {
    window_ = GTK_WINDOW(gtk_application_window_new(shell.application()));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_widget_set_size_request(GTK_WIDGET(window_), static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
    gtk_window_set_accept_focus(window_, config.focus);
    gtk_window_set_deletable(window_, config.closable);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }

    content_ = webkit_user_content_manager_new();
    webkit_user_content_manager_add_script(
        content_, webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(
        content_, webkit_user_script_new_for_world(kFocusWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kShellWorld, nullptr,
                                                   nullptr));
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr);
    g_signal_connect(content_, "script-message-with-reply-received::vantrel", G_CALLBACK(&WebPanel::on_message),
                     this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_user_agent(settings, user_agent(shell.context().version).c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef VANTREL_SHELL_TEST_BUILD
    // The bridge's test page reports what it saw on the console.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    start_test_steps(view_);
#endif
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    // Realised now, so that its monitor is known before the first show.
    gtk_widget_realize(GTK_WIDGET(window_));
    // Window managers offer no maximize or minimize for it.
    GdkWMFunction functions = GDK_FUNC_MOVE;
    if (config.resizable) functions = GdkWMFunction(functions | GDK_FUNC_RESIZE);
    if (config.closable) functions = GdkWMFunction(functions | GDK_FUNC_CLOSE);
    if (config.maximizable) functions = GdkWMFunction(functions | GDK_FUNC_MAXIMIZE);
    if (config.minimizable) functions = GdkWMFunction(functions | GDK_FUNC_MINIMIZE);
    gdk_window_set_functions(gtk_widget_get_window(GTK_WIDGET(window_)), functions);
    webkit_web_view_load_uri(view_, app_page_uri(config.page).c_str());
}

WebPanel::~WebPanel() { g_object_unref(content_); }

void WebPanel::announce_focus() {
    webkit_web_view_evaluate_javascript(view_, "window.vtShown && vtShown()", -1, kShellWorld, nullptr, nullptr, nullptr, nullptr);
    g_object_ref(view_);
    g_timeout_add(kFocusGraceMs, [](gpointer view) -> gboolean {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "window.vtAnnounce && vtAnnounce()", -1, kShellWorld, nullptr, nullptr,
                                            nullptr, nullptr);
        g_object_unref(view);
        return G_SOURCE_REMOVE;
    }, view_);
}

gboolean WebPanel::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
    static_cast<WebPanel*>(self)->handle_message(value, reply);
    return TRUE;
}

void WebPanel::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
    auto answer = std::make_shared<PageReply>(reply, jsc_value_get_context(value));

    // The message is read as data (its JSON form), never run.
    char* text = jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr;
    auto parsed = text ? json::parse(text) : Result<json::Value>(Error("not an object"));
    g_free(text);
    const json::Object* message = parsed.ok() ? parsed->if_object() : nullptr;
    const json::Value* op_value = message ? message->find("op") : nullptr;
    const std::string* op = op_value ? op_value->if_string() : nullptr;
    if (!op) {
        answer->error("malformed message from the page: expected an object with a text member \"op\"");
        return;
    }
    const char* uri = webkit_web_view_get_uri(view_);
    auto allowed = app::check_page_call(shell_.context().capability, label_, uri ? uri : "", *op);
    if (!allowed.ok()) {
        answer->error(allowed.error().message());
        return;
    }

    if (*op == app::kOpInvoke) {
        const json::Value* name = message->find("name");
        if (!name || !name->is_string()) {
            answer->error("malformed command call: the command name must be a text");
            return;
        }
        const json::Value* args = message->find("args");
        json::Value arguments = json::Object{};
        if (args && !args->is_null()) {
            if (!args->is_object()) {
                answer->error("arguments of " + name->as_string() + " must be an object");
                return;
            }
            arguments = *args;
        }
        app::CommandCall call{name->as_string(), std::move(arguments), [answer](app::Reply r) {
                                  if (r.ok) {
                                      answer->value(r.text);
                                  } else {
                                      answer->error(r.text);
                                  }
                              }};
        if (!app::dispatch_command(std::move(call), shell_)) answer->error(app::unknown_command_text(name->as_string()));
        return;
    }
    if (*op == app::kOpWindowHide) {
        gtk_widget_hide(GTK_WIDGET(window_));
        answer->value("null");
        return;
    }
    if (*op == app::kOpWindowSetSize) {
        const json::Value* w = message->find("width");
        const json::Value* h = message->find("height");
        bool valid = w && h && w->is_number() && h->is_number();
        double width = valid ? w->as_double() : 0;
        double height = valid ? h->as_double() : 0;
        if (!valid || !(width >= 1 && width <= kMaxSide) || !(height >= 1 && height <= kMaxSide)) {
            answer->error("setSize needs a LogicalSize with a width and a height from 1 to 4096");
            return;
        }
        int iw = static_cast<int>(std::lround(width));
        int ih = static_cast<int>(std::lround(height));
        gtk_widget_set_size_request(GTK_WIDGET(window_), iw, ih);
        gtk_window_resize(window_, iw, ih);
        answer->value("null");
        return;
    }
    answer->error("unknown operation " + *op);
}

namespace {

void apply_color_scheme(GVariant* value) {
    // color-scheme: 0 no preference, 1 prefer dark, 2 prefer light; older
    // portals wrap it in one more variant.
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(v) == 1,
                     nullptr);
    }
    g_variant_unref(v);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
        apply_color_scheme(value);
    }
    g_variant_unref(value);
}

void on_color_scheme_read(GObject* bus, GAsyncResult* result, gpointer) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;  // no portal: GTK's own settings stand
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply_color_scheme(value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

}  // namespace

void follow_desktop_color_scheme() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
    constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    constexpr const char* kSettings = "org.freedesktop.portal.Settings";
    g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, nullptr, nullptr);
    g_dbus_connection_call(bus, kPortal, kPath, kSettings, "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &on_color_scheme_read, nullptr);
    g_object_unref(bus);
}

}  // namespace vantrel::shell
