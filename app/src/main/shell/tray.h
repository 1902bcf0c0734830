// The tray icon: a StatusNotifierItem of our own on the session bus, with
// its menu exported over com.canonical.dbusmenu; where no StatusNotifierWatcher
// is on the bus, a GtkStatusIcon for XEmbed trays.  The item registers again
// whenever a watcher appears.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantrel::shell {

// Position and size in physical screen pixels.
struct TrayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class TrayButton { left, right, middle };
enum class TrayButtonState { up, down };

struct TrayEvent {
    enum class Kind { click, double_click };
    Kind kind = Kind::click;
    TrayButton button = TrayButton::left;
    TrayButtonState state = TrayButtonState::up;
    TrayRect rect;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayConfig {
    std::string id;
    std::string picture_png;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_icon;
};

class Tray {
public:
    virtual ~Tray() = default;
};

// Errors: "cannot decode the tray picture: {cause}".
Result<std::unique_ptr<Tray>> build_tray(TrayConfig config);

}  // namespace vantrel::shell
