// Plain file reading and metadata, with operating-system errors as causes.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace vantrel {

// The whole content of a file (bytes).  The error is the operating-system
// error alone (its os_code() is ENOENT for a missing file).
Result<std::string> read_file_bytes(const std::string& path);

// Whether the file system gives the item's metadata, symbolic links followed.
bool path_exists(const std::string& path);

}  // namespace vantrel
