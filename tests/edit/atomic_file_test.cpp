#include "edit/atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"
#include "util/file.h"

using namespace vantrel;
using vt_test::exists;
using vt_test::file_mode;
using vt_test::fork_child;
using vt_test::read_file;
using vt_test::TempDir;
using vt_test::wait_child;
using vt_test::write_file;

namespace {

std::string error_text(const Result<void>& r) { return r.ok() ? "ok" : r.error().message(); }

}  // namespace

// ---- names ------------------------------------------------------------------

TEST(AtomicFileNames, TemporaryPathReplacesTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"changes.json", "changes.tmp"},
        {"/s/account.json", "/s/account.tmp"},
        {"/h/.claude/settings.json", "/h/.claude/settings.tmp"},
        {"config.toml", "config.tmp"},
        {"claude-desktop.mobileconfig", "claude-desktop.tmp"},
        {"/s/key", "/s/key.tmp"},
        {"/h/.profile", "/h/.profile.tmp"},
        {".profile", ".profile.tmp"},
        {"archive.old.json", "archive.old.tmp"},
        {"/h/dir.d/key", "/h/dir.d/key.tmp"},  // a dot in a directory name is no extension
        {"/h/name.", "/h/name.tmp"},           // an empty extension is still replaced
        {"/h/.", "/h/..tmp"},                  // a leading dot only: appended
        {"/h/..", "/h/..tmp"},                 // the last dot is not the first character
        // Trailing slashes are no part of the last component: the temporary
        // file stays beside the target, never inside it.
        {"/h/settings.json/", "/h/settings.tmp"},
        {"/h/key//", "/h/key.tmp"},
    };
    for (auto [target, tmp] : cases) EXPECT_EQ(temporary_path(target), tmp) << target;
}

TEST(AtomicFileNames, BackupFileNameKeepsOnlyLettersDigitsDotsAndDashes) {
    const std::pair<std::string, std::string> cases[] = {
        {"/Users/ann/.claude/settings.json", "_Users_ann_.claude_settings.json"},
        {"/home/a b/my_file-2.toml", "_home_a_b_my_file-2.toml"},
        // Every non-ASCII character is one '_', whatever its encoded length.
        {"/home/żółw/ß€😀.json", "_home____w____.json"},
        // Each invalid byte sequence counts as one character.
        {"/tmp/a\xff\xfe" "b", "_tmp_a__b"},
        {"/tmp/c\xe2\x82" "d", "_tmp_c_d"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(backup_file_name(path), name) << path;
}

TEST(AtomicFileNames, BackupFolderIsTheSecondUnderBackups) {
    EXPECT_EQ(backup_folder("/h/.config/vantrel", 1700000000), "/h/.config/vantrel/backups/1700000000");
    EXPECT_EQ(backup_folder("store/", 7), "store/backups/7");
    EXPECT_EQ(backup_folder("store", -86400), "store/backups/0");
}

// ---- write_atomic and write_keep_mode -------------------------------------

TEST(WriteAtomic, CreatesMissingDirectoriesAndWritesAPrivateFile) {
    TempDir dir;
    ::umask(022);
    std::string target = dir / "a/b/settings.json";
    ASSERT_TRUE(write_atomic(target, "{}\n").ok());
    EXPECT_EQ(read_file(target), "{}\n");
    EXPECT_EQ(file_mode(target), 0600u);
    EXPECT_EQ(file_mode(dir / "a"), 0755u);
    EXPECT_EQ(file_mode(dir / "a/b"), 0755u);
    EXPECT_FALSE(exists(dir / "a/b/settings.tmp"));

    // A bare file name is written in the working directory.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Result<void> bare = write_atomic("key", "vt_bare");
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(bare.ok()) << error_text(bare);
    EXPECT_EQ(read_file(dir / "key"), "vt_bare");
}

// Which permission bits the written file ends with.
TEST(WriteAtomic, PermissionBits) {
    struct Case {
        const char* what;
        unsigned existing_mode;  // 0: no target before
        unsigned stale_tmp_mode; // 0: no temporary file left behind
        bool keep_mode;
        unsigned expected;
    };
    const Case cases[] = {
        {"write_keep_mode keeps 0644", 0644, 0, true, 0644},
        {"write_keep_mode keeps special bits", 04751, 0, true, 04751},
        {"write_keep_mode of a new file", 0, 0, true, 0600},
        {"write_atomic replaces 0644 by 0600", 0644, 0, false, 0600},
        // A stale temporary file keeps only its owner's bits: the target
        // (the key file, say) never becomes readable by others through it.
        {"write_atomic over a stale 0644 temporary file", 0644, 0644, false, 0600},
        {"write_atomic over a stale 04640 temporary file", 0, 04640, false, 0600},
        {"write_keep_mode over a stale temporary file", 0604, 0640, true, 0604},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string target = dir / "settings.json";
        if (c.existing_mode) write_file(target, "old", c.existing_mode);
        if (c.stale_tmp_mode) write_file(dir / "settings.tmp", std::string(5000, 'x'), c.stale_tmp_mode);
        Result<void> r = c.keep_mode ? write_keep_mode(target, "new") : write_atomic(target, "new");
        ASSERT_TRUE(r.ok()) << error_text(r);
        // A stale temporary file is truncated and reused, and gone afterwards.
        EXPECT_EQ(read_file(target), "new");
        EXPECT_EQ(file_mode(target), c.expected);
        EXPECT_FALSE(exists(dir / "settings.tmp"));
    }
}

// Where the file system refuses locks the write goes on unguarded, and a
// stale temporary file is narrowed to its owner's bits all the same.
TEST(WriteAtomic, WithoutFileLocksAStaleTemporaryFileIsStillNarrowed) {
    struct NoLocks {
        NoLocks() { pretend_no_file_locks_for_testing(true); }
        ~NoLocks() { pretend_no_file_locks_for_testing(false); }
    } no_locks;
    TempDir dir;
    std::string key = dir / "key";
    write_file(dir / "key.tmp", "stale", 0644);
    Result<void> r = write_atomic(key, "vt_secret");
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(read_file(key), "vt_secret");
    EXPECT_EQ(file_mode(key), 0600u);
    EXPECT_FALSE(exists(dir / "key.tmp"));
}

TEST(WriteAtomic, SymbolicLinkIsReplacedByARegularFile) {
    for (bool keep_mode : {false, true}) {
        SCOPED_TRACE(keep_mode ? "write_keep_mode" : "write_atomic");
        TempDir dir;
        std::string real = dir / "real.json";
        std::string link = dir / "link.json";
        write_file(real, "old", 0640);
        ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);

        Result<void> r = keep_mode ? write_keep_mode(link, "new") : write_atomic(link, "new");
        ASSERT_TRUE(r.ok()) << error_text(r);
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(link), "new");
        EXPECT_EQ(read_file(real), "old");
        EXPECT_EQ(file_mode(real), 0640u);
        // write_keep_mode takes the bits of the file the link pointed to.
        EXPECT_EQ(file_mode(link), keep_mode ? 0640u : 0600u);
    }
}

TEST(WriteAtomic, ParentThatIsAFileCannotBeCreated) {
    TempDir dir;
    // The path is shown as text, with U+FFFD for bytes that are not UTF-8.
    std::string parent = dir / "plain\xff";
    write_file(parent, "x");
    Result<void> r = write_atomic(parent + "/settings.json", "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "cannot create " + dir.path() + "/plain\xEF\xBF\xBD");
    EXPECT_EQ(r.error().os_code(), EEXIST);

    r = write_atomic(parent + "/deeper/settings.json", "{}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "cannot create " + dir.path() + "/plain\xEF\xBF\xBD/deeper");
    EXPECT_EQ(r.error().os_code(), ENOTDIR);
}

TEST(WriteAtomic, TemporaryFileThatCannotBeOpenedNamesTheTemporaryFile) {
    TempDir dir;
    std::string target = dir / "settings.json";
    write_file(target, "old", 0644);
    ::mkdir((dir / "settings.tmp").c_str(), 0755);
    Result<void> r = write_atomic(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "cannot write " + dir.path() + "/settings.tmp: Is a directory (os error 21)");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(file_mode(target), 0644u);
}

// A directory without write permission.  Permission bits do not stop root, so
// a root test run makes the attempt from a child that has given up root.
TEST(WriteAtomic, DirectoryWithoutWritePermission) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::string locked = dir / "locked";
    std::string target = locked + "/settings.json";
    write_file(target, "old", 0644);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = fork_child([&] {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 2;
        if (::access(locked.c_str(), X_OK) != 0) return 3;  // cannot even reach the directory
        std::string text = error_text(write_atomic(target, "new"));
        return ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4;
    });
    ::close(fds[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the temporary directory is out of an unprivileged user's reach";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "cannot write " + locked + "/settings.tmp: Permission denied (os error 13)");
    EXPECT_EQ(read_file(target), "old");
}

TEST(WriteAtomic, RenameFailureNamesTheTargetAndLeavesTheTemporaryFile) {
    TempDir dir;
    std::string target = dir / "settings.json";
    write_file(target + "/inside", "x");  // the target is a non-empty directory
    Result<void> r = write_atomic(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "cannot replace " + target);
    EXPECT_NE(r.error().os_code(), 0);
    EXPECT_EQ(read_file(dir / "settings.tmp"), "new");
    EXPECT_EQ(read_file(target + "/inside"), "x");
}

// Writers of one target, in threads and in separate processes, never hand a
// half-written or mixed file to the rename: readers only ever see one
// writer's whole content.
TEST(WriteAtomic, ConcurrentWritersOfOneTargetNeverMix) {
    TempDir dir;
    std::string target = dir / "changes.json";
    constexpr size_t kSize = 64 * 1024;
    auto content = [](char c) { return std::string(kSize, c) + "end"; };
    ASSERT_TRUE(write_atomic(target, content('0')).ok());
    auto whole = [&](const std::string& text) {
        return text.size() == kSize + 3 && text.compare(kSize, 3, "end") == 0 &&
               text.find_first_not_of(text[0], 0) == kSize;
    };

    constexpr int kWrites = 40;
    // The processes first: a child forked while other threads run could
    // inherit a lock that one of them held.
    std::vector<pid_t> children;
    for (char c : {'p', 'q'}) {
        children.push_back(fork_child([&, c] {
            for (int i = 0; i < kWrites; ++i)
                if (!write_atomic(target, content(c)).ok()) return 1;
            return 0;
        }));
    }
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done) {
            auto text = read_file_bytes(target);
            if (!text.ok() || !whole(*text)) ++bad_reads;
        }
    });
    std::atomic<int> failed_writes{0};
    std::vector<std::thread> writers;
    for (char c : {'a', 'b', 'c'}) {
        writers.emplace_back([&, c] {
            for (int i = 0; i < kWrites; ++i)
                if (!write_atomic(target, content(c)).ok()) ++failed_writes;
        });
    }
    for (auto& t : writers) t.join();
    for (pid_t pid : children) {
        int status = wait_child(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    done = true;
    reader.join();

    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(bad_reads, 0);
    EXPECT_TRUE(whole(read_file(target)));
}

// A process killed at any moment of a rewrite leaves the old or the new
// content, never a mix; the next write takes over its temporary file.
TEST(WriteAtomic, KilledWriterLeavesOldOrNewContent) {
    TempDir dir;
    std::string target = dir / "account.json";
    const std::string first(96 * 1024, 'a');
    const std::string second = std::string(48 * 1024, 'b') + "tail";
    ASSERT_TRUE(write_atomic(target, first).ok());

    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> delay_us(0, 10000);
    for (int round = 0; round < 40; ++round) {
        pid_t pid = fork_child([&] {
            for (unsigned i = 0;; ++i) (void)write_atomic(target, i % 2 ? first : second);
            return 0;
        });
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = wait_child(pid);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string text = read_file(target);
        ASSERT_TRUE(text == first || text == second) << "round " << round << ": " << text.size() << " bytes";
    }
    ASSERT_TRUE(write_atomic(target, "final").ok());
    EXPECT_EQ(read_file(target), "final");
    EXPECT_FALSE(exists(dir / "account.tmp"));
}

// ---- writing what was read -------------------------------------------------

// A write finds the file as it was read, or it writes nothing: an editor's
// save, a file that came or went, or new bits since the read.
TEST(WriteIfUnchanged, ReplacesOnlyTheFileAsItWasRead) {
    struct Case {
        const char* name;
        bool exists_before;
        std::function<void(const std::string&)> meanwhile;  // what another program does after the read
        bool written;
    };
    auto editor_save = [](const std::string& path) {
        write_file(path + ".swp", "by hand\n", 0640);
        ASSERT_EQ(::rename((path + ".swp").c_str(), path.c_str()), 0);
    };
    const Case cases[] = {
        {"nothing happened", true, [](const std::string&) {}, true},
        {"nothing happened to a missing file", false, [](const std::string&) {}, true},
        {"an editor saved", true, editor_save, false},
        {"the file was created", false, editor_save, false},
        {"the file was removed", true, [](const std::string& path) { ::unlink(path.c_str()); }, false},
        {"its bits changed", true, [](const std::string& path) { ::chmod(path.c_str(), 0600); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "settings.json";
        if (c.exists_before) write_file(path, "old\n", 0644);
        FileStamp stamp;
        auto read = read_stamped(path, stamp);
        EXPECT_EQ(read.ok(), c.exists_before);
        EXPECT_EQ(stamp.exists, c.exists_before);
        c.meanwhile(path);
        const std::string before = exists(path) ? read_file(path) : "(none)";

        auto written = write_if_unchanged(path, "new\n", 07777, stamp);
        ASSERT_TRUE(written.ok()) << written.error().message();
        EXPECT_EQ(*written, c.written);
        EXPECT_FALSE(exists(dir / "settings.tmp"));
        if (c.written) {
            EXPECT_EQ(read_file(path), "new\n");
            EXPECT_EQ(file_mode(path), c.exists_before ? 0644u : 0600u);
            EXPECT_EQ(stamp, file_stamp(path));
        } else {
            EXPECT_EQ(exists(path) ? read_file(path) : "(none)", before);
        }

        // Removing goes by the same rule.
        const FileStamp now = file_stamp(path);
        c.meanwhile(path);
        const bool unchanged = now == file_stamp(path);
        auto removed = remove_if_unchanged(path, now);
        ASSERT_TRUE(removed.ok());
        EXPECT_EQ(*removed, unchanged);
        EXPECT_EQ(exists(path), now.exists && !unchanged);
    }
}

// A temporary file that a cut-short write left goes; one that a writer holds
// locked now stays, and so does anything that is not a regular file.
TEST(StaleTemporary, OnlyATemporaryFileNobodyWritesGoes) {
    TempDir dir;
    const std::string target = dir / "config.toml";
    const std::string tmp = dir / "config.tmp";
    EXPECT_TRUE(remove_stale_temporary(target).ok());  // nothing there

    write_file(tmp, "left by a kill");
    int held = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_TRUE(remove_stale_temporary(target).ok());
    EXPECT_TRUE(exists(tmp));
    ::close(held);
    EXPECT_TRUE(remove_stale_temporary(target).ok());
    EXPECT_FALSE(exists(tmp));

    vt_test::make_dirs(tmp);
    EXPECT_TRUE(remove_stale_temporary(target).ok());
    EXPECT_TRUE(exists(tmp));
}

// ---- backup_file ------------------------------------------------------------

TEST(BackupFile, NothingToCopyIsNoErrorAndCreatesNoFolder) {
    TempDir dir;
    std::string store = dir / "store";
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    for (const std::string& path : {dir / "missing.json", dir / "dangling"}) {
        Result<void> r = backup_file(store, path);
        EXPECT_TRUE(r.ok()) << path << ": " << error_text(r);
    }
    EXPECT_FALSE(exists(store));
}

TEST(BackupFile, CopiesContentBitsAndTimes) {
    TempDir dir;
    std::string store = dir / "home/.config/vantrel";
    std::string file = dir / "home/.claude/settings.json";
    write_file(file, "{\"a\": 1}\n", 0640);
    struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    ASSERT_TRUE(backup_file_at(store, file, 1700000000).ok());
    std::string copy = store + "/backups/1700000000/" + backup_file_name(file);
    struct stat st {};  // before reading the copy, which moves its access time
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
    EXPECT_EQ(read_file(copy), "{\"a\": 1}\n");
    EXPECT_EQ(read_file(file), "{\"a\": 1}\n");
}

TEST(BackupFile, UsesTheCurrentSecond) {
    TempDir dir;
    std::string file = dir / "config.toml";
    write_file(file, "x = 1\n");
    // The clock the backups read: time() reads a coarser one, which may
    // still show the last second when this one has begun.
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    long long before = now();
    ASSERT_TRUE(backup_file(dir / "store", file).ok());
    long long after = now();
    bool found = false;
    for (long long s = before; s <= after; ++s)
        found = found || exists(backup_folder(dir / "store", s) + "/" + backup_file_name(file));
    EXPECT_TRUE(found);
}

TEST(BackupFile, FirstCopyOfASecondStaysAndAnotherSecondGetsItsOwnFolder) {
    TempDir dir;
    std::string store = dir / "store";
    std::string file = dir / "settings.json";
    std::string name = backup_file_name(file);

    write_file(file, "first");
    ASSERT_TRUE(backup_file_at(store, file, 100).ok());
    write_file(file, "second", 0600);
    ASSERT_TRUE(backup_file_at(store, file, 100).ok());
    EXPECT_EQ(read_file(backup_folder(store, 100) + "/" + name), "first");
    EXPECT_EQ(file_mode(backup_folder(store, 100) + "/" + name), 0644u);

    ASSERT_TRUE(backup_file_at(store, file, 101).ok());
    EXPECT_EQ(read_file(backup_folder(store, 101) + "/" + name), "second");

    // A clock before 1970 counts as second 0.
    ASSERT_TRUE(backup_file_at(store, file, -3).ok());
    EXPECT_EQ(read_file(store + "/backups/0/" + name), "second");
}

// A copy cut short (a kill, a file-size limit) never stands as the backup: a
// later backup in the same second copies the whole file.
TEST(BackupFile, InterruptedCopyLeavesNoBackupAndTheRetryCopiesTheWholeFile) {
    TempDir dir;
    std::string store = dir / "store";
    std::string file = dir / "settings.json";
    const std::string content(1 << 20, 's');
    write_file(file, content);
    std::string copy = backup_folder(store, 7) + "/" + backup_file_name(file);

    struct rlimit small {64 * 1024, 64 * 1024};
    // Killed by the limit, as a process that does not expect it would be...
    int status = wait_child(fork_child([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)backup_file_at(store, file, 7);
        return 0;
    }));
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_FALSE(exists(copy));
    // ...or failing with the write's error when the signal is ignored.
    status = wait_child(fork_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        ::setrlimit(RLIMIT_FSIZE, &small);
        Result<void> r = backup_file_at(store, file, 7);
        return !r.ok() && r.error().message() == "cannot back up " + file + ": File too large (os error 27)" ? 0 : 1;
    }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(exists(copy));

    Result<void> r = backup_file_at(store, file, 7);
    ASSERT_TRUE(r.ok()) << error_text(r);
    EXPECT_EQ(read_file(copy), content);
}

// The partial copy of a process killed during a backup goes with the next
// backup of any file, in any second's folder; one of a process that still
// runs stays (it may be copying), until a caller that keeps every backup
// out removes them all.
TEST(BackupFile, PartialCopiesOfProcessesThatNoLongerRunGoWithTheNextBackup) {
    TempDir dir;
    const std::string store = dir / "store";
    const std::string file = dir / "settings.json";
    write_file(file, std::string(1 << 20, 's'));
    struct rlimit small {64 * 1024, 64 * 1024};
    const pid_t killed = fork_child([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)backup_file_at(store, file, 7);
        return 0;
    });
    int status = wait_child(killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::string dead;
    for (const auto& e : std::filesystem::directory_iterator(backup_folder(store, 7)))
        if (e.path().filename().string().starts_with(backup_file_name(file) + "~" + std::to_string(killed) + "~"))
            dead = e.path();
    ASSERT_FALSE(dead.empty()) << "the killed copy left nothing";
    const std::string live = backup_folder(store, 8) + "/x~" + std::to_string(::getpid()) + "~5";
    const std::string lookalike = backup_folder(store, 8) + "/x~y~5";
    write_file(live, "partial");
    write_file(lookalike, "a file of someone's");

    const std::string other = dir / "config.toml";
    write_file(other, "x = 1\n");
    ASSERT_TRUE(backup_file_at(store, other, 9).ok());
    EXPECT_FALSE(exists(dead));
    EXPECT_TRUE(exists(live));
    std::vector<std::string> copies;
    for (const BackupCopy& c : backup_copies(store)) copies.push_back(std::to_string(c.second) + " " + c.path);
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, (std::vector<std::string>{"8 " + lookalike,
                                                "9 " + backup_folder(store, 9) + "/" + backup_file_name(other)}));

    ASSERT_TRUE(remove_partial_backups(store, true).ok());
    EXPECT_FALSE(exists(live));
    EXPECT_TRUE(exists(lookalike));
}

// A copy rewritten in place keeps its bits and times.
TEST(BackupFile, ARewrittenCopyKeepsItsBitsAndTimes) {
    TempDir dir;
    const std::string store = dir / "store";
    const std::string file = dir / "config.toml";
    write_file(file, "key = \"secret\"\n", 0640);
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    ASSERT_TRUE(backup_file_at(store, file, 5).ok());
    const std::string copy = backup_folder(store, 5) + "/" + backup_file_name(file);
    ASSERT_TRUE(replace_backup_copy(copy, "key = \"\"\n").ok());
    EXPECT_EQ(read_file(copy), "key = \"\"\n");
    EXPECT_EQ(file_mode(copy), 0640u);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(backup_copies(store).size(), 1u);
}

TEST(BackupFile, DirectoryCannotBeBackedUpButItsFolderStays) {
    TempDir dir;
    std::string store = dir / "store";
    std::string folder = dir / "a folder";
    vt_test::make_dirs(folder);
    Result<void> r = backup_file_at(store, folder, 42);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "cannot back up " + folder);
    EXPECT_EQ(r.error().os_code(), EISDIR);
    struct stat st {};
    ASSERT_EQ(::stat(backup_folder(store, 42).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(exists(backup_folder(store, 42) + "/" + backup_file_name(folder)));
}

TEST(BackupFile, FolderThatCannotBeCreatedGivesTheSystemErrorAlone) {
    TempDir dir;
    std::string file = dir / "settings.json";
    write_file(file, "{}");
    write_file(dir / "store", "not a directory");
    Result<void> r = backup_file_at(dir / "store", file, 5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Not a directory (os error 20)");
}
