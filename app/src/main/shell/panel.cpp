#include "shell/panel.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "autostart/autostart.h"
#include "shell/engine_calls.h"
#include "shell/page_scheme.h"
#include "shell/shell.h"
#include "shell/test_hooks.h"
#include "shell/web_panel.h"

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

// The work area of a monitor: the monitor without the bars' space, where
// the window manager publishes one (_NET_WORKAREA), in logical pixels.
GdkRectangle work_area(GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

// Moves a rectangle of `width` x `height` at (x, y) into `area`, as far as it
// fits; one wider or taller than the area keeps to its top-left corner.
GdkPoint keep_inside(const GdkRectangle& area, int x, int y, int width, int height) {
    return {std::max(area.x, std::min(x, area.x + area.width - width)),
            std::max(area.y, std::min(y, area.y + area.height - height))};
}

// Centred under the tray icon, or over it when there is no room above it,
// inside the work area of the monitor that holds the icon.  Hosts of
// StatusNotifierItems give the pointer's position instead of the icon's
// rectangle: the point counts as one pixel, which the panel never covers,
// as a panel under the pointer would be in the way of the very click that
// opened it.
std::optional<WebPanel::Placement> under_tray(Shell& app, GtkWindow* window) {
    auto rect = app.positioner().tray_rect();
    if (!rect) return std::nullopt;
    // The tray's rectangle is in physical pixels, GTK's positions are logical.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
    GdkRectangle icon{rect->x / scale, rect->y / scale, std::max(rect->width / scale, 1),
                      std::max(rect->height / scale, 1)};
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window)),
                                                           icon.x + icon.width / 2, icon.y + icon.height / 2);
    if (!monitor) return std::nullopt;
    GdkRectangle area = work_area(monitor);
    return [icon, area](int width, int height) {
        int y = icon.y - height;
        if (y < area.y) y = icon.y + icon.height;
        return keep_inside(area, icon.x + icon.width / 2 - width / 2, y, width, height);
    };
}

// The top-right corner of the work area of the monitor the window is on.
std::optional<WebPanel::Placement> top_right(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return std::nullopt;
    GdkRectangle area = work_area(monitor);
    return [area](int width, int height) {
        return keep_inside(area, area.x + area.width - width, area.y, width, height);
    };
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

GtkWindow* panel_window(const Shell& app) {
    WebPanel* panel = app.web_panel("main");
    return panel ? panel->window() : nullptr;
}

void show_panel(Shell& app) {
    WebPanel* panel = app.web_panel("main");
    if (!panel) return;
    GtkWindow* window = panel->window();
    // Placed by the size the page asked for, the one it is shown with.
    auto placement = under_tray(app, window);
    if (!placement) placement = top_right(window);
    if (!placement) placement = [window](int, int) {  // stays where it is
        GdkPoint at{};
        gtk_window_get_position(window, &at.x, &at.y);
        return at;
    };
    panel->show(std::move(*placement));
    gtk_window_present(window);
    panel->announce_focus();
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
