#include "platform/system.h"

#include <climits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrel {

HostKind build_host_kind() { return HostKind::Linux; }

Result<std::string> os_executable_path() {
    std::vector<char> buf(PATH_MAX);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return Error::last_os();
        if (static_cast<size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<size_t>(n));
            // An executable replaced while it runs (an update) is shown with
            // this mark; the path itself names the new file.
            constexpr std::string_view kReplaced = " (deleted)";
            struct stat st;
            if (path.size() > kReplaced.size() && path.compare(path.size() - kReplaced.size(), kReplaced.size(), kReplaced) == 0 &&
                ::stat(path.c_str(), &st) != 0)
                path.resize(path.size() - kReplaced.size());
            return path;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace vantrel
