/*
 * Linux forms of the descriptor helpers: pipe2 and accept4 set close-on-exec in the same call, and
 * MSG_NOSIGNAL stands in for SIGPIPE.
 */
#include "platform/descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

Result<void> open_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::last_os();
    return {};
}

int accept_connection(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // An interrupted send is retried; a send of zero bytes also counts as failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace vantrel
