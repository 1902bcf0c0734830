#include "util/file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/path.h"

namespace vantrel {

Result<std::string> read_file_bytes(const std::string& path) {
    struct stat status;
    return read_file_bytes(path, status);
}

Result<std::string> read_file_bytes(const std::string& path, struct stat& status) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return Error::last_os();
    // Read straight into the string, sized from the file when it tells.
    std::string out;
    struct stat st;
    size_t expected = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = static_cast<size_t>(st.st_size);
    out.resize(expected + 1);
    size_t used = 0;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2 + 16384);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Error::from_os(err);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    out.resize(used);
    if (::fstat(fd, &status) != 0) {
        int err = errno;
        ::close(fd);
        return Error::from_os(err);
    }
    ::close(fd);
    return out;
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::last_os();
        }
        if (n == 0) return Error("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return Error::last_os().context("cannot remove " + path_display(path));
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::optional<FileLock>> FileLock::try_take(const std::string& path, int open_flags) {
    int fd = ::open(path.c_str(), open_flags | O_CLOEXEC, 0600);
    if (fd < 0) return Error::last_os().context(path_display(path));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK) return std::optional<FileLock>();
        return Error::from_os(code).context(path_display(path));
    }
    return std::optional<FileLock>(FileLock(fd));
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace vantrel
