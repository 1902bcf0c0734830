#include "shell/web_panel.h"

#include <sys/utsname.h>

#include "shell/page_scheme.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"
#include "shell/web_context.h"

namespace vantrel::shell {

namespace {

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

// Names this platform honestly, so the page never takes the macOS look.
std::string user_agent(const std::string& version) {
    struct utsname u {};
    std::string machine = ::uname(&u) == 0 ? u.machine : "x86_64";
    return "Mozilla/5.0 (X11; Linux " + machine + ") AppleWebKit/605.1.15 (KHTML, like Gecko) vantrel/" + version;
}

void run_in_shell_world(WebKitWebView* view, const char* script) {
    webkit_web_view_evaluate_javascript(view, script, -1, kShellWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

WebPanel::WebPanel(Shell& shell, const app::WindowConfig& config) : label_(config.label) {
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

    content_.reset(webkit_user_content_manager_new());
    BridgeWindow& served = *this;
    bridge_ = std::make_unique<Bridge>(shell, shell.context().capability, served, content_.get());
    g_autoptr(WebKitUserScript) focus_watch = webkit_user_script_new_for_world(
        kFocusWatchScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kShellWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), focus_watch);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                         content_.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_user_agent(settings, user_agent(shell.context().version).c_str());
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    test_hooks::web_view_created(view_);
    if (config.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(&WebPanel::on_load_changed), this);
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

WebPanel::~WebPanel() {
    g_signal_handlers_disconnect_by_data(view_, this);
    bridge_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebPanel::announce_focus() {
    if (!page_loaded_) {
        // The page's focus watch is not there yet: the page has the show
        // once it has loaded.
        announce_at_load_ = true;
        return;
    }
    run_in_shell_world(view_, "window.vtShown && vtShown()");
    start_focus_grace();
}

void WebPanel::start_focus_grace() {
    // The timer holds the view until it has run.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFocusGraceMs,
        [](gpointer view) -> gboolean {
            run_in_shell_world(WEBKIT_WEB_VIEW(view), "window.vtAnnounce && vtAnnounce()");
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view_), g_object_unref);
}

void WebPanel::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<WebPanel*>(self_ptr);
    if (event != WEBKIT_LOAD_FINISHED || self->page_loaded_) return;
    self->page_loaded_ = true;
    // A fresh page has seen no show yet: only the grace is left to give.
    if (self->announce_at_load_) self->start_focus_grace();
}

std::string WebPanel::page_uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void WebPanel::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void WebPanel::set_size(int width, int height) {
    gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
    gtk_window_resize(window_, width, height);
}

}  // namespace vantrel::shell
