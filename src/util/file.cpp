/*
 * Wraps POSIX calls for reading, writing, removing and locking files, turning each failure into an
 * Error built from errno. read_file_bytes runs open_for_reading, then read_rest into a growing
 * string; MappedText reads into anonymous private mappings instead, so its memory is unmapped
 * whole when dropped. Each read and write loop repeats a call interrupted by a signal (EINTR).
 * remove_tree unlinks first and descends only into folders opened with O_NOFOLLOW, with
 * remove_contents recursing and keeping the first error.
 */
#include "util/file.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "util/path.h"

namespace vantrel {

Result<std::string> read_file_bytes(const std::string& path) {
    // The status is filled in and then dropped.
    struct stat status;
    return read_file_bytes(path, status);
}

void Fd::reset(int fd) {
    // Closes only a held descriptor; -1 marks none.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// The size of the open file `fd` when it is a regular file that tells one,
// or 0.
size_t regular_size(int fd) {
    struct stat st;
    // Pipes, terminals, special and empty files give 0, so reading then starts small and grows.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return static_cast<size_t>(st.st_size);
    return 0;
}

// Reads `fd` from its position to its end (which may be a pipe's), straight
// into the string, sized from the file when it tells.  Gives 0 or an errno
// value.
int read_rest(int fd, std::string& out) {
    const size_t expected = regular_size(fd);
    // One byte beyond the told size lets a file that did not grow end with a zero read into spare
    // room, with no resize: a 100-byte file fills 100 of 101 bytes, then reads 0.
    out.resize(expected + 1);
    size_t used = 0;
    for (;;) {
        // Doubling plus 16384 gives a file that told no size room fast: the starting size of 1
        // becomes 16386.
        if (used == out.size()) out.resize(out.size() * 2 + 16384);
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    // Trims the spare bytes, so the string holds exactly what was read.
    out.resize(used);
    return 0;
}

}  // namespace

Result<Fd> open_for_reading(const std::string& path) {
    int opened;
    // The errno reported is the one from the last, uninterrupted try.
    do opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (opened < 0 && errno == EINTR);
    if (opened < 0) return Error::last_os();
    return Fd(opened);
}

Result<std::string> read_file_bytes(const std::string& path, struct stat& status) {
    VT_TRY_ASSIGN(Fd fd, open_for_reading(path));
    std::string out;
    // read_rest hands back the errno value itself, which from_os turns into the cause.
    if (int err = read_rest(fd.get(), out)) return Error::from_os(err);
    // The status comes from the descriptor after reading, so it describes the file that was read
    // even if the path now names another.
    if (::fstat(fd.get(), &status) != 0) return Error::last_os();
    return out;
}

MappedText::MappedText(MappedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    if (this != &other) {
        // Drops the current mapping before taking the other's; the self check keeps an object from
        // unmapping what it is about to keep.
        if (data_) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

MappedText::~MappedText() {
    if (data_) ::munmap(data_, capacity_);
}

Result<MappedText> MappedText::read_from_start(int fd) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    auto mapped = [](size_t bytes) -> char* {
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    };
    const size_t expected = regular_size(fd);
    MappedText text;
    // One byte more than the file tells, so that its end is seen without a
    // larger mapping.
    text.capacity_ = (expected / page + 1) * page;
    // A whole number of pages above the told size: a 4096-byte file with 4096-byte pages gets
    // 8192.
    text.data_ = mapped(text.capacity_);
    if (!text.data_) return Error::last_os();
    for (;;) {
        if (text.size_ == text.capacity_) {
            // The file grew while it was read.
            const size_t larger = text.capacity_ * 2;
            char* data = mapped(larger);
            if (!data) return Error::last_os();
            // The read bytes go into the doubled mapping before the old one is unmapped; if
            // mapping fails, text's destructor unmaps the old one.
            std::memcpy(data, text.data_, text.size_);
            ::munmap(text.data_, text.capacity_);
            text.data_ = data;
            text.capacity_ = larger;
        }
        // pread at the count read so far reads from offset 0 whatever the descriptor's position,
        // and leaves that position unchanged.
        ssize_t n = ::pread(fd, text.data_ + text.size_, text.capacity_ - text.size_, static_cast<off_t>(text.size_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::last_os();
        }
        // A zero read is the end; the spare bytes past size_ stay mapped but outside view().
        if (n == 0) return text;
        text.size_ += static_cast<size_t>(n);
    }
}

Result<void> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::last_os();
        }
        // A write that takes zero bytes would loop forever, so it ends with its own error.
        if (n == 0) return Error("failed to write whole buffer");
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> remove_file(const std::string& path) {
    // A missing file counts as already removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return Error::last_os().context("cannot remove " + path_display(path));
}

namespace {

// Empties the folder open as `dir` (named `path` for errors) and closes it.
Result<void> remove_contents(int dir, const std::string& path) {
    // On success the listing owns dir and closedir closes it; on failure dir is closed here by
    // hand.
    DIR* listing = ::fdopendir(dir);
    if (!listing) {
        Error failed = Error::last_os().context("cannot remove " + path_display(path));
        ::close(dir);
        return failed;
    }
    Result<void> outcome;
    // Keeps only the first failure and lets the walk go on over the remaining entries.
    auto note = [&](Result<void> r) {
        if (outcome.ok() && !r.ok()) outcome = std::move(r);
    };
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string inner = path_join(path, name);
        // Unlink is tried first, so a file or symbolic link goes at once; only EISDIR or EPERM,
        // which unlinking a folder gives, leads to descending.
        if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (errno != EISDIR && errno != EPERM) {
            note(Error::last_os().context("cannot remove " + path_display(inner)));
            continue;
        }
        // O_NOFOLLOW makes a symbolic link found here fail to open rather than be followed.
        const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
            note(Error::last_os().context("cannot remove " + path_display(inner)));
            continue;
        }
        // The recursion closes sub; the folder's removal is tried even if emptying it failed, and
        // its own failure is noted only when nothing earlier was.
        note(remove_contents(sub, inner));
        if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            note(Error::last_os().context("cannot remove " + path_display(inner)));
    }
    ::closedir(listing);
    return outcome;
}

}  // namespace

// The same unlink-first step as for each entry inside a folder.
Result<void> remove_tree(const std::string& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    if (errno != EISDIR && errno != EPERM) return Error::last_os().context("cannot remove " + path_display(path));
    const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return Error::last_os().context("cannot remove " + path_display(path));
    Result<void> emptied = remove_contents(dir, path);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        // When both emptying and rmdir fail, the emptying error is reported, being the one met
        // first.
        if (!emptied.ok()) return emptied;
        return Error::last_os().context("cannot remove " + path_display(path));
    }
    return emptied;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::optional<FileLock>> FileLock::try_take(const std::string& path, int open_flags) {
    // Fd owns the descriptor from the start, so every early return closes it.
    Fd fd(::open(path.c_str(), open_flags | O_CLOEXEC, 0600));
    if (fd.get() < 0) return Error::last_os().context(path_display(path));
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        // Another holder is no error: the result is an empty optional.
        if (errno == EWOULDBLOCK) return std::optional<FileLock>();
        return Error::last_os().context(path_display(path));
    }
    return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace vantrel
