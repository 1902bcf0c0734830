// The GTK desktop shell: the application object, its panel window with the
// web view, the tray icon and the positioning of the panel.  Implements the
// command layer's AppHandle.  Everything here runs on the main thread unless
// a function says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "config/app_context.h"
#include "shell/owned.h"
#include "shell/tray.h"
#include "util/result.h"

namespace vantrel::shell {

class WebPanel;

// The tray icon's last known rectangle, in physical screen pixels, written
// by tray events and read by the placement.
class Positioner {
public:
    void record(const TrayRect& rect);
    std::optional<TrayRect> tray_rect() const;

private:
    mutable std::mutex mutex_;
    std::optional<TrayRect> rect_;
};

class Shell : public app::AppHandle {
public:
    explicit Shell(app::AppContext context);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Runs the application: a second start hands its arguments to the
    // running instance and gives 0; otherwise builds the shell (windows,
    // setup step) and runs the event loop until exit().
    int run(int argc, char** argv);

    void show_panel() override;
    void post_to_main(std::function<void()> fn) override;
    void exit(int code) override;
    void restart() override;

    const app::AppContext& context() const { return context_; }
    GtkApplication* application() const { return app_.get(); }
    Positioner& positioner() { return positioner_; }
    // The panel with that label, or nullptr.
    WebPanel* web_panel(const std::string& label) const;

    // Keeps the tray icon for the life of the application.
    void keep_tray(std::unique_ptr<Tray> tray) { tray_ = std::move(tray); }

    // The panel was hidden because it lost the focus; see toggle_panel.
    void note_hidden_by_focus_loss();
    bool hidden_by_focus_loss_just_now() const;

private:
    static void on_startup(GApplication* app, gpointer self);
    static gboolean on_quit_signal(gpointer self);
    static int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer self);
    Result<void> build();

    app::AppContext context_;
    Owned<GtkApplication> app_;
    std::unique_ptr<WebPanel> panel_;
    std::unique_ptr<Tray> tray_;
    Positioner positioner_;
    std::optional<std::string> start_failure_;
    std::atomic<int> exit_code_{0};
    std::vector<guint> signal_sources_;
    gint64 focus_loss_hide_time_ = 0;
};

}  // namespace vantrel::shell
