/*
 * Sets close-on-exec and non-blocking by reading the descriptor's current flags and writing them
 * back with one bit changed.
 */
#include "platform/descriptors.h"

#include <fcntl.h>

namespace vantrel {

void set_cloexec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

void set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

}  // namespace vantrel
