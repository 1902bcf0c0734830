// Paths are byte strings exactly as the operating system gives them: they need
// not be valid UTF-8, and a relative path stays relative.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// `base` + one component, with a '/' between unless `base` is empty or
// already ends with one.
std::string path_join(std::string_view base, std::string_view component);

// The path without its last component ("" for a bare file name, "/" for
// "/name").  Trailing slashes are ignored.
std::string path_parent(std::string_view path);

// The last component ("" for "/" or "").  Trailing slashes are ignored.
std::string_view path_file_name(std::string_view path);

// A path shown inside a message: invalid UTF-8 becomes U+FFFD.
std::string path_display(std::string_view path);

}  // namespace vantrel
