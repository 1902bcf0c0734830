// What the command layer asks of the desktop shell.  The GTK shell
// implements it; tests and tools fake it.  Nothing here names a toolkit.
#pragma once

#include <functional>

namespace vantrel::app {

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Places the panel under the tray icon (else at the top-right corner of
    // its monitor), shows it and gives it the focus.  Safe from any thread:
    // the window work is carried to the main thread.
    virtual void show_panel() = 0;

    // Runs `fn` on the shell's main thread, the thread that calls
    // dispatch_command.  Safe from any thread; answers to the page travel
    // this way.
    virtual void post_to_main(std::function<void()> fn) = 0;

    // Ends the application with `code` (the tray menu's quit: 0).
    virtual void exit(int code) = 0;

    // Starts the program at its own path again, with no arguments, in place
    // of this process (after an installed update).  Returns only when that
    // could not be done.
    virtual void restart() = 0;
};

}  // namespace vantrel::app
