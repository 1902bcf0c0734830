// Plain file reading and metadata, with operating-system errors as causes.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "util/result.h"

namespace vantrel {

// The whole content of a file (bytes).  The error is the operating-system
// error alone (its os_code() is ENOENT for a missing file).
Result<std::string> read_file_bytes(const std::string& path);
// The same, with the status of the file read (taken from the open file once
// it is read) in `status`.
Result<std::string> read_file_bytes(const std::string& path, struct stat& status);

// Writes all of `data`, repeating interrupted and partial writes.  The error:
// the operating-system error, or "failed to write whole buffer" when the
// file accepts nothing more.
Result<void> write_all(int fd, std::string_view data);

// Removes a file; a missing one is no error.  The error: "cannot remove
// {path}" over the operating-system error.
Result<void> remove_file(const std::string& path);

// Whether the file system gives the item's metadata, symbolic links followed.
bool path_exists(const std::string& path);

}  // namespace vantrel
