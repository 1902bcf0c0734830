// What differs between macOS and Linux, in one place.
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

// Puts a file's data on permanent storage: F_FULLFSYNC on macOS (which also
// flushes the drive's cache), fsync on Linux.  Interrupted calls are
// repeated.  Returns 0 or an errno value.
int full_flush(int fd);

// Makes `to` (which must not exist) a copy-on-write clone of the regular file
// `from` where the file system can (clonefile on macOS, FICLONE on Linux).
// Returns 0 on success, else an errno value; the caller then copies.
int clone_file(const std::string& from, const std::string& to);

}  // namespace vantrel
