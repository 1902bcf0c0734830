#include "edit/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace vantrel {

namespace {

constexpr mode_t kPermissionBits = 07777;

std::atomic<bool> g_pretend_no_locks{false};

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` and its missing ancestors with 0777 less the umask.
// Returns 0 or an errno value.
int create_dirs(const std::string& path) {
    if (path.empty()) return 0;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    int e = errno;
    if (e == EEXIST) return is_directory(path) ? 0 : EEXIST;
    if (e != ENOENT) return e;
    std::string parent = path_parent(path);
    if (parent.empty() || parent == path) return e;
    if (int pe = create_dirs(parent)) return pe;
    if (::mkdir(path.c_str(), 0777) == 0) return 0;
    e = errno;
    if (e == EEXIST && is_directory(path)) return 0;
    return e;
}

// A temporary file left behind with wider bits would hand them to the
// target, which may hold the gateway key: only the owner's stay.
Result<void> narrow_to_owner(int fd) {
    struct stat held;
    if (::fstat(fd, &held) != 0) return Error::last_os();
    if ((held.st_mode & ~mode_t{S_IFMT} & ~mode_t{0600}) != 0 && ::fchmod(fd, held.st_mode & 0600) != 0)
        return Error::last_os();
    return {};
}

// Opens the temporary file and takes the exclusive lock that keeps two
// writers of one target (threads or processes) off it at the same time.
// A writer that waited for the lock finds the path renamed away by the one
// before it, or naming a newer file; it then starts again on the file that
// the path names now.  Gives the locked descriptor, or the system error.
Result<int> open_locked_temporary(const std::string& tmp, bool readable) {
    for (;;) {
        Fd fd(::open(tmp.c_str(), (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC, 0600));
        if (fd.get() < 0) return Error::last_os();
        int rc;
        do {
            rc = g_pretend_no_locks ? (errno = ENOLCK, -1) : ::flock(fd.get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            // A file system without locks: write as before, unguarded.
            if (errno != ENOLCK && errno != EOPNOTSUPP) return Error::last_os();
            VT_TRY(narrow_to_owner(fd.get()));
            return fd.release();
        }
        struct stat held, named;
        if (::fstat(fd.get(), &held) != 0) return Error::last_os();
        if (::stat(tmp.c_str(), &named) != 0) {
            if (errno == ENOENT) continue;
            return Error::last_os();
        }
        if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) continue;
        VT_TRY(narrow_to_owner(fd.get()));
        return fd.release();
    }
}

// Copies the data of the file open as `from` into the new file `to`.  The
// error: the system error (EEXIST when `to` already exists, untouched), or
// the write's.
Result<void> copy_data(int from, const std::string& to) {
    Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (dst.get() < 0) return Error::last_os();
    char buf[64 * 1024];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            Error failed = Error::last_os();
            ::unlink(to.c_str());
            return failed;
        }
        if (n == 0) break;
        at += n;
        if (auto written = write_all(dst.get(), std::string_view(buf, static_cast<size_t>(n))); !written.ok()) {
            ::unlink(to.c_str());
            return std::move(written).error();
        }
    }
    return {};
}

// Gives the copy `to` the permission bits and times of the source.
Result<void> copy_metadata(const struct stat& source, const std::string& to) {
    if (::chmod(to.c_str(), source.st_mode & kPermissionBits) != 0) return Error::last_os();
    struct timespec times[2];
    file_times(source, times);
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return Error::last_os();
    return {};
}

std::atomic<WriteFault> g_write_fault{nullptr};

Result<void> write_fault(WriteStep step, const std::string& path) {
    WriteFault fault = g_write_fault.load(std::memory_order_relaxed);
    if (!fault) return {};
    return fault(step, path);
}

long long current_unix_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string temporary_path(std::string_view path) {
    // Trailing slashes belong to no component: the temporary file of
    // "dir/settings.json/" is "dir/settings.tmp", beside the target.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    size_t dot = path.rfind('.');
    std::string out(path);
    if (dot != std::string_view::npos && dot > name_start) {
        out.resize(dot + 1);
        out += "tmp";
    } else {
        out += ".tmp";
    }
    return out;
}

std::string backup_file_name(std::string_view path) {
    std::string text = lossy_utf8(path);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        char c = text[pos];
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-';
        out += keep ? c : '_';
        if (!decode_utf8(text, pos)) ++pos;  // cannot happen after lossy_utf8
    }
    return out;
}

std::string backup_folder(std::string_view store_dir, long long unix_seconds) {
    return path_join(path_join(store_dir, "backups"), std::to_string(std::max(unix_seconds, 0LL)));
}

void pretend_no_file_locks_for_testing(bool on) { g_pretend_no_locks = on; }

Result<void> create_directories(const std::string& dir) {
    if (int e = create_dirs(dir)) return Error::from_os(e).context("cannot create " + path_display(dir));
    return {};
}

void set_write_fault_for_testing(WriteFault fault) { g_write_fault.store(fault, std::memory_order_relaxed); }

namespace {

// Puts the written temporary file `tmp` in the place of `path` while `path`
// is still `expected`; false when it is not (the temporary file then goes,
// and whatever another program saved stays).  The file is swapped in and
// what it displaced is looked at, so that no save can come between the look
// and the replacement: one that came is swapped back at once.  A new file
// goes in only where still nothing is.  Where the file system can do
// neither, a look right before a plain rename.  `tmp` is locked by the
// caller.
Result<bool> replace_if_unchanged(const std::string& tmp, const std::string& path, const FileStamp& expected) {
    auto changed = [&] {
        ::unlink(tmp.c_str());
        return false;
    };
    auto failed = [&](Error cause) { return std::move(cause).context("cannot replace " + path_display(path)); };
    struct stat there;
    const bool vacant = ::lstat(path.c_str(), &there) != 0 && errno == ENOENT;
    if (!expected.exists && vacant) {
        auto moved = rename_no_replace(tmp, path);
        if (moved.ok()) return true;
        if (moved.error().os_code() == EEXIST) return changed();
        if (!cannot_swap(moved.error())) return failed(std::move(moved).error());
    } else if (expected.exists && !vacant) {
        auto swapped = exchange_paths(tmp, path);
        if (swapped.ok()) {
            if (file_stamp(tmp) == expected) {
                ::unlink(tmp.c_str());
                return true;
            }
            // Saved by another program in between: its file goes back.
            VT_TRY(exchange_paths(tmp, path).context("cannot replace " + path_display(path)));
            return changed();
        }
        if (!cannot_swap(swapped.error())) return failed(std::move(swapped).error());
    }
    if (file_stamp(path) != expected) return changed();
    if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(Error::last_os());
    return true;
}

// What writes the data into the temporary file's descriptor.
using Fill = std::function<Result<void>(int fd)>;

// write_atomic, the data written by `fill`, the temporary file given `bits`
// (when there are any) before it replaces the target, so that the file never
// shows with other bits.  With `expected`, the target is looked at again
// right before the rename: when it is no longer that, the temporary file
// goes and the answer is false (nothing replaced).  With `kept`, the new
// file stays open for reading there, its lock given up.
Result<bool> write_atomic_with(const std::string& path, const Fill& fill, std::optional<mode_t> bits,
                               const FileStamp* expected = nullptr, Fd* kept = nullptr) {
    VT_TRY(write_fault(WriteStep::Open, path));
    VT_TRY(create_directories(path_parent(path)));

    std::string tmp = temporary_path(path);
    auto opened = open_locked_temporary(tmp, kept != nullptr);
    if (!opened.ok()) return std::move(opened).error().context("cannot write " + path_display(tmp));
    // Closing also gives up the lock, after the rename below.
    Fd fd(*opened);
    int rc;
    do {
        rc = ::ftruncate(fd.get(), 0);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Error::last_os().context("cannot write " + path_display(tmp));

    VT_TRY(fill(fd.get()));
    VT_TRY(full_flush(fd.get()));
    if (bits) {
        do {
            rc = ::fchmod(fd.get(), *bits);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) return Error::last_os();
    }
    VT_TRY(write_fault(WriteStep::Rename, path));
    if (expected) {
        VT_TRY_ASSIGN(const bool replaced, replace_if_unchanged(tmp, path, *expected));
        if (!replaced) return false;
    } else if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return Error::last_os().context("cannot replace " + path_display(path));
    }
    VT_TRY(write_fault(WriteStep::Renamed, path));
    if (kept) {
        // A writer waiting for the temporary file's lock goes on, and finds
        // that file renamed away.
        if (!g_pretend_no_locks) ::flock(fd.get(), LOCK_UN);
        *kept = std::move(fd);
    }
    return true;
}

Fill data_fill(std::string_view data) {
    return [data](int fd) { return write_all(fd, data); };
}

FileStamp stamp_of(const struct stat& st) {
    struct timespec times[2];
    file_times(st, times);
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.size = static_cast<unsigned long long>(st.st_size);
    stamp.mode = static_cast<unsigned>(st.st_mode);
    stamp.modified_sec = static_cast<long long>(times[1].tv_sec);
    stamp.modified_nsec = static_cast<long long>(times[1].tv_nsec);
    return stamp;
}

// The parts of a partial backup copy's name, "<name>~<pid>~<n>": its pid,
// or none for any other name.
std::optional<pid_t> partial_copy_pid(std::string_view name) {
    const size_t last = name.rfind('~');
    if (last == std::string_view::npos || last == 0 || last + 1 == name.size()) return std::nullopt;
    const size_t first = name.rfind('~', last - 1);
    if (first == std::string_view::npos || first == 0 || first + 1 == last) return std::nullopt;
    auto digits = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid = name.substr(first + 1, last - first - 1);
    if (!digits(pid) || !digits(name.substr(last + 1)) || pid.size() > 9) return std::nullopt;
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

// The name of a partial copy of `copy` made by this process.
std::string partial_copy_name(const std::string& copy) {
    static std::atomic<unsigned> count{0};
    return copy + "~" + std::to_string(::getpid()) + "~" + std::to_string(count++);
}

bool process_runs(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// The names in a directory (none when it cannot be read).
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const struct dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(d);
    return names;
}

}  // namespace

Result<void> write_atomic(const std::string& path, std::string_view data) {
    VT_TRY(write_atomic_with(path, data_fill(data), std::nullopt));
    return {};
}

Result<Fd> write_atomic_kept(const std::string& path, const std::function<Result<void>(int fd)>& fill) {
    Fd kept;
    VT_TRY(write_atomic_with(path, fill, std::nullopt, nullptr, &kept));
    return kept;
}

FileStamp fd_stamp(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return FileStamp{};
    return stamp_of(st);
}

FileStamp file_stamp(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return FileStamp{};
    return stamp_of(st);
}

Result<std::string> read_stamped(const std::string& path, FileStamp& stamp) {
    struct stat st;
    auto bytes = read_file_bytes(path, st);
    stamp = bytes.ok() ? stamp_of(st) : FileStamp{};
    return bytes;
}

Result<bool> write_if_unchanged(const std::string& path, std::string_view data, unsigned kept_bits,
                                FileStamp& expected) {
    std::optional<mode_t> bits;
    if (expected.exists) bits = static_cast<mode_t>(expected.mode & kPermissionBits & kept_bits);
    VT_TRY_ASSIGN(const bool written, write_atomic_with(path, data_fill(data), bits, &expected));
    if (written) expected = file_stamp(path);
    return written;
}

Result<bool> remove_if_unchanged(const std::string& path, const FileStamp& expected) {
    if (file_stamp(path) != expected) return false;
    if (expected.exists) VT_TRY(remove_file(path));
    return true;
}

Result<void> remove_stale_temporary(const std::string& path) {
    const std::string tmp = temporary_path(path);
    struct stat named;
    if (::lstat(tmp.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
    Fd fd(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return {};
    int rc;
    do {
        rc = g_pretend_no_locks ? (errno = ENOLCK, -1) : ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    // Locked by a writer: under way, not stale.
    if (rc != 0 && errno != ENOLCK && errno != EOPNOTSUPP) return {};
    struct stat held;
    if (::fstat(fd.get(), &held) != 0 || ::lstat(tmp.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return {};
    return remove_file(tmp);
}

std::vector<BackupCopy> backup_copies(const std::string& store_dir) {
    std::vector<BackupCopy> copies;
    const std::string root = path_join(store_dir, "backups");
    for (const std::string& second : names_in(root)) {
        if (second.empty() || second.size() > 18 ||
            !std::all_of(second.begin(), second.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string folder = path_join(root, second);
        for (const std::string& name : names_in(folder)) {
            const std::string path = path_join(folder, name);
            struct stat st;
            if (partial_copy_pid(name) || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            copies.push_back(BackupCopy{path, std::stoll(second)});
        }
    }
    return copies;
}

Result<void> replace_backup_copy(const std::string& copy, std::string_view data) {
    auto failed = [&](Error cause) { return std::move(cause).context("cannot write " + path_display(copy)); };
    struct stat source;
    if (::stat(copy.c_str(), &source) != 0) return failed(Error::last_os());
    const std::string partial = partial_copy_name(copy);
    Fd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return failed(Error::last_os());
    Result<void> written = write_all(fd.get(), data);
    if (written.ok()) written = full_flush(fd.get());
    if (written.ok()) written = copy_metadata(source, partial);
    if (written.ok() && ::rename(partial.c_str(), copy.c_str()) != 0) written = Error::last_os();
    if (!written.ok()) {
        ::unlink(partial.c_str());
        return failed(std::move(written).error());
    }
    return {};
}

Result<void> remove_partial_backups(const std::string& store_dir, bool all) {
    const std::string root = path_join(store_dir, "backups");
    for (const std::string& second : names_in(root)) {
        const std::string folder = path_join(root, second);
        for (const std::string& name : names_in(folder)) {
            std::optional<pid_t> pid = partial_copy_pid(name);
            if (!pid || (!all && process_runs(*pid))) continue;
            VT_TRY(remove_file(path_join(folder, name)));
        }
    }
    return {};
}

Result<void> backup_file_at(const std::string& store_dir, const std::string& path, long long unix_seconds) {
    struct stat source;
    if (::stat(path.c_str(), &source) != 0) return {};

    std::string folder = backup_folder(store_dir, unix_seconds);
    if (int e = create_dirs(folder)) return Error::from_os(e);
    // Copies that killed processes left go now; one that cannot be removed
    // stays for a later backup, or for logout, which reports it.
    (void)remove_partial_backups(store_dir, false);

    std::string copy = path_join(folder, backup_file_name(path));
    struct stat existing;
    if (::lstat(copy.c_str(), &existing) == 0) return {};

    auto failed = [&](Error cause) { return std::move(cause).context("cannot back up " + path_display(path)); };
    if (S_ISDIR(source.st_mode)) return failed(Error::from_os(EISDIR));
    if (!S_ISREG(source.st_mode)) return failed(Error("not a regular file"));

    // The copy is made under a name no backup file can have ('~' is never
    // in one) and renamed into place only whole, so that a copy cut short
    // by a kill or a file-size limit never stands as the backup.
    std::string partial = partial_copy_name(copy);
    ::unlink(partial.c_str());  // left by a killed process of the same id
    // Opened once for the clone and, where the file system cannot clone, the
    // copy.
    auto from = open_for_reading(path);
    if (!from.ok()) return failed(std::move(from).error());
    if (auto cloned = clone_file(from->get(), partial); !cloned.ok()) {
        if (auto copied = copy_data(from->get(), partial); !copied.ok()) return failed(std::move(copied).error());
    }
    if (auto copied = copy_metadata(source, partial); !copied.ok()) {
        ::unlink(partial.c_str());
        return failed(std::move(copied).error());
    }
    // A link never replaces: of two whole copies of one second the first
    // stays.  Where the file system has no links, a rename does.
    if (::link(partial.c_str(), copy.c_str()) == 0 || errno == EEXIST) {
        ::unlink(partial.c_str());
        return {};
    }
    if (::rename(partial.c_str(), copy.c_str()) != 0) {
        Error cause = Error::last_os();
        ::unlink(partial.c_str());
        return failed(std::move(cause));
    }
    return {};
}

Result<void> backup_file(const std::string& store_dir, const std::string& path) {
    return backup_file_at(store_dir, path, current_unix_seconds());
}

Result<void> write_keep_mode(const std::string& path, std::string_view data) {
    return write_keep_mode(path, data, kPermissionBits);
}

Result<void> write_keep_mode(const std::string& path, std::string_view data, unsigned kept_bits) {
    struct stat before;
    if (::stat(path.c_str(), &before) != 0) return write_atomic(path, data);
    // The bits go onto the temporary file, so that the replaced file has them
    // from the moment it appears.
    VT_TRY(write_atomic_with(path, data_fill(data), static_cast<mode_t>(before.st_mode & kPermissionBits & kept_bits)));
    return {};
}

}  // namespace vantrel
