#include "config/app_context.h"

#include "build_config.h"       // generated: the version
#include "panel_script_hash.h"  // generated at build time from app.js

namespace vantrel::app {

namespace {

constexpr const char* kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

}  // namespace

AppContext build_app_context() {
    AppContext c;
    c.version = build::kVersion;
    c.identifier = kApplicationId;
    c.windows.push_back(WindowConfig{
        .label = "main",
        .page = "index.html",
        .title = "vantrel",
        .width = 360.0,
        .height = 440.0,
        .decorations = false,
        .transparent = true,
        .always_on_top = true,
        .skip_taskbar = true,
        .resizable = false,
        .maximizable = false,
        .minimizable = false,
    });
    c.csp = kPolicy;
    c.capability = panel_capability();
    c.assets = PanelAssets{
        .keys = {"/index.html", "/app.js", "/style.css", "/logo.png"},
        .script_hash = kPanelScriptHash,
    };
    c.window_icon = "/logo.png";
    c.window_icon_size = 32;
    return c;
}

std::string served_content_security_policy(const AppContext& context) {
    // The bridge needs no source of its own: its script is a user script and
    // its channel a message handler, neither of which the policy governs.
    return context.csp + "; script-src 'self' " + context.assets.script_hash;
}

}  // namespace vantrel::app
