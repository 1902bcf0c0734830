// Plain file reading and metadata, with operating-system errors as causes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "util/result.h"

namespace vantrel {

// Owns a file descriptor and closes it when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_;
};

// Opens a file for reading (close-on-exec), repeating an interrupted open.
// The error is the operating-system error alone (its os_code() is ENOENT for
// a missing file).
Result<Fd> open_for_reading(const std::string& path);

// The whole content of a file (bytes).  The error is the operating-system
// error alone (its os_code() is ENOENT for a missing file).
Result<std::string> read_file_bytes(const std::string& path);
// The same, with the status of the file read (taken from the open file once
// it is read) in `status`.
Result<std::string> read_file_bytes(const std::string& path, struct stat& status);

// A file's bytes in memory mapped for them alone, which goes back to the
// system whole when the text goes (a large block freed through the allocator
// may stay with the process): for a large file that is read, parsed and
// dropped.
class MappedText {
public:
    MappedText() = default;
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    MappedText(const MappedText&) = delete;
    MappedText& operator=(const MappedText&) = delete;
    ~MappedText();

    std::string_view view() const { return {data_, size_}; }

    // The whole content of the open file `fd` from its start, whatever its
    // position.  The error is the operating-system error alone.
    static Result<MappedText> read_from_start(int fd);

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Writes all of `data`, repeating interrupted and partial writes.  The error:
// the operating-system error, or "failed to write whole buffer" when the
// file accepts nothing more.
Result<void> write_all(int fd, std::string_view data);

// Removes a file; a missing one is no error.  The error: "cannot remove
// {path}" over the operating-system error.
Result<void> remove_file(const std::string& path);

// Removes `path` and, when it is a folder, everything in it, as far as it
// can; symbolic links are removed, never followed.  A missing path is no
// error.  The error: the first operating-system error met, under "cannot
// remove {path}" for the item it was met on.
Result<void> remove_tree(const std::string& path);

// Whether the file system gives the item's metadata, symbolic links followed.
bool path_exists(const std::string& path);

// An exclusive lock (flock) on a file or folder, taken without waiting and
// held until destroyed, or until the process ends or replaces itself: its
// descriptor is close-on-exec, so no program started meanwhile keeps it.
class FileLock {
public:
    // None when another holds it.  `open_flags` besides O_CLOEXEC: O_RDONLY |
    // O_DIRECTORY for a folder, O_RDWR | O_CREAT for a lock file (made 0600).
    // Error: the system error under "{path}".
    static Result<std::optional<FileLock>> try_take(const std::string& path, int open_flags);
    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) = delete;

private:
    explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;  // closing it gives up the lock
};

}  // namespace vantrel
