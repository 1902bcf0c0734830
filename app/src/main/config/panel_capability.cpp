#include "config/panel_capability.h"

#include <algorithm>
#include <array>

namespace vantrel::app {

namespace {

// Every operation of the shell that a page could name.  Only those in
// PanelCapability::allowed run; the rest are refused by name, so the page
// learns that the shell has them but will not do them for it.
constexpr std::array<std::string_view, 14> kShellOperations = {
    kOpInvoke,
    kOpWindowHide,
    kOpWindowSetSize,
    "window:show",
    "window:set_position",
    "window:set_focus",
    "window:close",
    "window:set_title",
    "autostart:enable",
    "autostart:disable",
    "autostart:is_enabled",
    "positioner:move_window",
    "updater:check",
    "updater:download_and_install",
};

}  // namespace

PanelCapability panel_capability() {
    return PanelCapability{
        .window = "main",
        .scheme = "vantrel",
        .host = "app",
        .allowed = {std::string(kOpInvoke), std::string(kOpWindowHide), std::string(kOpWindowSetSize)},
    };
}

Result<void> check_page_call(const PanelCapability& capability, std::string_view window_label,
                             std::string_view page_uri, std::string_view operation) {
    if (window_label != capability.window) {
        return Error("window \"" + std::string(window_label) + "\" has no permissions");
    }
    // The page's own files only: "vantrel://app/…".  A page loaded from
    // anywhere else gets nothing, whatever it asks.
    std::string origin = capability.scheme + "://" + capability.host + "/";
    if (page_uri.substr(0, origin.size()) != origin) {
        return Error("page " + std::string(page_uri) + " is not an application page");
    }
    bool known = std::find(kShellOperations.begin(), kShellOperations.end(), operation) != kShellOperations.end();
    if (!known) return Error("unknown operation " + std::string(operation));
    if (std::find(capability.allowed.begin(), capability.allowed.end(), operation) == capability.allowed.end()) {
        return Error(std::string(operation) + " is not allowed for the panel");
    }
    return {};
}

}  // namespace vantrel::app
