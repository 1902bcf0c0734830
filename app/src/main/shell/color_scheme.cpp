/*
 * Follows the settings portal's color-scheme in org.freedesktop.appearance and maps it onto GTK's
 * gtk-application-prefer-dark-theme. follow_desktop_color_scheme subscribes to SettingChanged and
 * starts one asynchronous Read; both the signal and the read's reply end in apply_color_scheme.
 * Without a bus or a portal reply nothing is set.
 */
#include "shell/color_scheme.h"

#include <gtk/gtk.h>

namespace vantrel::shell {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

void apply_color_scheme(GVariant* value) {
    // color-scheme: 0 no preference, 1 prefer dark, 2 prefer light; older
    // portals wrap it in one more variant.
    g_autoptr(GVariant) v = g_variant_ref(value);
    // Strips any depth of variant wrapping, so v(v(u 1)) and u 1 both give prefer dark; the ref
    // above balances the unref in the loop.
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    // Only 1 sets dark; 0 and 2 both set it false, and a value of another type leaves the setting
    // as it was.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", g_variant_get_uint32(v) == 1,
                     nullptr);
    }
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_autoptr(GVariant) value = nullptr;
    // The &s strings are borrowed from params; value is a reference of its own, released by
    // g_autoptr.
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    // Changes to other settings are ignored.
    if (g_strcmp0(ns, kNamespace) == 0 && g_strcmp0(key, kKey) == 0) apply_color_scheme(value);
}

void on_color_scheme_read(GObject* bus, GAsyncResult* result, gpointer) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply) return;  // no portal: GTK's own settings stand
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    apply_color_scheme(value);
}

}  // namespace

void follow_desktop_color_scheme() {
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_signal_subscribe(bus, kPortal, kSettings, "SettingChanged", kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, nullptr, nullptr);
    // NO_AUTO_START keeps the call from launching a portal that is not running; the reply must
    // have type (v) and comes within 2000 ms or fails.
    g_dbus_connection_call(bus, kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
                           &on_color_scheme_read, nullptr);
}

}  // namespace vantrel::shell
