// The panel window: a GtkWindow holding a WebKitWebView that shows the
// embedded page (shell/page_scheme.h), talks to it through the bridge
// (shell/bridge.h) and tells it of every show.  Its size is always the last
// one its page asked for, and it is seen only once its page has drawn.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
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

    // Where the window's top-left corner goes for a size; all in logical
    // screen pixels.
    using Placement = std::function<GdkPoint(int width, int height)>;

    // Shows the window where `placement` puts it, and keeps it there at every
    // size the page asks for until it is hidden.  WebKit draws a view only
    // while it is mapped, so the window is mapped off the screen first and
    // moved into place once its page has drawn a frame there (its first view
    // at the first show), or after a short wait when the page does not draw.
    void show(Placement placement);

    // Makes sure the page gets its window's DOM focus event for a show:
    // WebKit's own, else one of the shell's.  A show before the page has
    // loaded reaches it once it has.
    void announce_focus();

private:
    std::string page_uri() const override;
    void hide() override;
    void set_size(int width, int height) override;

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static void on_hidden(GtkWidget* window, gpointer self);
    void start_focus_grace();
    void draw_then_reveal();
    void reveal_after_paint();
    void start_reveal_bound();
    void stop_reveal_bound();
    void reveal();
    void place();
    void move_to(int x, int y);

    std::string label_;
    GtkWindow* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
    WebKitWebView* view_ = nullptr;  // owned by the window
    Owned<WebKitUserContentManager> content_;
    std::unique_ptr<Bridge> bridge_;
    bool page_loaded_ = false;
    bool announce_at_load_ = false;

    int width_ = 0;  // the size the page asked for last, logical pixels
    int height_ = 0;
    Placement placement_;
    bool view_drawn_ = false;  // the page has asked for its first size
    bool revealing_ = false;  // mapped off the screen until the page draws
    unsigned frame_serial_ = 0;  // only the frame awaited last reveals the window
    guint reveal_bound_ = 0;
    Owned<GCancellable> frame_wait_;
};

}  // namespace vantrel::shell
