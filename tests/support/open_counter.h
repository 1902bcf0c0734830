// How often files are opened while some work runs, by whatever process:
// an inotify watch on each file's folder, read once the work is done (the
// system queues an open's event before the open returns).  The closes are
// watched too, as the system folds an event into an identical one still
// unread: an open that comes while an earlier open of the same file is
// still open counts once.  Shared by the tests and the benchmarks that
// count the reads of a client file.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace vt_test {

// The number of opens of each of `files` (in their order) while `work` ran.
// The folders must exist.  Ends the program when inotify is not there.
inline std::vector<int> opens_during(const std::vector<std::string>& files, const std::function<void()>& work) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        std::perror("inotify_init1");
        std::exit(1);
    }
    std::vector<int> watches;
    std::vector<std::string> names;
    for (const std::string& file : files) {
        const size_t slash = file.rfind('/');
        const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
        names.push_back(slash == std::string::npos ? file : file.substr(slash + 1));
        const int wd = ::inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_CLOSE);
        if (wd < 0) {
            std::perror(dir.c_str());
            std::exit(1);
        }
        watches.push_back(wd);
    }
    work();
    std::vector<int> opens(files.size(), 0);
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->mask & IN_Q_OVERFLOW) {
                std::fprintf(stderr, "opens_during: inotify queue overflow\n");
                std::exit(1);
            }
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            for (size_t i = 0; i < files.size(); ++i)
                if ((event->mask & IN_OPEN) && watches[i] == event->wd && name == names[i]) ++opens[i];
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(fd);
    return opens;
}

}  // namespace vt_test
