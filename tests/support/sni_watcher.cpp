/*
 * Stands in for a tray host on the session bus. It takes the watcher name and keeps every item
 * that registers. It then talks to the first registered item as a host would: it reads its
 * properties and icon pixmaps, calls its activation methods, and reads or clicks its dbusmenu.
 * Registrations and the name-owner callbacks are only dispatched while the default main context
 * runs, so start() and any wait for an item go through wait_until(). Every item call addresses
 * items_.front() at the fixed path /StatusNotifierItem and gives false, nullptr or an empty result
 * when no item has registered or the call fails.
 */
#include "support/sni_watcher.h"

#include <chrono>
#include <thread>

namespace vt_test {

namespace {

// Introspection data for the one interface served; start() registers its first and only interface,
// so the vtable is only dispatched the methods and properties named here.
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)XML";

// A guard against a hang only: on a busy machine the application may take
// seconds to answer.
constexpr int kCallTimeoutMs = 30000;

}  // namespace

// Drains every pending event of the default main context without blocking, sleeps 20 ms and
// repeats until done() holds; done() is tested before the deadline, so a condition already true
// gives true even with a zero timeout.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Without a session bus, bus_ stays null, the error is discarded and start() gives false at once.
SniWatcher::SniWatcher() { bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// Gives up the name before removing the object and drops the connection last, since both ids
// belong to bus_; the ids stay 0 when start() was never called or stopped early.
SniWatcher::~SniWatcher() {
    if (own_id_) g_bus_unown_name(own_id_);
    if (registration_id_) g_dbus_connection_unregister_object(bus_, registration_id_);
    if (bus_) g_object_unref(bus_);
}

bool SniWatcher::start() {
    if (!bus_) return false;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The vtable is static because GDBus keeps a pointer to it for as long as the object is
    // registered; its lambdas capture nothing, so they convert to the plain C callbacks it expects
    // and reach this watcher through the user data given at registration.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
            // Both declared methods take one string; &s borrows it from params instead of copying
            // it.
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            // Only item registrations are recorded; a host registration is answered and otherwise
            // ignored.
            if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
                // An item may name its bus name or its object path.
                std::string name = service[0] == '/' ? std::string(sender) : std::string(service);
                // Duplicates are kept: an item that registers twice appears twice, and the first
                // entry stays the one every item call uses.
                static_cast<SniWatcher*>(self)->items_.push_back(name);
            }
            // Every method call gets an empty reply, so the caller never waits out its own
            // timeout.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer self) -> GVariant* {
            // Both fixed answers are constant: a host is always reported as registered, and the
            // protocol version is always 0.
            std::string prop = name;
            if (prop == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
            if (prop == "ProtocolVersion") return g_variant_new_int32(0);
            // Any property not matched above gets the registered names as an array of strings,
            // which is what RegisteredStatusNotifierItems reads.
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
            for (const auto& item : static_cast<SniWatcher*>(self)->items_) g_variant_builder_add(&b, "s", item.c_str());
            return g_variant_builder_end(&b);
        },
        nullptr,
        {}};
    // The registration keeps its own reference to the interface info, which is why node can be
    // released right after.
    registration_id_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // With no ownership flags, a name already owned by another process makes the lost callback
    // fire instead of queuing or replacing. Both callbacks run on the default main context and
    // only set flags that start() polls.
    own_id_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniWatcher*>(self)->owned_ = true; },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<SniWatcher*>(self)->lost_ = true; }, this,
        nullptr);
    // Succeeds only when the name was acquired; a lost name or a timeout with neither flag set
    // gives false.
    return wait_until([this] { return owned_ || lost_; }, kCallTimeoutMs) && owned_;
}

GVariant* SniWatcher::item_property(const std::string& name) {
    // Calls Properties.Get on the first item; the expected reply type is (v), so a reply of
    // another shape fails the call and yields nullptr.
    if (items_.empty()) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, items_.front().c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // The unwrapped value holds its own reference, so it outlives the reply and the caller must
    // unref it.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

unsigned ItemPixmap::pixel(int x, int y) const {
    // Four bytes per pixel, rows of width pixels: for width 4, pixel (1, 2) starts at byte (2 * 4
    // + 1) * 4 = 36. x must be below width and y below height, as argb is indexed directly.
    size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
    const auto* p = reinterpret_cast<const unsigned char*>(argb.data()) + at;
    // The bytes are combined most significant first, so bytes AA RR GG BB give 0xAARRGGBB on any
    // host byte order.
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

std::vector<ItemPixmap> SniWatcher::item_pixmaps() {
    std::vector<ItemPixmap> out;
    // IconPixmap is an array of (width, height, bytes); an absent property or a failed call leaves
    // the result empty.
    GVariant* pixmaps = item_property("IconPixmap");
    if (!pixmaps) return out;
    for (gsize i = 0; i < g_variant_n_children(pixmaps); ++i) {
        ItemPixmap picture;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, i, "(ii@ay)", &picture.width, &picture.height, &bytes);
        gsize size = 0;
        // An element size of 1 gives a pointer into the variant's own data, so the bytes are
        // copied into argb before bytes is released.
        const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
        picture.argb.assign(data, size);
        g_variant_unref(bytes);
        out.push_back(std::move(picture));
    }
    g_variant_unref(pixmaps);
    return out;
}

bool SniWatcher::call_item(const std::string& method, int x, int y) {
    // Blocks until the item answers or the timeout passes; any D-Bus error, an unknown method
    // included, gives false.
    if (items_.empty()) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, items_.front().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                    method.c_str(), g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    kCallTimeoutMs, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

void SniWatcher::send_to_item(const std::string& method, int x, int y) {
    if (items_.empty()) return;
    // No callback is given, so the reply and any error are dropped; messages on one connection
    // arrive in the order sent, so successive sends keep their order.
    g_dbus_connection_call(bus_, items_.front().c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           method.c_str(), g_variant_new("(ii)", x, y), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, nullptr, nullptr, nullptr);
}

std::vector<std::pair<int, std::string>> SniWatcher::menu_items() {
    std::vector<std::pair<int, std::string>> out;
    // The Menu property is an object path on the item's own connection, where the dbusmenu
    // interface is served.
    GVariant* menu_path = item_property("Menu");
    if (!menu_path || items_.empty()) return out;
    // GetLayout from the root id 0 with depth -1 and no property names asks for the whole tree
    // with every property; only the root's direct children are listed below.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, items_.front().c_str(), g_variant_get_string(menu_path, nullptr), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    g_variant_unref(menu_path);
    if (!reply) return out;
    guint32 revision = 0;
    GVariant* root = nullptr;
    // The reply is (revision, layout); a layout is (id, properties, children), so child index 2 is
    // the children array, each child boxed in a variant holding the same triple.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        // An entry without a label is listed with an empty string; label borrows from props, so it
        // is copied into out before props is released.
        const gchar* label = "";
        g_variant_lookup(props, "label", "&s", &label);
        out.emplace_back(id, label);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
}

bool SniWatcher::click_menu_item(int id) {
    if (items_.empty()) return false;
    GVariant* menu_path = item_property("Menu");
    if (!menu_path) return false;
    // Sends the dbusmenu Event of kind clicked with an int32 0 as data and timestamp 0; a failed
    // or timed-out call gives false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, items_.front().c_str(), g_variant_get_string(menu_path, nullptr), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, nullptr);
    g_variant_unref(menu_path);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

bool SniWatcher::item_on_bus() {
    if (items_.empty()) return false;
    // Asks the bus daemon whether the stored name has an owner; for an item that registered by
    // object path, that is its unique connection name, which goes when its connection closes. Any
    // failure counts as not on the bus.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", items_.front().c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

}  // namespace vt_test
