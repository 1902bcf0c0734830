// What the panel page may ask of the shell besides the commands: the shell's
// own operations, each allowed or refused for a window and a page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantrel::app {

// The shell's operations that a page can name.  The page uses the first two.
inline constexpr std::string_view kOpWindowHide = "window:hide";
inline constexpr std::string_view kOpWindowSetSize = "window:set_size";
// Commands of the command layer travel as this operation; the dispatcher
// then decides by name.
inline constexpr std::string_view kOpInvoke = "invoke";

struct PanelCapability {
    std::string window;        // the one window label granted
    std::string scheme;        // pages must come from this scheme
    std::string host;          // … and this host of it
    std::vector<std::string> allowed;  // operations granted
};

PanelCapability panel_capability();

// Nothing when `operation` may be called from `page_uri` in the window
// `window_label`; otherwise the text the page receives.  Errors:
// "window \"{label}\" has no permissions", "page {uri} is not an application
// page", "{operation} is not allowed for the panel", "unknown operation {operation}".
Result<void> check_page_call(const PanelCapability& capability, std::string_view window_label,
                             std::string_view page_uri, std::string_view operation);

}  // namespace vantrel::app
