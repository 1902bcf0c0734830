#include "platform/system.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <sys/clonefile.h>
#elif defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace vantrel {

namespace {

constexpr HostKind kBuildHost =
#if defined(__APPLE__)
    HostKind::MacOS;
#else
    HostKind::Linux;
#endif

std::atomic<HostKind> g_host{kBuildHost};
std::mutex g_tools_mutex;
ToolPaths& tools_slot() {
    static ToolPaths paths;
    return paths;
}

}  // namespace

HostKind host_kind() { return g_host.load(); }
void set_host_kind_for_testing(HostKind kind) { g_host.store(kind); }
void reset_host_kind_for_testing() { g_host.store(kBuildHost); }

ToolPaths tool_paths() {
    std::lock_guard lock(g_tools_mutex);
    return tools_slot();
}
Command opener_command(const std::string& target) {
    ToolPaths tools = tool_paths();
    Command cmd;
    cmd.program = host_kind() == HostKind::MacOS ? tools.open : tools.xdg_open;
    cmd.args = {target};
    cmd.input = Input::Inherit;
    return cmd;
}

void set_tool_paths_for_testing(const ToolPaths& paths) {
    std::lock_guard lock(g_tools_mutex);
    tools_slot() = paths;
}
void reset_tool_paths_for_testing() { set_tool_paths_for_testing(ToolPaths{}); }

Result<std::string> os_executable_path() {
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return Error::from_os(ENAMETOOLONG);
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
#else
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
#endif
}

int full_flush(int fd) {
    for (;;) {
#if defined(__APPLE__)
        int rc = ::fcntl(fd, F_FULLFSYNC);
#else
        int rc = ::fsync(fd);
#endif
        if (rc == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int clone_file(const std::string& from, const std::string& to) {
#if defined(__APPLE__)
    if (::clonefile(from.c_str(), to.c_str(), 0) == 0) return 0;
    return errno;
#elif defined(__linux__)
    int src = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0) return errno;
    int dst = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (dst < 0) {
        int e = errno;
        ::close(src);
        return e;
    }
    int rc = ::ioctl(dst, FICLONE, src);
    int e = rc == 0 ? 0 : errno;
    ::close(src);
    ::close(dst);
    if (e != 0) ::unlink(to.c_str());
    return e;
#else
    (void)from;
    (void)to;
    return ENOTSUP;
#endif
}

}  // namespace vantrel
