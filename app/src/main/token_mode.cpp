/*
 * Prints the stored gateway key and a line feed on standard output, using a local write loop that
 * reports errno values, and maps failures to exit codes 1 and 101.
 */
#include "token_mode.h"

#include <cerrno>
#include <string>
#include <unistd.h>

#include "key_store.h"

namespace vantrel {

namespace {

// Writes everything; returns 0 or an errno value.
int write_all(int fd, const std::string& data) {
    size_t done = 0;
    // Loops because write may accept fewer bytes than asked. EINTR retries, and a zero-byte write
    // is reported as EIO so the loop cannot spin.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int run_token_mode() {
    auto key = gateway_token();
    if (!key.ok()) {
        (void)write_all(2, "vantrel: " + key.error().outermost() + "\n");
        return 1;
    }
    std::string line = std::move(key).value();
    line += '\n';
    if (int err = write_all(1, line)) {
        (void)write_all(2, "vantrel: cannot write the key: " + Error::from_os(err).message() + "\n");
        return 101;
    }
    return 0;
}

}  // namespace vantrel
