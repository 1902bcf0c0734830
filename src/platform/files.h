// File operations whose form differs between macOS and Linux.
#pragma once

#include <string>
#include <sys/stat.h>

#include "util/result.h"

namespace vantrel {

// Puts a file's data on permanent storage: F_FULLFSYNC on macOS (which also
// flushes the drive's cache), fsync on Linux.  Interrupted calls are
// repeated.  The error is the system error.
Result<void> full_flush(int fd);

// Makes `to` (which must not exist) a copy-on-write clone of the regular file
// open as `from` where the file system can (fclonefileat on macOS, FICLONE on
// Linux).  The error is the system error (EEXIST: `to` exists, untouched);
// the caller then copies.
Result<void> clone_file(int from, const std::string& to);

// Swaps two existing paths in one step (renameat2 with RENAME_EXCHANGE on
// Linux, renamex_np with RENAME_SWAP on macOS).  The error is the system
// error; see cannot_swap.
Result<void> exchange_paths(const std::string& a, const std::string& b);
// Renames `from` to `to` only when nothing is at `to` (EEXIST otherwise), in
// one step.  The error is the system error; see cannot_swap.
Result<void> rename_no_replace(const std::string& from, const std::string& to);
// Whether an error of the two above means that the file system (or the
// system) cannot do it at all, rather than that it failed.
bool cannot_swap(const Error& error);

// The access and modification times of `st`, in the order utimensat takes.
void file_times(const struct stat& st, struct timespec times[2]);

}  // namespace vantrel
