// A second start's way to the running application over the session bus,
// without the desktop shell: GIO alone, loaded when a start that is not a
// token run first asks (so neither a token run nor this program's link
// needs it), speaking to the GtkApplication of the running instance as a
// second GtkApplication would.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vantrel::app {

class SessionBus {
public:
    // None when GIO cannot be loaded or the session bus cannot be reached.
    static std::unique_ptr<SessionBus> connect();
    virtual ~SessionBus() = default;

    // Whether a program owns `name` on the bus; false when the bus does not
    // answer.
    virtual bool name_has_owner(const std::string& name) = 0;

    // Hands a start's arguments (the program's own path first) and working
    // directory to the application `app_id` (org.gtk.Application's
    // CommandLine); true once that application has taken them.
    virtual bool hand_over(const std::string& app_id, const std::vector<std::string>& arguments,
                           const std::string& working_directory) = 0;
};

}  // namespace vantrel::app
