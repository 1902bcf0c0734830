/*
 * Starts programs with posix_spawn. Standard input goes to a pipe or to the caller's input, and
 * each output goes to a pipe, /dev/null or the caller's stream. Spawner owns the spawn attributes,
 * the file actions and the pipes; after a spawn, the parent keeps only its own ends. run_process
 * feeds input and reads output in one poll loop until every pipe is closed, then waits for the
 * status. spawn_detached writes the input once and leaves reaping to a detached thread.
 */
#include "platform/process.h"

#include "platform/descriptors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vantrel {

namespace {

// Owns both ends of a pipe. -1 marks a closed end, so closing twice is harmless and the destructor
// closes whatever is left.
struct Pipe {
    int r = -1, w = -1;
    bool open() {
        int fds[2];
        if (!open_pipe(fds).ok()) return false;
        r = fds[0];
        w = fds[1];
        return true;
    }
    void close_r() {
        if (r >= 0) ::close(r);
        r = -1;
    }
    void close_w() {
        if (w >= 0) ::close(w);
        w = -1;
    }
    ~Pipe() {
        close_r();
        close_w();
    }
};

class Spawner {
public:
    ~Spawner() {
        if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
        if (attr_ok_) posix_spawnattr_destroy(&attr_);
    }

    // Returns 0 or an errno value.
    int spawn(const Command& cmd, bool capture_allowed, pid_t& pid) {
        if (posix_spawn_file_actions_init(&actions_) != 0) return errno ? errno : ENOMEM;
        actions_ok_ = true;
        if (posix_spawnattr_init(&attr_) != 0) return errno ? errno : ENOMEM;
        attr_ok_ = true;
        // The child starts with default signal handling (SIGPIPE included),
        // whatever this process ignores.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        // Input::Inherit adds no file action, so the child keeps this process's descriptor 0.
        if (cmd.input == Input::Empty) {
            if (!in_.open()) return errno;
            posix_spawn_file_actions_adddup2(&actions_, in_.r, 0);
        }
        if (int e = setup_output(cmd.out, out_, 1, capture_allowed)) return e;
        if (int e = setup_output(cmd.err, err_, 2, capture_allowed)) return e;

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(cmd.program.c_str()));
        for (const auto& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // A name without '/' is searched in PATH: git is looked up, ./git is not.
        int rc = cmd.program.find('/') == std::string::npos
                     ? posix_spawnp(&pid, cmd.program.c_str(), &actions_, &attr_, argv.data(), environ)
                     : posix_spawn(&pid, cmd.program.c_str(), &actions_, &attr_, argv.data(), environ);
        // Dropping the parent's copies of the child's ends is what lets a later read on out_ or
        // err_ see end of file once the child exits.
        in_.close_r();
        out_.close_w();
        err_.close_w();
        return rc;
    }

    Pipe in_, out_, err_;

private:
    // Capture with capture_allowed false falls through to /dev/null, like Output::Null.
    int setup_output(Output mode, Pipe& pipe, int fd, bool capture_allowed) {
        if (mode == Output::Capture && capture_allowed) {
            if (!pipe.open()) return errno;
            posix_spawn_file_actions_adddup2(&actions_, pipe.w, fd);
        } else if (mode != Output::Inherit) {
            posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", O_WRONLY, 0);
        }
        return 0;
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
    bool actions_ok_ = false, attr_ok_ = false;
};

void fill_status(ProcessOutput& result, int status) {
    if (WIFEXITED(status)) {
        result.exited = true;
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

}  // namespace

Result<ProcessOutput> run_process(const Command& cmd) {
    Spawner sp;
    pid_t pid = -1;
    if (int e = sp.spawn(cmd, true, pid)) return Error::from_os(e);

    ProcessOutput result;
    const std::string& data = cmd.input_data;
    size_t written = 0;
    if (sp.in_.w >= 0) {
        ::fcntl(sp.in_.w, F_SETFL, ::fcntl(sp.in_.w, F_GETFL) | O_NONBLOCK);
        // With no data, the child sees end of input at once.
        if (data.empty()) sp.in_.close_w();
    }
    char buf[8192];
    for (;;) {
        pollfd fds[3];
        int n = 0;
        int in_idx = -1, out_idx = -1, err_idx = -1;
        if (sp.in_.w >= 0) { in_idx = n; fds[n++] = {sp.in_.w, POLLOUT, 0}; }
        if (sp.out_.r >= 0) { out_idx = n; fds[n++] = {sp.out_.r, POLLIN, 0}; }
        if (sp.err_.r >= 0) { err_idx = n; fds[n++] = {sp.err_.r, POLLIN, 0}; }
        // The loop ends once every pipe is closed; the poll set is rebuilt each round from the
        // ends still open.
        if (n == 0) break;
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // POLLERR or POLLHUP means the child no longer reads, so the rest of the data is dropped.
        if (in_idx >= 0 && fds[in_idx].revents) {
            if (fds[in_idx].revents & (POLLERR | POLLHUP)) {
                sp.in_.close_w();
            } else {
                ssize_t w = ::write(sp.in_.w, data.data() + written, data.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                else if (w < 0 && errno != EAGAIN && errno != EINTR) sp.in_.close_w();
                if (written == data.size()) sp.in_.close_w();
            }
        }
        // At most one read of 8192 bytes per ready end each round. End of file, or an error other
        // than EINTR or EAGAIN, closes that end.
        auto drain = [&](int idx, Pipe& p, std::string& into) {
            if (idx < 0 || !fds[idx].revents) return;
            ssize_t r = ::read(p.r, buf, sizeof buf);
            if (r > 0) into.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN)) p.close_r();
        };
        drain(out_idx, sp.out_, result.out);
        drain(err_idx, sp.err_, result.err);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return Error::last_os();
    }
    fill_status(result, status);
    return result;
}

Result<void> spawn_detached(const Command& cmd) {
    Spawner sp;
    pid_t pid = -1;
    if (int e = sp.spawn(cmd, false, pid)) return Error::from_os(e);
    // The Spawner's destructor closes the write end on return, so the child then sees end of
    // input.
    if (sp.in_.w >= 0 && !cmd.input_data.empty()) {
        // Small inputs only; a detached child is not fed beyond the pipe buffer.
        ssize_t ignored = ::write(sp.in_.w, cmd.input_data.data(), cmd.input_data.size());
        (void)ignored;
    }
    try {
        // The thread only reaps the child so that it does not linger as a zombie; the status is
        // dropped.
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error& e) {
        // The program runs; only its end goes unnoticed until this one ends.
        return Error(e.what()).context("cannot wait for " + cmd.program);
    }
    return {};
}

}  // namespace vantrel
