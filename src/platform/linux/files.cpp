#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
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

Result<void> clone_file(const std::string& from, const std::string& to) {
    int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return Error::last_os();
    int dst = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (dst < 0) {
        int e = errno;
        ::close(src);
        return Error::from_os(e);
    }
    int rc = ::ioctl(dst, FICLONE, src);
    int e = rc == 0 ? 0 : errno;
    ::close(src);
    ::close(dst);
    if (e == 0) return {};
    ::unlink(to.c_str());
    return Error::from_os(e);
}

void file_times(const struct stat& st, struct timespec times[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
}

}  // namespace vantrel
