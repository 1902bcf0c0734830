#include "shell/web_panel.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Resolves once the page has drawn a frame at the window's size (`width`
// and `height`): the view reaches the page's process some frames after
// the window took it (a size it never takes is given up after 120 frames).
// Of two frame callbacks the first runs before a frame, the second once it
// has been drawn.
constexpr const char* kFrameDrawnScript = R"JS(
const frame = () => new Promise((drawn) => requestAnimationFrame(drawn));
for (let i = 0; i < 120 && (innerWidth !== width || innerHeight !== height); ++i) await frame();
await frame();
await frame();
)JS";
// A page that draws nothing (a broken one) is still shown, this long after
// both the show and its load.
constexpr guint kRevealBoundMs = 3000;
// Left of and above every monitor, where no one sees a window, in logical
// pixels (X keeps positions in 16 bits).
constexpr int kOffScreen = -10000;

// Names this platform honestly, so the page never takes the macOS look.
std::string user_agent(const std::string& version) {
    struct utsname u {};
    std::string machine = ::uname(&u) == 0 ? u.machine : "x86_64";
    return "Mozilla/5.0 (X11; Linux " + machine + ") AppleWebKit/605.1.15 (KHTML, like Gecko) vantrel/" + version;
}

// A web view that asks its window for no size of its own.  WebKitWebView's
// natural size is its page's, which at the window's first show made the
// window that tall instead of the size the page asked for; the page sets
// the window's size itself.
void no_natural_size(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }

GType panel_view_type() {
    static const GType type = g_type_register_static_simple(
        WEBKIT_TYPE_WEB_VIEW, "VantrelPanelView", sizeof(WebKitWebViewClass),
        [](gpointer klass, gpointer) {
            GTK_WIDGET_CLASS(klass)->get_preferred_width = no_natural_size;
            GTK_WIDGET_CLASS(klass)->get_preferred_height = no_natural_size;
        },
        sizeof(WebKitWebView), nullptr, GTypeFlags(0));
    return type;
}

// Whether the view has the size asked for and its drawing covers it: its
// first and last rows hold paint.  Until the page's process has drawn at
// the view's size, WebKit draws its former frame, which leaves the rows at
// one edge empty; the page paints its background over the whole window.
bool drawn_at_size(GtkWidget* view, int width, int height) {
    if (gtk_widget_get_allocated_width(view) != width || gtk_widget_get_allocated_height(view) != height) {
        return false;
    }
    Owned<cairo_surface_t, cairo_surface_destroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    {
        Owned<cairo_t, cairo_destroy> cr(cairo_create(surface.get()));
        gtk_widget_draw(view, cr.get());
    }
    cairo_surface_flush(surface.get());
    const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (!pixels) return false;
    auto painted = [&](int y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
        return std::any_of(row, row + width, [](uint32_t argb) { return (argb >> 24) != 0; });
    };
    return painted(0) && painted(height - 1);
}

void run_in_shell_world(WebKitWebView* view, const char* script) {
    webkit_web_view_evaluate_javascript(view, script, -1, kShellWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

WebPanel::WebPanel(Shell& shell, const app::WindowConfig& config)
    : label_(config.label),
      width_(static_cast<int>(config.width)),
      height_(static_cast<int>(config.height)),
      frame_wait_(g_cancellable_new()) {
    window_ = GTK_WINDOW(gtk_application_window_new(shell.application()));
    gtk_window_set_title(window_, config.title.c_str());
    // The size request alone sets the size: GTK keeps a window that is not
    // resizable at least as large as a default size, which would outlast
    // every smaller size the page asks for.
    gtk_widget_set_size_request(GTK_WIDGET(window_), width_, height_);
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

    view_ = WEBKIT_WEB_VIEW(g_object_new(panel_view_type(), "web-context", web_context(), "user-content-manager",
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
    g_signal_connect(window_, "hide", G_CALLBACK(&WebPanel::on_hidden), this);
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
    g_cancellable_cancel(frame_wait_.get());
    stop_reveal_bound();
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    bridge_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void WebPanel::show(Placement placement) {
    placement_ = std::move(placement);
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) {
        if (!revealing_) place();
        return;
    }
    revealing_ = true;
    move_to(kOffScreen, kOffScreen);
    gtk_widget_show(GTK_WIDGET(window_));
    // Before its first size the page has not drawn its view yet.
    if (view_drawn_) draw_then_reveal();
    if (page_loaded_) start_reveal_bound();
}

void WebPanel::draw_then_reveal() {
    ++frame_serial_;  // a frame awaited before is not the one to show
    struct Wait {
        WebPanel* panel;
        unsigned serial;
    };
    GVariantDict size;
    g_variant_dict_init(&size, nullptr);
    g_variant_dict_insert(&size, "width", "i", width_);
    g_variant_dict_insert(&size, "height", "i", height_);
    webkit_web_view_call_async_javascript_function(
        view_, kFrameDrawnScript, -1, g_variant_dict_end(&size), kShellWorld, nullptr, frame_wait_.get(),
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Wait> wait(static_cast<Wait*>(data));
            g_autoptr(GError) error = nullptr;
            g_autoptr(JSCValue) value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // Cancelled: the panel is gone.
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
            WebPanel* panel = wait->panel;
            if (!panel->revealing_ || wait->serial != panel->frame_serial_) return;
            if (drawn_at_size(GTK_WIDGET(view), panel->width_, panel->height_)) {
                panel->reveal_after_paint();
            } else {
                panel->draw_then_reveal();  // a frame more
            }
        },
        new Wait{this, frame_serial_});
}

void WebPanel::reveal_after_paint() {
    // The view has the frame; the window shows it once GTK has painted it
    // there, which a frame clock tick after the next paint tells.
    struct Ticks {
        WebPanel* panel;
        unsigned serial;
        int seen;
    };
    gtk_widget_queue_draw(GTK_WIDGET(view_));
    gtk_widget_add_tick_callback(
        GTK_WIDGET(window_),
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            auto* ticks = static_cast<Ticks*>(data);
            WebPanel* panel = ticks->panel;
            if (!panel->revealing_ || ticks->serial != panel->frame_serial_) return G_SOURCE_REMOVE;
            if (++ticks->seen < 2) return G_SOURCE_CONTINUE;
            panel->reveal();
            return G_SOURCE_REMOVE;
        },
        new Ticks{this, frame_serial_, 0}, [](gpointer data) { delete static_cast<Ticks*>(data); });
}

void WebPanel::start_reveal_bound() {
    stop_reveal_bound();
    reveal_bound_ = g_timeout_add(
        kRevealBoundMs,
        [](gpointer self) -> gboolean {
            auto* panel = static_cast<WebPanel*>(self);
            panel->reveal_bound_ = 0;
            panel->reveal();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WebPanel::stop_reveal_bound() {
    if (reveal_bound_) g_source_remove(reveal_bound_);
    reveal_bound_ = 0;
}

void WebPanel::reveal() {
    stop_reveal_bound();
    if (!revealing_) return;
    revealing_ = false;
    place();
}

void WebPanel::place() {
    if (!placement_) return;
    GdkPoint at = placement_(width_, height_);
    move_to(at.x, at.y);
}

void WebPanel::move_to(int x, int y) {
    gtk_window_move(window_, x, y);
    // GTK keeps a hidden window that was shown before where it was, and
    // takes a move back there for no move at all; the X window is moved
    // as well.
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_move(window, x, y);
}

void WebPanel::on_hidden(GtkWidget*, gpointer self_ptr) {
    auto* self = static_cast<WebPanel*>(self_ptr);
    self->revealing_ = false;
    ++self->frame_serial_;
    self->stop_reveal_bound();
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
    if (self->revealing_) self->start_reveal_bound();
    // A fresh page has seen no show yet: only the grace is left to give.
    if (self->announce_at_load_) self->start_focus_grace();
}

std::string WebPanel::page_uri() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void WebPanel::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void WebPanel::set_size(int width, int height) {
    const bool changed = width != width_ || height != height_;
    width_ = width;
    height_ = height;
    gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
    gtk_window_resize(window_, width, height);
    if (revealing_) {
        // Shown once drawn at this size: the first view, or a new size.
        if (!view_drawn_ || changed) {
            view_drawn_ = true;
            draw_then_reveal();
        }
        return;
    }
    view_drawn_ = true;
    // A shown panel keeps to its place at its new size: above a bar at the
    // bottom, its lower edge stays where it was.
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) place();
}

}  // namespace vantrel::shell
