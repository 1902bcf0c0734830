/*
 * Process and file-system helpers for the tests. TempDir and ScopedEnv undo their changes in their
 * destructors, and FakeTool writes a shell script whose record files the test reads back through
 * calls() and input(). run() builds the child's whole environment and argument vector and spawns
 * the program with three close-on-exec pipes. It reads standard output and error together with
 * poll until both reach end of file, and only then reaps the child with wait_child(). eventually()
 * polls a condition, and fork_child() with wait_child() runs a function in a child process.
 */
#include "support/test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace vt_test {

TempDir::TempDir() {
    // mkdtemp needs a writable, NUL-terminated template ending in XXXXXX; it replaces the Xs in
    // place and creates the directory with mode 0700, so path_ is read back from the buffer.
    std::string tmpl = (fs::temp_directory_path() / "vantrel-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Every step reports into ec instead of throwing, since a destructor must not throw; a failure
    // only leaves files behind.
    std::error_code ec;
    // Give back permissions that a test took away, so everything can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are skipped so that no directory outside the tree is changed; owner rights are
        // added to the bits already set.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all,
                                                                         fs::perm_options::add, ec);
    }
    ::chmod(path_.c_str(), 0700);
    fs::remove_all(path_, ec);
}

ScopedEnv::~ScopedEnv() {
    // Restores each changed name to the value it had before its first change, or unsets it when it
    // was unset then.
    for (auto& [name, value] : saved_) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

void ScopedEnv::remember(const std::string& name) {
    // Only the first change of a name records anything, so set, unset and set again still restore
    // the value from before all of them.
    if (saved_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
}

void make_dirs(const std::string& path) { fs::create_directories(path); }

// The inner block closes the stream before chmod, and chmod sets the mode whatever the process
// umask; a file that cannot be opened throws, while a failed chmod is not reported.
void write_file(const std::string& path, const std::string& content, unsigned mode) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot write " + path);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// Reads the whole file as bytes; throws when it cannot be opened.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

unsigned file_mode(const std::string& path) {
    struct stat st;
    // stat follows links, and a missing path gives 0. The mask keeps the permission, setuid,
    // setgid and sticky bits and drops the type: a regular file of mode 0100644 gives 0644.
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

namespace {

// Single-quotes text for the shell; each quote inside closes the string, adds an escaped quote and
// reopens it, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Keeps the text up to and including the last line feed, leaving out a line the tool may still be
// writing: x\ny gives x\n, and a missing file or one without a line feed gives "".
std::string complete_lines(const std::string& path) {
    if (!exists(path)) return "";
    std::string text = read_file(path);
    return text.substr(0, text.rfind('\n') + 1);  // npos + 1 == 0: nothing complete yet
}

}  // namespace

FakeTool::FakeTool(const std::string& dir, const std::string& name, const std::string& body, Input input)
    : path_(dir + "/" + name) {
    // printf '%s\n' with "$*" writes the arguments joined by spaces as one line; appending makes
    // calls from several runs accumulate until clear().
    std::string script = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + quoted(path_ + ".calls") + "\n";
    // cat reads standard input to its end before body runs, so body finds it already consumed.
    if (input == RecordInput) script += "cat >> " + quoted(path_ + ".input") + "\n";
    write_file(path_, script + body + "\n", 0755);
}

std::string FakeTool::calls() const { return complete_lines(path_ + ".calls"); }

// The input is returned whole, complete lines or not, and is empty before the first call or
// without RecordInput.
std::string FakeTool::input() const { return exists(path_ + ".input") ? read_file(path_ + ".input") : ""; }

// A missing file is fine here, as unlink's failure is ignored.
void FakeTool::clear() const {
    ::unlink((path_ + ".calls").c_str());
    ::unlink((path_ + ".input").c_str());
}

// The path is fixed at build time by a compile definition.
std::string vantrel_exe() { return VANTREL_EXE; }

namespace {

// Closes the descriptors it holds when it goes.
struct Fds {
    std::vector<int> fds;
    int add(int fd) {
        fds.push_back(fd);
        return fd;
    }
    // Closing sets fd to -1 and drops it from the list, so the destructor never closes it again
    // and the read loop in run() treats that stream as finished.
    void close(int& fd) {
        if (fd < 0) return;
        ::close(fd);
        std::erase(fds, fd);
        fd = -1;
    }
    ~Fds() {
        for (int fd : fds) ::close(fd);
    }
};

}  // namespace

vantrel::ProcessOutput run(const std::string& program, const std::vector<std::string>& args, const Env& given,
                           const RunOptions& options) {
    // The child sees only the given variables plus the sanitizer settings of this process, and a
    // given value for one of those wins.
    Env env = given;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name); value && !env.count(name)) env[name] = value;
    std::vector<std::string> env_entries;
    for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    // envp and argv point into env_entries and the caller's strings, which must live until
    // posix_spawn returns; the casts are needed only because posix_spawn takes char* arrays.
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    Fds fds;
    int in[2], out[2], err[2];
    // Close-on-exec keeps every pipe end out of the child except the three that dup2 places on 0,
    // 1 and 2, which lose the flag; a stray write end in the child would keep the reads below from
    // seeing end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make pipes");
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) fds.add(fd);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    // With out_fd set, standard output goes straight to that descriptor and out[1] is not used by
    // the child.
    posix_spawn_file_actions_adddup2(&actions, options.out_fd >= 0 ? options.out_fd : out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The child starts with default signal handling and nothing blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attr, &signals);
    // Only SIGPIPE is reset to default, as an ignored signal stays ignored across exec.
    sigaddset(&signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &signals);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot run " + program + ": " + std::strerror(rc));
    // The parent drops the child's ends so that end of file arrives once the child side has closed
    // them.
    fds.close(in[0]);
    fds.close(out[1]);
    fds.close(err[1]);
    if (options.out_fd >= 0) fds.close(out[0]);

    vantrel::ProcessOutput result;
    fds.close(in[1]);  // an empty standard input
    char buf[8192];
    // Both streams are read together so the child never blocks on a full pipe; poll skips entries
    // whose fd is -1, so a finished or unused stream drops out of the wait.
    while (out[0] >= 0 || err[0] >= 0) {
        pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};  // < 0: left out
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        std::pair<int*, std::string*> streams[] = {{&out[0], &result.out}, {&err[0], &result.err}};
        for (size_t i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            auto [fd, into] = streams[i];
            // A read of 0 or an error other than EINTR ends that stream; EINTR leaves it for the
            // next poll.
            ssize_t n = ::read(*fd, buf, sizeof buf);
            if (n > 0) into->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR) fds.close(*fd);
        }
    }
    // The child is reaped only after both streams have closed.
    int status = wait_child(pid);
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

// The condition is always checked at least once, even with a zero limit, and false comes only
// right after a failed check once the limit has passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

pid_t fork_child(const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("cannot fork");
    // _exit skips atexit handlers, static destructors and stdio flushing, so nothing buffered in
    // the parent is written twice; only the low 8 bits of the result reach the parent, so 256
    // reads as 0.
    if (pid == 0) ::_exit(body());
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    // Retries only when a signal interrupts the wait; any other failure returns the status still
    // at 0.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace vt_test
