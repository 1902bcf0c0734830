// The Linux update package: a tar.gz of the program files, unpacked while
// it is read, so that only the compressed package and a small buffer are
// ever held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "update/installation.h"
#include "util/result.h"

namespace vantrel::app {

// The files a package carries, each exactly once, and nothing else.
inline constexpr const char* kPackageFiles[] = {"vantrel", "libvantrel-shell.so"};

// The program files together, as their headers declare them: far above
// their real size, yet a bound on what a package can make us write.
inline constexpr uint64_t kMaxUnpackedBytes = 256ull * 1024 * 1024;
// The zeros a writer may pad the archive with after its end.
inline constexpr uint64_t kMaxTrailingBytes = 1024 * 1024;

// Unpacks a gzip-compressed ustar archive into the existing empty folder
// `dir`: each file is written (mode 0755) and flushed as its data is
// inflated.  Only regular files with the names of kPackageFiles are
// accepted (no paths, no links, no folders).  Errors:
//   "invalid update package: …" for what the package holds (`dir` may then
//   hold part of it; the caller removes the folder);
//   "cannot install the update: {path}: …" for the file system.
Result<void> unpack_package(std::string_view tar_gz, const std::string& dir, const StepHook& before_step = {});

}  // namespace vantrel::app
