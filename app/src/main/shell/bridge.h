// The page's door to the native side: `window.vantrel`, injected before the
// page's own script and carried by a script message handler with replies.
// Every message is read as data and checked against the permission table
// (config/panel_capability.h) before it reaches the command layer or the
// page's window; each is answered exactly once.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "config/panel_capability.h"
#include "shell/owned.h"

namespace vantrel::app {
class AppHandle;
}

namespace vantrel::shell {

// The window a bridge serves: what the permission check needs to know of it
// and the two operations the page may ask of it.
class BridgeWindow {
public:
    virtual const std::string& label() const = 0;
    // The URI of the page the window shows now; "" before the first load.
    virtual std::string page_uri() const = 0;
    virtual void hide() = 0;
    // Logical pixels, each from 1 to 4096.
    virtual void set_size(int width, int height) = 0;

protected:
    ~BridgeWindow() = default;
};

class Bridge {
public:
    // Adds window.vantrel to the top frame of every page shown through
    // `content`, on the main thread.  `app` and `window` outlive the bridge.
    Bridge(app::AppHandle& app, const app::PanelCapability& capability, BridgeWindow& window,
           WebKitUserContentManager* content);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);

    app::AppHandle& app_;
    const app::PanelCapability& capability_;
    BridgeWindow& window_;
    Owned<WebKitUserContentManager> content_;
    gulong handler_ = 0;
};

}  // namespace vantrel::shell
