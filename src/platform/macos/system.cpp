/*
 * Reports macOS as the build's host and finds the running executable's path.
 */
#include "platform/system.h"

#include <cerrno>
#include <cstdint>
#include <mach-o/dyld.h>
#include <string>

namespace vantrel {

HostKind build_host_kind() { return HostKind::MacOS; }

Result<std::string> os_executable_path() {
    uint32_t size = 0;
    // This sizing call fails, but it stores the needed length, NUL included, in size.
    _NSGetExecutablePath(nullptr, &size);
    std::string buf(size, '\0');
    if (_NSGetExecutablePath(buf.data(), &size) != 0) return Error::from_os(ENAMETOOLONG);
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

}  // namespace vantrel
