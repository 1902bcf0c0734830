// A StatusNotifierWatcher of the tests' own on the session bus, and a client
// for the items that register with it: their properties, their methods and
// their dbusmenu.  Runs on the calling thread's default main context, which
// wait_until() iterates.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace vt_test {

// Iterates the default main context until `done` or the timeout.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// One picture of an item's IconPixmap: ARGB32 pixels in network byte order.
struct ItemPixmap {
    int width = 0;
    int height = 0;
    std::string argb;
    // The pixel at (x, y) as 0xAARRGGBB.
    unsigned pixel(int x, int y) const;
};

class SniWatcher {
public:
    SniWatcher();
    ~SniWatcher();
    SniWatcher(const SniWatcher&) = delete;
    SniWatcher& operator=(const SniWatcher&) = delete;

    // Owns org.kde.StatusNotifierWatcher; false when the name was not given.
    bool start();
    const std::vector<std::string>& items() const { return items_; }

    // A property of the first registered item (nullptr on failure; unref it).
    GVariant* item_property(const std::string& name);
    // The pictures of the first item's IconPixmap; empty on failure.
    std::vector<ItemPixmap> item_pixmaps();
    // Calls Activate, SecondaryActivate or ContextMenu of the first item.
    bool call_item(const std::string& method, int x, int y);
    // The same without waiting for the answer, as a tray host passes clicks
    // on; calls are handled in the order they were sent.
    void send_to_item(const std::string& method, int x, int y);
    // The labels of the item's menu with their dbusmenu ids.
    std::vector<std::pair<int, std::string>> menu_items();
    bool click_menu_item(int id);
    // Whether the first registered item still has its name on the bus.
    bool item_on_bus();

    GDBusConnection* bus() const { return bus_; }

private:
    GDBusConnection* bus_ = nullptr;
    guint own_id_ = 0;
    guint registration_id_ = 0;
    bool owned_ = false;
    bool lost_ = false;
    std::vector<std::string> items_;
};

}  // namespace vt_test
