#include "platform/descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

// macOS has neither pipe2 nor accept4: the flag follows at once.  Programs
// are started with posix_spawn, whose children get only the descriptors
// that the spawn's file actions name, so the gap passes nothing on.
Result<void> open_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return Error::last_os();
    set_cloexec(fds[0]);
    set_cloexec(fds[1]);
    return {};
}

int accept_connection(int listener) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) set_cloexec(fd);
    return fd;
}

bool send_all(int fd, std::string_view data) {
    // No MSG_NOSIGNAL here: the socket itself is told not to raise SIGPIPE.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace vantrel
