#include "shell/panel.h"

#include <gdk/gdkx.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "autostart/autostart.h"
#include "shell/engine_calls.h"
#include "shell/page_scheme.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"

namespace vantrel::shell {

namespace {

// Returns whether this start is the first; writes the marker when it is.
bool first_run(const StartFacts& facts) {
    if (first_run_done(facts)) return false;
    if (!facts.paths.overridden && !running_dev_build()) {
        (void)app::autostart().enable();  // a start at login that cannot be set up is not reported
    }
    mark_first_run_done(facts);
    return true;
}

// The symbolic icon that hosts recolour to suit their bar; hosts that find
// none take the picture, whose light outline keeps it visible on dark bars
// as on light ones.
constexpr const char* kTrayIconName = "vantrel-tray-symbolic";

Result<std::string> tray_picture() {
    if (auto picture = test_hooks::tray_picture()) return std::move(*picture);
    return embedded_file("/icons/tray-outlined.png");
}

// Whether the X server now gives the keyboard focus to the window or to a
// window inside it.  A focus-out event can be stale: when the panel is
// hidden and shown again in quick succession, the focus-out of the hide may
// be read after the show has given the focus back.
bool has_input_focus(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return false;
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window ours = GDK_WINDOW_XID(gdk_window);
    // The focus may sit on another program's window that goes away meanwhile.
    gdk_x11_display_error_trap_push(display);
    Window focus = None;
    int revert_to = 0;
    XGetInputFocus(x, &focus, &revert_to);
    while (focus != None && focus != PointerRoot && focus != ours) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(x, focus, &root, &parent, &children, &count)) parent = None;
        if (children) XFree(children);
        focus = parent == root ? None : parent;
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return focus == ours;
}

// Physical pixels of the monitor the window is on.
struct MonitorBox {
    int x, y, width, height, scale;
};

std::optional<MonitorBox> window_monitor(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle g{};
    gdk_monitor_get_geometry(monitor, &g);
    int s = gdk_monitor_get_scale_factor(monitor);
    return MonitorBox{g.x * s, g.y * s, g.width * s, g.height * s, s};
}

// Moves the window so that its top-left corner is at (x, y) physical pixels.
void move_physical(GtkWindow* window, int x, int y, int scale) { gtk_window_move(window, x / scale, y / scale); }

bool place_under_tray(Shell& app, GtkWindow* window) {
    auto rect = app.positioner().tray_rect();
    auto monitor = window_monitor(window);
    if (!rect || !monitor) return false;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    width *= monitor->scale;
    height *= monitor->scale;
    int x = rect->x + rect->width / 2 - width / 2;
    int y = rect->y - height;
    // A bar at the top of the screen: the panel opens below the icon rather
    // than being cut off or covering the bar.
    if (y < 0) y = rect->y + rect->height;
    move_physical(window, x, y, monitor->scale);
    return true;
}

bool place_top_right(GtkWindow* window) {
    auto monitor = window_monitor(window);
    if (!monitor) return false;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    move_physical(window, monitor->x + monitor->width - width * monitor->scale, monitor->y, monitor->scale);
    return true;
}

}  // namespace

Result<void> setup_app(Shell& app) {
    // No Dock on Linux: the window stays out of the taskbar and the pager by
    // its own hints; GTK draws the translucent background of the window.

    VT_TRY_ASSIGN(auto picture, tray_picture());
    TrayConfig config{
        .id = "main",
        .picture_png = std::move(picture),
        .icon_name = kTrayIconName,
        .icon_theme_path = installed_icon_theme(kTrayIconName),
        .tooltip = "vantrel",
        .menu = {{"quit", "Zakończ vantrel", true}},
        .on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); },
        .on_icon = [&app](const TrayEvent& event) { handle_tray_icon_event(app, event); },
    };
    VT_TRY_ASSIGN(auto tray, build_tray(std::move(config)));
    // With nothing to show the icon, the panel is the way in.
    bool show = !tray->host_present();
    app.keep_tray(std::move(tray));

    if (auto facts = start_facts()) {
        bool first = first_run(*facts);
        show = show || first || !key_readable(*facts);
    }
    if (show) show_panel(app);

    try {
        std::thread([] { heal_client_configs_once(); }).detach();
    } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        std::abort();
    }
    return {};
}

bool on_panel_window_event(Shell& app, GtkWindow* window, WindowEvent event) {
    switch (event) {
    case WindowEvent::close_requested:
        gtk_widget_hide(GTK_WIDGET(window));
        return true;
    case WindowEvent::focus_lost:
        if (gtk_widget_get_visible(GTK_WIDGET(window)) && !has_input_focus(window)) {
            gtk_widget_hide(GTK_WIDGET(window));
            app.note_hidden_by_focus_loss();
        }
        return false;
    }
    return false;
}

void handle_tray_menu_event(Shell& app, const std::string& item_id) {
    if (item_id == "quit") app.exit(0);
}

void handle_tray_icon_event(Shell& app, const TrayEvent& event) {
    if (event.kind != TrayEvent::Kind::double_click) app.positioner().record(event.rect);
    if (event.kind == TrayEvent::Kind::click && event.button == TrayButton::left &&
        event.state == TrayButtonState::up) {
        toggle_panel(app);
    }
}

void on_second_instance(Shell& app, const std::vector<std::string>&, const std::string&) { show_panel(app); }

GtkWindow* panel_window(const Shell& app) { return app.web_view_window("main"); }

void show_panel(Shell& app) {
    GtkWindow* window = panel_window(app);
    if (!window) return;
    if (!place_under_tray(app, window)) place_top_right(window);
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    app.announce_shown();
}

void toggle_panel(Shell& app) {
    GtkWindow* window = panel_window(app);
    if (!window) return;
    if (gtk_widget_get_visible(GTK_WIDGET(window))) {
        gtk_widget_hide(GTK_WIDGET(window));
    } else if (!app.hidden_by_focus_loss_just_now()) {
        // The click on the icon took the focus from the panel and hid it:
        // it meant to close the panel, not to open it again.
        show_panel(app);
    }
}

}  // namespace vantrel::shell
