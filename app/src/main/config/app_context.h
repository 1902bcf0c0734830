// The fixed description the desktop shell is built with: its identity, the
// panel window, the page's security policy and permission set, the embedded
// page files and the window icon.  A constant of the build, free of any
// toolkit, so it is tested without a display.  The update facility takes its
// settings from the build itself (update/updater.h).
#pragma once

#include <string>
#include <vector>

#include "config/panel_capability.h"

namespace vantrel::app {

// The application id: the name the running application takes on the session
// bus, which a second start looks for before the shell is loaded.
inline constexpr const char* kApplicationId = "vantrel.app";

struct WindowConfig {
    std::string label;
    std::string page;  // a file of the embedded page files
    std::string title;
    double width = 0;  // logical pixels
    double height = 0;
    bool decorations = false;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = true;
    bool focus = true;
};

// The page files served to the web view, by key ("/index.html"), and the
// policy's hash source for the page script.
struct PanelAssets {
    std::vector<std::string> keys;
    std::string script_hash;  // 'sha256-…' with the quotes
};

struct AppContext {
    std::string version;     // shown in the web view's user agent
    std::string identifier;  // the application id on the session bus
    std::vector<WindowConfig> windows;
    std::string csp;  // the policy as configured, before the shell adds its sources
    PanelCapability capability;
    PanelAssets assets;
    std::string window_icon;  // the asset key of the default window icon
    int window_icon_size = 0;  // pixels each side
};

AppContext build_app_context();

// The policy the shell sends with every page: the configured one with the
// page script's hash added to the script sources.
std::string served_content_security_policy(const AppContext& context);

}  // namespace vantrel::app
