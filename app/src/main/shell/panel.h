// The setup step, the tray and window handlers and the panel's show, hide
// and placement rules.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "shell/tray.h"
#include "util/result.h"

namespace vantrel::shell {

class Shell;

enum class WindowEvent { close_requested, focus_lost };

// Runs once on the main thread while the shell is built; an error fails
// the start.  Errors: those of build_tray.
Result<void> setup_app(Shell& app);

// Handlers, on the main thread.  Returns true when a close request was
// cancelled.
bool on_panel_window_event(Shell& app, GtkWindow* window, WindowEvent event);
void handle_tray_menu_event(Shell& app, const std::string& item_id);
void handle_tray_icon_event(Shell& app, const TrayEvent& event);
void on_second_instance(Shell& app, const std::vector<std::string>& arguments, const std::string& working_directory);

GtkWindow* panel_window(const Shell& app);

// On the main thread; Shell::show_panel carries a call from any thread there.
void show_panel(Shell& app);
void toggle_panel(Shell& app);

}  // namespace vantrel::shell
