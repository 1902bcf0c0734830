// The two forms of start at login, and the quoting each file needs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autostart/autostart.h"

namespace vantrel::app {

std::unique_ptr<Autostart> make_xdg_autostart(const AutostartPlace& place);
std::unique_ptr<Autostart> make_launch_agent(const AutostartPlace& place);

// Whether text can go into either entry file: valid UTF-8 without control
// characters other than tab, line feed and carriage return (which both
// forms can escape).
bool entry_can_hold(std::string_view text);

// The value of a desktop entry's Exec key that runs `program` with no
// arguments: quoted, '%' doubled, then escaped as a string value.  None for
// an empty path or one entry_can_hold refuses.
std::optional<std::string> desktop_exec_value(std::string_view program);
// The arguments of an Exec value (string escapes, quoting and "%%" undone),
// or none when its quoting is broken.
std::optional<std::vector<std::string>> desktop_exec_arguments(std::string_view value);

// Text for an XML element: & < > " as entities, a carriage return as
// &#13;.  None for text entry_can_hold refuses.
std::optional<std::string> xml_text(std::string_view text);

// The steps both forms take with their entry file: reading (none when it does not exist),
// writing it whole (atomically), removing it (a missing file is no error).
Result<std::optional<std::string>> read_entry(const std::string& path);
Result<void> write_entry(const std::string& path, std::string_view data);
Result<void> remove_entry(const std::string& path);

}  // namespace vantrel::app
