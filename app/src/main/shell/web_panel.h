// The panel window: a GtkWindow holding a WebKitWebView that shows the
// embedded page under our own scheme, with the bridge (window.vantrel) that
// carries the page's calls to the command layer and to its window.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config/app_context.h"
#include "util/result.h"

namespace vantrel::app {
class AppHandle;
}

namespace vantrel::shell {

class Shell;

// The URI of an embedded page file: "vantrel://app/index.html".
std::string app_page_uri(const std::string& file);

// Reads an embedded file by its key ("/app.js", "/logo.png"), decompressed.
Result<std::string> embedded_file(const std::string& key);

class WebPanel {
public:
    // Creates the window, hidden, and starts loading its page.
    WebPanel(Shell& shell, const app::WindowConfig& config);
    ~WebPanel();
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    GtkWindow* window() const { return window_; }
    const std::string& label() const { return label_; }

    // Makes sure the page gets its window's DOM focus event for a show:
    // WebKit's own, else one of the shell's.
    void announce_focus();

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

    Shell& shell_;
    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

// Registers the scheme of our pages with WebKit's default context; once,
// before the first web view.
void register_app_scheme(const app::AppContext& context);

// Follows the desktop's light or dark preference (the settings portal's
// color-scheme), which the page's prefers-color-scheme then reflects.
void follow_desktop_color_scheme();

}  // namespace vantrel::shell
