// What differs between macOS and Linux, in one place (with files.h,
// descriptors.h and key_backend.h; the per-system forms sit in linux/ and
// macos/, chosen by the build).
//
// Every form that only runs a tool (the Keychain through `security`, the
// running check and quit request through `osascript`, opening through `open`)
// is written for both systems and chosen at run time by `host_kind()`, so the
// macOS forms run on Linux too with fake tools.  Tests point the tool paths at
// fake executables and may pick the macOS forms with `set_host_kind_for_testing`.
#pragma once

#include <string>

#include "platform/process.h"
#include "util/result.h"

namespace vantrel {

enum class HostKind { MacOS, Linux };

// The system this build runs on, unless a test chose otherwise.
HostKind host_kind();
// The system this build is for (chosen by the build).
HostKind build_host_kind();
void set_host_kind_for_testing(HostKind kind);
void reset_host_kind_for_testing();

struct ToolPaths {
    std::string security = "/usr/bin/security";
    std::string osascript = "/usr/bin/osascript";
    std::string open = "/usr/bin/open";        // macOS: URLs, files, apps by bundle id
    std::string xdg_open = "/usr/bin/xdg-open"; // Linux: URLs and files
};

// A copy of the tool paths in force.
ToolPaths tool_paths();
// Opening a URL or a file with the user's default program: `open` on macOS,
// `xdg-open` on Linux, with the target as its only argument and standard
// input inherited (the caller decides about the output and about waiting).
Command opener_command(const std::string& target);
void set_tool_paths_for_testing(const ToolPaths& paths);
void reset_tool_paths_for_testing();

// The path of the running executable as the operating system gives it
// (macOS: _NSGetExecutablePath; Linux: /proc/self/exe), not canonicalised.
// The error is the system error.
Result<std::string> os_executable_path();

}  // namespace vantrel
