// The tray icon: a StatusNotifierItem of our own on the session bus, with
// its menu exported over com.canonical.dbusmenu; where no StatusNotifierWatcher
// takes the item, a GtkStatusIcon for XEmbed trays, which exists only while
// it is shown.  The item registers again whenever a watcher appears.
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
    // A symbolic icon that hosts recolour to suit their bar, offered where
    // hosts can find it: in `icon_theme_path` (an icon theme folder) or in
    // the icon themes of the data folders.  Hosts that find none take the
    // picture.
    std::string icon_name;
    std::string icon_theme_path;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayEvent&)> on_icon;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Whether something can show the icon now: a StatusNotifierWatcher on
    // the session bus or an XEmbed tray on the screen.
    virtual bool host_present() const = 0;
};

// Errors: "cannot decode the tray picture: {cause}".
Result<std::unique_ptr<Tray>> build_tray(TrayConfig config);

}  // namespace vantrel::shell
