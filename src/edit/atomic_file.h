// Writing files so that a file on disk is always wholly old or wholly new,
// and copying a user's file aside before it is rewritten.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/file.h"
#include "util/result.h"

namespace vantrel {

// The temporary file beside `path`: its extension replaced by "tmp"
// (settings.json -> settings.tmp, key -> key.tmp, .profile -> .profile.tmp).
std::string temporary_path(std::string_view path);

// The name under which `path` is copied into a backup folder: the whole path
// as text, every character but ASCII letters, digits, '.' and '-' replaced by
// one '_'.
std::string backup_file_name(std::string_view path);

// The backup folder of the given second: store_dir/backups/<seconds>.
std::string backup_folder(std::string_view store_dir, long long unix_seconds);

// Creates `dir` and its missing ancestors (0777 less the umask); an existing
// directory is fine.  Error: "cannot create {dir}" over the system error.
Result<void> create_directories(const std::string& dir);

// Creates missing parent directories, writes `data` to the temporary file
// (mode 0600; one left behind keeps only its owner's bits), flushes it to
// permanent storage and renames it over `path`.
// Two writers of one target (threads or processes) take turns: each holds a
// lock on the temporary file from opening it until the rename.
Result<void> write_atomic(const std::string& path, std::string_view data);
// write_atomic with the data written piece by piece into the temporary
// file's descriptor by `fill`, so that a large file is never held whole.
// The new file stays open for reading: its descriptor, which the caller
// closes.
Result<Fd> write_atomic_kept(const std::string& path, const std::function<Result<void>(int fd)>& fill);
// Tests: every lock request fails as on a file system without locks.
void pretend_no_file_locks_for_testing(bool on);

// The steps of write_atomic at which a test can make a write fail or end
// the process: before the temporary file is opened, before the rename, and
// right after it.
enum class WriteStep { Open, Rename, Renamed };
// Called at every step of every write while armed; an error it gives is the
// write's error.  Nothing in the product arms it, and unarmed it costs one
// load.  Arm with a function, disarm with nullptr.
using WriteFault = Result<void> (*)(WriteStep step, const std::string& path);
void set_write_fault_for_testing(WriteFault fault);

// Copies an existing file into the backup folder of the current second; a
// missing file is no error, and a copy already made in that second stays.
// The copy appears under its name only whole (copied aside, then linked).
Result<void> backup_file(const std::string& store_dir, const std::string& path);
// backup_file with the second given (tests, and callers that fix the moment).
Result<void> backup_file_at(const std::string& store_dir, const std::string& path, long long unix_seconds);

// write_atomic for a user's file: the file keeps the permission bits it had.
Result<void> write_keep_mode(const std::string& path, std::string_view data);
// The same, keeping only those of the former bits that are in `kept_bits`
// (07700: the owner's bits alone, for a file that holds a secret).
Result<void> write_keep_mode(const std::string& path, std::string_view data, unsigned kept_bits);

// A file as it was read: enough to tell whether another program (an
// editor's save) has replaced or changed it since.  Symbolic links are
// followed; a file that was not there is not `exists`.
struct FileStamp {
    bool exists = false;
    unsigned long long device = 0, inode = 0, size = 0;
    unsigned mode = 0;
    long long modified_sec = 0, modified_nsec = 0;
    bool operator==(const FileStamp&) const = default;
};
// The file's stamp now (a file whose status cannot be read: not `exists`).
FileStamp file_stamp(const std::string& path);
// The stamp of the open file `fd`.
FileStamp fd_stamp(int fd);
// read_file_bytes (util/file.h) with the stamp of what was read; a missing
// file gives its error and a stamp that is not `exists`.
Result<std::string> read_stamped(const std::string& path, FileStamp& stamp);

// write_keep_mode for a user's file that was `expected` when it was read:
// the new file is swapped in and the one it displaced looked at, and when
// another program replaced or changed the file since it was read, its file
// is swapped back at once (where the file system cannot swap, the file is
// looked at right before a plain rename).  Then nothing of ours stays and
// the answer is false.  True once written, with `expected` then the new
// file's stamp.  The bits kept are those of `expected`; a file that was not
// there gets 0600.
Result<bool> write_if_unchanged(const std::string& path, std::string_view data, unsigned kept_bits,
                                FileStamp& expected);
// Removes a file while it still is `expected` (false otherwise); a file
// already gone counts as removed.  Error: "cannot remove {path}".
Result<bool> remove_if_unchanged(const std::string& path, const FileStamp& expected);

// Removes the temporary file of `path` that a write cut short (a kill, a
// failure) left behind; one that a writer holds now is left alone.  Where
// the file system has no locks, only a caller that keeps every other writer
// of `path` out may call it.  Error: "cannot remove {temporary}".
Result<void> remove_stale_temporary(const std::string& path);

// The whole copies in the store's backup folders (partial copies left out),
// each with the second its folder is named after.
struct BackupCopy {
    std::string path;
    long long second = 0;
};
std::vector<BackupCopy> backup_copies(const std::string& store_dir);

// Replaces the backup copy `copy` with `data`, keeping its permission bits
// and times; the new text is written under a partial copy's name first, so
// that a write cut short leaves nothing a later backup does not remove.
Result<void> replace_backup_copy(const std::string& copy, std::string_view data);

// Removes the partial copies that backups cut short left anywhere under
// the store's backup folders: those of processes that no longer run, or
// with `all` every one (a caller that keeps every backup out).  backup_file
// does the former before it copies.  Error: "cannot remove {copy}".
Result<void> remove_partial_backups(const std::string& store_dir, bool all);

}  // namespace vantrel
