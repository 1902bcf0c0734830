// Helpers shared by the tests: temporary directories, environment changes
// that are undone, files, fake tools, the host kind and tool paths for the
// length of a test, and running processes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"

namespace vt_test {

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

// Sets or unsets environment variables for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv& set(const std::string& name, const std::string& value);
    ScopedEnv& unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes `content` to `path` (parents created), with the given mode.
void write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
unsigned file_mode(const std::string& path);  // permission bits
void make_dirs(const std::string& path);

// A fake command-line tool: an executable shell script `dir/name` that
// records every call as one line of `dir/name.calls` (its arguments joined by
// single spaces), and with `RecordInput` what it read from standard input in
// `dir/name.input`, then runs `body`.
class FakeTool {
public:
    enum Input { IgnoreInput, RecordInput };
    FakeTool(const std::string& dir, const std::string& name, const std::string& body = "",
             Input input = IgnoreInput);
    const std::string& path() const { return path_; }
    // Every complete line recorded so far ("" before the first call).
    std::string calls() const;
    std::string input() const;
    // Forgets the calls and input recorded so far.
    void clear() const;

private:
    std::string path_;
};

// Chooses the host kind (if given) until `set` or the end of the object's
// life, then gives back the system's own.
class ScopedHostKind {
public:
    ScopedHostKind() = default;
    explicit ScopedHostKind(vantrel::HostKind kind) { vantrel::set_host_kind_for_testing(kind); }
    ~ScopedHostKind() { vantrel::reset_host_kind_for_testing(); }
    ScopedHostKind(const ScopedHostKind&) = delete;
    ScopedHostKind& operator=(const ScopedHostKind&) = delete;
    void set(vantrel::HostKind kind) { vantrel::set_host_kind_for_testing(kind); }
};

// Points the tool paths at the given ones for the lifetime of the object,
// then gives back the system's own.
class ScopedToolPaths {
public:
    explicit ScopedToolPaths(const vantrel::ToolPaths& paths = {}) { vantrel::set_tool_paths_for_testing(paths); }
    ~ScopedToolPaths() { vantrel::reset_tool_paths_for_testing(); }
    ScopedToolPaths(const ScopedToolPaths&) = delete;
    ScopedToolPaths& operator=(const ScopedToolPaths&) = delete;
    void set(const vantrel::ToolPaths& paths) { vantrel::set_tool_paths_for_testing(paths); }
};

// The built `vantrel` executable.
std::string vantrel_exe();

// A child's whole environment: nothing of the test's own is passed on but
// the sanitizer settings, which follow unless set here.
using Env = std::map<std::string, std::string>;

struct RunOptions {
    int out_fd = -1;  // when set, standard output goes to this descriptor and is not captured
};

// Runs a program (a path) with an empty standard input and waits for it;
// throws when it cannot be started.
vantrel::ProcessOutput run(const std::string& program, const std::vector<std::string>& args, const Env& env = {},
                           const RunOptions& options = {});

// Checks `condition` every few milliseconds until it holds (true) or `limit`
// has passed (false).  The limit only guards against a hang: a busy machine
// may take many seconds for what is quick on an idle one.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs `body` in a forked child, whose exit code is what `body` returns.
pid_t fork_child(const std::function<int()>& body);
// The wait status of a child, waiting through interruptions.
int wait_child(pid_t pid);

}  // namespace vt_test
