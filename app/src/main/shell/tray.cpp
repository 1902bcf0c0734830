/*
 * Shows the application's tray icon as a StatusNotifierItem on the session bus, with a
 * GtkStatusIcon (XEmbed) as fallback, and turns clicks and menu choices into calls of the config's
 * on_icon and on_menu. build_tray decodes the PNG once and hands the pixbuf to SniTray, whose
 * constructor builds both menus, exports the item and watches the watcher's name. When the watcher
 * appears the item registers with it; a successful registration removes the XEmbed icon, while a
 * refusal, a failed export, a missing bus or the watcher's departure brings it up. D-Bus calls,
 * property reads and GTK signals all reach the object through its raw pointer, so the destructor
 * closes these ways in before its members go.
 */
#include "shell/tray.h"

// GtkStatusIcon is deprecated, yet it is what XEmbed trays understand.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdint>

#include "shell/owned.h"
#include "shell/picture.h"

namespace vantrel::shell {

namespace {

// Names and paths of the StatusNotifier protocol; the watcher's bus name also serves as its
// interface name in watcher_appeared's call.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// dbusmenu numbers its items; our item id travels as data, on both menus.
constexpr const char* kItemIdKey = "vantrel-id";

// Introspection data for the exported item; only its first interface is registered, with calls
// going to method_call and reads to get_property.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The SNI pixmap: width, height and ARGB32 pixels in network byte order.
GVariant* pixmap_variant(GdkPixbuf* pixbuf) {
    // Rows may be padded, so each row starts at a multiple of the rowstride, not at width times
    // channels.
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::string argb;
    // Four bytes a pixel: a 16 x 16 picture gives 1024 bytes.
    argb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        // With 4 channels and a stride of 64, pixel (2, 1) starts at byte 64 + 8 = 72.
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* p = row + static_cast<ptrdiff_t>(x) * channels;
            // Alpha, then red, green, blue: the big-endian ARGB word; a picture without an alpha
            // channel has 3 channels, p[3] is not read and the pixel counts as opaque.
            argb += static_cast<char>(alpha ? p[3] : 0xff);
            argb += static_cast<char>(p[0]);
            argb += static_cast<char>(p[1]);
            argb += static_cast<char>(p[2]);
        }
    }
    // Floating: the builder takes it.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", width, height, bytes);
    // The array is floating; GDBus takes its reference when get_property returns it.
    return g_variant_builder_end(&builder);
}

// Whether an XEmbed tray manager holds the screen's tray selection.
bool xembed_tray_present() {
    // Only an X11 display can have an XEmbed tray.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
    // The selection is per screen: on screen 0 its name is _NET_SYSTEM_TRAY_S0.
    g_autofree gchar* selection = g_strdup_printf("_NET_SYSTEM_TRAY_S%d", screen);
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                              gdk_x11_get_xatom_by_name_for_display(display, selection)) != None;
}

// The symbolic icon's name where hosts can find it, else "".
std::string findable_icon_name(const TrayConfig& config) {
    // A name under a theme path of our own is taken unchecked; without a path the name counts only
    // if the default GTK icon theme has it.
    if (config.icon_name.empty()) return "";
    if (!config.icon_theme_path.empty()) return config.icon_name;
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), config.icon_name.c_str()) ? config.icon_name : "";
}

class SniTray : public Tray {
public:
    // icon_name_ is derived from config_, not from config, which has been moved from by then; this
    // holds because config_ is declared before icon_name_.
    SniTray(TrayConfig config, Owned<GdkPixbuf> pixbuf)
        : config_(std::move(config)), pixbuf_(std::move(pixbuf)), icon_name_(findable_icon_name(config_)) {
        // The menus come first: export_item hands menu_root_ to the dbusmenu server, and the
        // XEmbed icon's popup uses gtk_menu_.
        build_menus();
        // A failed lookup gives nullptr; its error is not reported.
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!bus_) {
            // No session bus: the XEmbed icon is all there can be.
            show_status_icon();
            return;
        }
        // Exported before the watch starts, since watcher_appeared does nothing while
        // registration_id_ is 0.
        export_item();
        // If no one owns the watcher's name at the start, the watch reports it vanished, which
        // brings up the XEmbed icon.
        watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &SniTray::watcher_appeared, &SniTray::watcher_vanished, this,
                                                   nullptr);
    }

    // Asks the bus daemon synchronously whether the watcher's name has an owner; a failed call
    // counts as no owner, and the XEmbed selection then decides.
    bool host_present() const override {
        if (bus_) {
            g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
                bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                nullptr);
            gboolean owned = FALSE;
            if (reply) g_variant_get(reply, "(b)", &owned);
            if (owned) return true;
        }
        return xembed_tray_present();
    }

    ~SniTray() override {
        // No callback may reach the tray once it is gone: a registration
        // under way ends as cancelled, and every other way in closes here.
        if (cancellable_) g_cancellable_cancel(cancellable_.get());
        if (watch_id_) g_bus_unwatch_name(watch_id_);
        if (own_id_) g_bus_unown_name(own_id_);
        // After this, method_call and get_property can no longer reach the object.
        if (registration_id_) g_dbus_connection_unregister_object(bus_.get(), registration_id_);
        hide_status_icon();
        // The dbusmenu items' activation handlers carry this pointer, so each child's is
        // disconnected.
        for (GList* item = dbusmenu_menuitem_get_children(menu_root_.get()); item; item = item->next) {
            g_signal_handlers_disconnect_by_data(item->data, this);
        }
        // Destroying the menu destroys its items too, and with them their activate handlers.
        gtk_widget_destroy(gtk_menu_.get());
    }

private:
    void build_menus() {
        menu_root_.reset(dbusmenu_menuitem_new());
        gtk_menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
        for (const auto& entry : config_.menu) {
            // owned_item drops the loop's own reference at the end of each pass, after the item is
            // appended to the root.
            Owned<DbusmenuMenuitem> owned_item(dbusmenu_menuitem_new());
            DbusmenuMenuitem* item = owned_item.get();
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
            dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
            // The entry's id is copied onto the item and freed with it; menu_item_chosen reads it
            // back.
            g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&SniTray::dbusmenu_activated),
                             this);
            dbusmenu_menuitem_child_append(menu_root_.get(), item);

            // The same entry as a GTK item, for the XEmbed icon's menu and for hosts that call
            // ContextMenu.
            GtkWidget* gtk_item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(gtk_item, entry.enabled);
            g_object_set_data_full(G_OBJECT(gtk_item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(gtk_item, "activate", G_CALLBACK(&SniTray::gtk_item_activated), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu_.get()), gtk_item);
        }
        gtk_widget_show_all(gtk_menu_.get());
    }

    // The XEmbed icon is created visible and destroyed, never hidden: an
    // icon that was hidden and is shown again gets its window embedded by
    // the tray before GDK has mapped it, and GDK then thaws a window it
    // never froze (a Gdk-CRITICAL on every dock).
    void show_status_icon() {
        // Repeated calls, from registered and watcher_vanished, keep the one icon already shown.
        if (status_icon_) return;
        // The XEmbed icon always shows the decoded pixbuf, never the symbolic name.
        status_icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf_.get()));
        GtkStatusIcon* icon = status_icon_.get();
        gtk_status_icon_set_tooltip_text(icon, config_.tooltip.c_str());
        gtk_status_icon_set_title(icon, config_.tooltip.c_str());
        // Press and release both go to status_icon_button, which tells them apart by the event
        // type.
        g_signal_connect(icon, "button-press-event", G_CALLBACK(&SniTray::status_icon_button), this);
        g_signal_connect(icon, "button-release-event", G_CALLBACK(&SniTray::status_icon_button), this);
        g_signal_connect(icon, "popup-menu", G_CALLBACK(&SniTray::status_icon_popup), this);
    }

    void hide_status_icon() {
        if (!status_icon_) return;
        // The handlers carry this pointer, so they are cut before the reference is dropped.
        g_signal_handlers_disconnect_by_data(status_icon_.get(), this);
        status_icon_.reset();
    }

    void export_item() {
        // The menu is served at kMenuPath, the path the Menu property names.
        menu_server_.reset(dbusmenu_server_new(kMenuPath));
        dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        // No set_property handler: every property in kItemXml is read-only.
        static const GDBusInterfaceVTable vtable = {&SniTray::method_call, &SniTray::get_property, nullptr, {}};
        // Registered with this as user data and no destroy notify; the destructor must unregister
        // before the object goes.
        registration_id_ = g_dbus_connection_register_object(bus_.get(), kItemPath, node->interfaces[0], &vtable,
                                                             this, nullptr, nullptr);
        // Export failed: the XEmbed icon stands in, no bus name is owned, and with
        // registration_id_ at 0 watcher_appeared does nothing.
        if (!registration_id_) {
            show_status_icon();
            return;
        }
        // One name per process: process 4242 gets org.kde.StatusNotifierItem-4242-1.
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
        // No callbacks: the watcher is sent this name whether or not it has been won yet.
        own_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                               nullptr, nullptr, nullptr);
    }

    static void watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer self_ptr) {
        auto* self = static_cast<SniTray*>(self_ptr);
        // Nothing exported, nothing to register.
        if (!self->registration_id_) return;
        // A registration still under way is for a watcher that has gone.
        g_cancellable_cancel(self->cancellable_.get());
        // A fresh cancellable each time, so the destructor's cancel reaches the latest call.
        self->cancellable_.reset(g_cancellable_new());
        // The watcher gets the item's bus name; its answer arrives in registered.
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               self->cancellable_.get(), &SniTray::registered, self);
    }

    static void registered(GObject* bus, GAsyncResult* result, gpointer self_ptr) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // self may be gone
        // A watcher that refuses us leaves the XEmbed icon in place.
        auto* self = static_cast<SniTray*>(self_ptr);
        if (reply) {
            // Registered: the host shows the item, and the XEmbed icon, if any, is destroyed.
            self->hide_status_icon();
        } else {
            self->show_status_icon();
        }
    }

    static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
        // Without a watcher nothing shows the item, so the XEmbed icon takes over; a watcher that
        // returns registers the item again through watcher_appeared.
        static_cast<SniTray*>(self_ptr)->show_status_icon();
    }

    // The kind and state of the event keep TrayEvent's defaults; only the button and the rectangle
    // differ between the methods.
    static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
        auto* self = static_cast<SniTray*>(self_ptr);
        TrayEvent event;
        bool report = true;
        // Scroll is answered but not reported.
        if (g_strcmp0(method, "Scroll") == 0) {
            report = false;
        } else {
            gint32 x = 0;
            gint32 y = 0;
            // Activate, SecondaryActivate and ContextMenu share the (ii) signature.
            g_variant_get(parameters, "(ii)", &x, &y);
            // The host gives the pointer's position, not the icon's rectangle.
            event.rect = TrayRect{x, y, 0, 0};
            if (g_strcmp0(method, "Activate") == 0) {
                event.button = TrayButton::left;
            } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
                // SecondaryActivate is reported as a middle-button event.
                event.button = TrayButton::middle;
            } else {
                // ContextMenu: hosts that show no menu of their own get ours.
                event.button = TrayButton::right;
                gtk_menu_popup_at_pointer(GTK_MENU(self->gtk_menu_.get()), nullptr);
            }
        }
        // The host is answered before on_icon runs, so it does not wait on the handler.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (report) self->config_.on_icon(event);
    }

    // Each read builds a new floating value; an unknown name gives nullptr without setting the
    // error.
    static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                  GError**, gpointer self_ptr) {
        auto* self = static_cast<SniTray*>(self_ptr);
        std::string_view prop = name;
        if (prop == "Category") return g_variant_new_string("ApplicationStatus");
        if (prop == "Id") return g_variant_new_string(self->config_.id.c_str());
        if (prop == "Title") return g_variant_new_string(self->config_.tooltip.c_str());
        if (prop == "Status") return g_variant_new_string("Active");
        if (prop == "WindowId") return g_variant_new_int32(0);
        if (prop == "IconName") return g_variant_new_string(self->icon_name_.c_str());
        if (prop == "IconThemePath") {
            // The theme path goes out only with a name, never a path without one.
            return g_variant_new_string(self->icon_name_.empty() ? "" : self->config_.icon_theme_path.c_str());
        }
        if (prop == "OverlayIconName" || prop == "AttentionIconName") return g_variant_new_string("");
        // Built anew from the pixbuf on every read.
        if (prop == "IconPixmap") return pixmap_variant(self->pixbuf_.get());
        if (prop == "ToolTip") {
            // No icon name, an empty pixmap array, the tooltip text as title and an empty body.
            return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 self->config_.tooltip.c_str(), "");
        }
        // FALSE: Activate stays a click of its own, and the menu comes through Menu or
        // ContextMenu.
        if (prop == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (prop == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    void menu_item_chosen(GObject* item) {
        // The id set in build_menus; an item without one reports "".
        auto* id = static_cast<const char*>(g_object_get_data(item, kItemIdKey));
        config_.on_menu(id ? id : "");
    }

    static void dbusmenu_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
        static_cast<SniTray*>(self_ptr)->menu_item_chosen(G_OBJECT(item));
    }

    static void gtk_item_activated(GtkMenuItem* item, gpointer self_ptr) {
        static_cast<SniTray*>(self_ptr)->menu_item_chosen(G_OBJECT(item));
    }

    static gboolean status_icon_button(GtkStatusIcon* icon, GdkEventButton* button, gpointer self_ptr) {
        auto* self = static_cast<SniTray*>(self_ptr);
        TrayEvent event;
        // GTK sends a double or triple press after the single presses of the same clicks; these
        // are marked double_click, whose rectangle handle_tray_icon_event does not record.
        if (button->type == GDK_2BUTTON_PRESS || button->type == GDK_3BUTTON_PRESS) {
            event.kind = TrayEvent::Kind::double_click;
        }
        // Anything but a release counts as down, double presses included.
        event.state = button->type == GDK_BUTTON_RELEASE ? TrayButtonState::up : TrayButtonState::down;
        // Buttons other than 3 and 2, such as 1 or 8, count as left.
        event.button = button->button == GDK_BUTTON_SECONDARY ? TrayButton::right
                       : button->button == GDK_BUTTON_MIDDLE  ? TrayButton::middle
                                                              : TrayButton::left;
        GdkScreen* screen = nullptr;
        GdkRectangle area{};
        // When GTK cannot tell the geometry, event.rect keeps its default.
        if (gtk_status_icon_get_geometry(icon, &screen, &area, nullptr)) {
            // GTK gives application pixels; the placement works in physical ones.
            int scale = 1;
            if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(gdk_display_get_default(), area.x, area.y)) {
                scale = gdk_monitor_get_scale_factor(monitor);
            }
            // With scale 2, an icon at (100, 20) of 24 x 24 logical pixels becomes (200, 40, 48,
            // 48), which under_tray divides back.
            event.rect = TrayRect{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
        }
        self->config_.on_icon(event);
        // FALSE leaves the event to GTK's own handling.
        return FALSE;
    }

    static void status_icon_popup(GtkStatusIcon*, guint, guint, gpointer self_ptr) {
        // GTK emits popup-menu when the user asks for the XEmbed icon's menu.
        gtk_menu_popup_at_pointer(GTK_MENU(static_cast<SniTray*>(self_ptr)->gtk_menu_.get()), nullptr);
    }

    TrayConfig config_;
    Owned<GdkPixbuf> pixbuf_;
    std::string icon_name_;  // "" when no host could find the icon
    Owned<GDBusConnection> bus_;
    // Belongs to the latest RegisterStatusNotifierItem call; null until a watcher first appears.
    Owned<GCancellable> cancellable_;
    // 0 when there is no bus or the export failed.
    guint registration_id_ = 0;
    guint own_id_ = 0;
    guint watch_id_ = 0;
    // The name sent to the watcher when registering.
    std::string bus_name_;
    Owned<DbusmenuServer> menu_server_;
    // Its children are the config's entries, in order.
    Owned<DbusmenuMenuitem> menu_root_;
    Owned<GtkWidget> gtk_menu_;  // sunk: ours until destroyed
    Owned<GtkStatusIcon> status_icon_;  // only while the XEmbed icon is shown
};

}  // namespace

// Fails only when the picture does not decode; a missing bus or a failed export fall back to the
// XEmbed icon.
Result<std::unique_ptr<Tray>> build_tray(TrayConfig config) {
    auto pixbuf = decode_png(config.picture_png);
    // The decoder's error, with this context added.
    if (!pixbuf.ok()) return std::move(pixbuf).error().context("cannot decode the tray picture");
    // The pixbuf is decoded once here and kept for both the IconPixmap property and the XEmbed
    // icon.
    return std::unique_ptr<Tray>(new SniTray(std::move(config), std::move(*pixbuf)));
}

}  // namespace vantrel::shell
