/*
 * Linux forms of the file operations: fsync for flushing, the FICLONE ioctl for clones, renameat2
 * for swaps and no-replace renames, and the nanosecond stat fields for file times.
 */
#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vantrel {

Result<void> full_flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return Error::last_os();
    }
    return {};
}

Result<void> clone_file(int from, const std::string& to) {
    // O_EXCL makes an existing `to` fail with EEXIST before anything is written, leaving it
    // untouched.
    int dst = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (dst < 0) return Error::last_os();
    int rc = ::ioctl(dst, FICLONE, from);
    // errno is saved before close can overwrite it.
    int e = rc == 0 ? 0 : errno;
    ::close(dst);
    if (e == 0) return {};
    ::unlink(to.c_str());
    return Error::from_os(e);
}

Result<void> exchange_paths(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return Error::last_os();
    return {};
}

Result<void> rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return Error::last_os();
    return {};
}

bool cannot_swap(const Error& error) {
    const int e = error.os_code();
    // These mean that renameat2 or its flag is not supported here, rather than that this rename
    // failed.
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}

void file_times(const struct stat& st, struct timespec times[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
}

}  // namespace vantrel
