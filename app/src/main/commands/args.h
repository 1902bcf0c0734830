// Reading a command's arguments from the page's argument object: the member
// whose key equals the argument's name exactly, of the stated JSON type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "util/result.h"

namespace vantrel::app {

// A required argument.  Missing, or of another JSON type (null included):
//   command "{command}": argument "{name}" must be a string (it is missing)
// with "a boolean" for booleans, and "missing", "null", "a boolean",
// "a number", "a string", "a list" or "an object" for what was found.
Result<std::string> string_arg(const json::Value& args, std::string_view command, std::string_view name);
Result<bool> bool_arg(const json::Value& args, std::string_view command, std::string_view name);

// An optional boolean: absent or null is not given; any other type is
// rejected as above.
Result<std::optional<bool>> optional_bool_arg(const json::Value& args, std::string_view command,
                                              std::string_view name);

}  // namespace vantrel::app
