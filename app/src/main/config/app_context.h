// The fixed description the desktop shell is built with: identity, the panel
// window, the page's security policy and permission set, the embedded page
// files, the update settings and the window icon.  A constant of the build,
// free of any toolkit, so it is tested without a display.
#pragma once

#include <string>
#include <vector>

#include "config/panel_capability.h"

namespace vantrel::app {

struct PackageInfo {
    std::string name;
    std::string version;
    std::vector<std::string> authors;
    std::string description;
};

struct WindowConfig {
    std::string label;
    std::string page;  // a file of the embedded page files
    std::string title;
    double width = 0;  // logical pixels
    double height = 0;
    bool visible = false;
    bool decorations = false;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = true;
    bool focus = true;
    bool shadow = true;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the minisign public-key file
    std::string windows_install_mode;
};

// The page files served to the web view, by key ("/index.html"), and the
// policy's hash source for the page script.
struct PanelAssets {
    std::vector<std::string> keys;
    std::string script_hash;  // 'sha256-…' with the quotes
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    std::vector<WindowConfig> windows;
    std::string csp;  // the policy as configured, before the shell adds its sources
    PanelCapability capability;
    PanelAssets assets;
    std::string window_icon;  // the asset key of the default window icon
    int window_icon_size = 0;  // pixels each side
    UpdaterConfig updater;
};

AppContext build_app_context();

// The policy the shell sends with every page: the configured one with the
// page script's hash added to the script sources.
std::string served_content_security_policy(const AppContext& context);

}  // namespace vantrel::app
