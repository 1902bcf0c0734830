/*
 * macOS forms of the file operations: a flush that reaches the storage device, copy-on-write
 * cloning, an atomic swap of two paths, a rename that refuses to replace, and reading stat times.
 * Each failure returns the errno of the call.
 */
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/clonefile.h>
#include <unistd.h>

namespace vantrel {

Result<void> full_flush(int fd) {
    while (::fcntl(fd, F_FULLFSYNC) != 0) {
        if (errno != EINTR) return Error::last_os();
    }
    return {};
}

Result<void> clone_file(int from, const std::string& to) {
    if (::fclonefileat(from, AT_FDCWD, to.c_str(), 0) != 0) return Error::last_os();
    return {};
}

Result<void> exchange_paths(const std::string& a, const std::string& b) {
    if (::renamex_np(a.c_str(), b.c_str(), RENAME_SWAP) != 0) return Error::last_os();
    return {};
}

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
    if (::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) != 0) return Error::last_os();
    return {};
}

bool cannot_swap(const Error& error) {
    const int e = error.os_code();
    return e == EINVAL || e == ENOSYS || e == ENOTSUP;
}

// Access time goes first and modification time second, the order utimensat and futimens take.
void file_times(const struct stat& st, struct timespec times[2]) {
    times[0] = st.st_atimespec;
    times[1] = st.st_mtimespec;
}

}  // namespace vantrel
