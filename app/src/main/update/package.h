// The Linux update package: a tar.gz of the program files, and putting
// them in place of the running ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantrel::app {

// The files a package carries, each exactly once, and nothing else.
inline constexpr const char* kPackageFiles[] = {"vantrel", "libvantrel-shell.so"};

struct PackageFile {
    std::string name;
    std::string data;
};

// The files of a gzip-compressed ustar archive, in kPackageFiles order.
// Only regular files with exactly those names are accepted (no paths, no
// links, no directories).  Errors under "invalid update package".
Result<std::vector<PackageFile>> unpack_package(std::string_view tar_gz);

// Writes the files into `dir` under temporary names (mode 0755), flushes
// them and renames them over the files of the same names.  On a failure
// the former files are all back in place and the temporary files gone.
// Errors under "cannot install the update".
Result<void> install_files(const std::string& dir, const std::vector<PackageFile>& files);

}  // namespace vantrel::app
