// The panel window: a GtkWindow holding a WebKitWebView that shows the
// embedded page (shell/page_scheme.h), talks to it through the bridge
// (shell/bridge.h) and tells it of every show.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "config/app_context.h"
#include "shell/bridge.h"
#include "shell/owned.h"

namespace vantrel::shell {

class Shell;

class WebPanel : private BridgeWindow {
public:
    // Creates the window, hidden, and starts loading its page.
    WebPanel(Shell& shell, const app::WindowConfig& config);
    ~WebPanel();
    WebPanel(const WebPanel&) = delete;
    WebPanel& operator=(const WebPanel&) = delete;

    GtkWindow* window() const { return window_; }
    const std::string& label() const override { return label_; }

    // Makes sure the page gets its window's DOM focus event for a show:
    // WebKit's own, else one of the shell's.  A show before the page has
    // loaded reaches it once it has.
    void announce_focus();

private:
    std::string page_uri() const override;
    void hide() override;
    void set_size(int width, int height) override;

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    void start_focus_grace();

    std::string label_;
    GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* view_ = nullptr;  // owned by the window
    Owned<WebKitUserContentManager> content_;
    std::unique_ptr<Bridge> bridge_;
    bool page_loaded_ = false;
    bool announce_at_load_ = false;
};

}  // namespace vantrel::shell
