// Removing a folder with what is in it: the updater tidies away whole
// release folders with it.
#include "util/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

using namespace vantrel;
using vt_test::TempDir;

namespace {

// Creates an empty file, and O_EXCL makes the test fail if the path already exists.
void make_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
}

// Uses lstat, so a symlink counts as present even if its target is gone, and no link is followed.
bool exists_here(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Builds nested folders, files and two symlinks that point outside the tree; the links themselves
// must go while the outside file stays.
TEST(RemoveTree, RemovesFoldersFilesAndLinksButNothingALinkPointsAt) {
    TempDir dir;
    const std::string outside = dir / "outside", tree = dir / "tree";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    make_file(outside + "/kept");
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/inner").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((tree + "/inner/deeper").c_str(), 0700), 0);
    make_file(tree + "/a");
    make_file(tree + "/inner/deeper/b");
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/inner/to-outside").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/kept").c_str(), (tree + "/to-kept").c_str()), 0);

    ASSERT_TRUE(remove_tree(tree).ok());
    EXPECT_FALSE(exists_here(tree));
    EXPECT_TRUE(exists_here(outside + "/kept"));
}

TEST(RemoveTree, ASingleItemOrNothing) {
    TempDir dir;
    make_file(dir / "file");
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "dir-link").c_str()), 0);
    // Links are removed before their targets, so a removal that followed a link would delete file
    // or the whole folder; a missing path must still report success.
    for (const char* name : {"link", "dir-link", "file", "missing"}) {
        EXPECT_TRUE(remove_tree(dir / name).ok()) << name;
        EXPECT_FALSE(exists_here(dir / name)) << name;
    }
    // Removing dir-link must leave the folder it points at in place.
    EXPECT_TRUE(exists_here(dir.path()));
}

}  // namespace
