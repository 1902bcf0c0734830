// Pipes, accepted connections and socket sends, with what differs between
// the systems (pipe2, accept4, MSG_NOSIGNAL) behind one interface.
#pragma once

#include <string_view>

#include "util/result.h"

namespace vantrel {

// A pipe, both ends close-on-exec (at once where the system can, so that no
// program started meanwhile by another thread inherits it).  The error is the
// system error.
Result<void> open_pipe(int fds[2]);

// Accepts a connection on `listener`, close-on-exec; -1 with errno set as
// accept(2) does.
int accept_connection(int listener);

// Sends all of `data` on a connected socket; a peer that went away ends the
// send without a SIGPIPE.  False when not everything went.
bool send_all(int fd, std::string_view data);

void set_cloexec(int fd);
void set_nonblocking(int fd, bool on);

}  // namespace vantrel
