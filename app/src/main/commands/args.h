// A command's arguments as the page sent them: the member whose key equals
// the argument's name exactly, of the stated JSON type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "util/result.h"

namespace vantrel::app {

class Args {
public:
    // `command` names the command in the rejection texts; both must outlive
    // the reader.
    Args(std::string_view command, const json::Value& value) : command_(command), value_(value) {}

    // A required argument.  Missing, or of another JSON type (null included):
    //   command "{command}": argument "{name}" must be a string (it is missing)
    // with "a boolean" for booleans, and "missing", "null", "a boolean",
    // "a number", "a string", "a list" or "an object" for what was found.
    Result<std::string> string(std::string_view name) const;
    Result<bool> boolean(std::string_view name) const;

    // An optional boolean: absent or null is not given; any other type is
    // rejected as above.
    Result<std::optional<bool>> optional_boolean(std::string_view name) const;

private:
    const json::Value* member(std::string_view name) const;
    Error rejection(std::string_view name, const char* wanted, const json::Value* found) const;

    std::string_view command_;
    const json::Value& value_;
};

}  // namespace vantrel::app
