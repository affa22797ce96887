// The file helpers of item opening: the exchange folder, deleting folders
// without following links, the temporary-file guard and FILETIMEs as local
// dates.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "export/opening/work_files.h"
#include "support/fixtures.h"
#include "support/test_time.h"

namespace pst {
namespace {

TEST(WorkFiles, TheExchangeFolderIsPrivateToTheUser) {
    testing::ScratchFolder scratch;
    ::setenv("XDG_RUNTIME_DIR", scratch.Path().c_str(), 1);
    // XDG_RUNTIME_DIR is overwritten for this one call and then removed again, so later tests see
    // the host's own setting.
    const auto folder = GetEngineExchangeFolder();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(folder, scratch.Path() / "pst-recovery");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // Masking with 0777 keeps the permission bits alone, which must be owner-only 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(WorkFiles, AnExchangeFolderThatIsALinkIsRefused) {
    testing::ScratchFolder scratch;
    testing::ScratchFolder elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.Path(), scratch.Path() / "pst-recovery");
    ::setenv("XDG_RUNTIME_DIR", scratch.Path().c_str(), 1);
    const auto folder = GetEngineExchangeFolder();
    ::unsetenv("XDG_RUNTIME_DIR");
    // A symbolic link planted at the expected name makes another folder be returned instead.
    EXPECT_NE(folder, scratch.Path() / "pst-recovery");
}

TEST(WorkFiles, DeleteDirectoryTreeRefusesAnEmptyPath) {
    // An empty path is refused outright. A real tree holding a file is deleted whole.
    EXPECT_FALSE(DeleteDirectoryTree({}));
    testing::ScratchFolder scratch;
    std::filesystem::create_directories(scratch.Path() / "a/b");
    scratch.Write("a/b/c.txt", {1});
    EXPECT_TRUE(DeleteDirectoryTree(scratch.Path() / "a"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Path() / "a"));
}

TEST(WorkFiles, TheGuardDeletesItsFileAndAnEmptyGuardNothing) {
    testing::ScratchFolder scratch;
    const auto path = scratch.Write("t.tmp", {1});
    { TempFileGuard guard(path); }
    EXPECT_FALSE(std::filesystem::exists(path));
    const auto other = scratch.Write("u.tmp", {1});
    { TempFileGuard empty; }
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(WorkFiles, DateFromFileTimeIsLocalTime) {
    // EST5 is five hours behind UTC with no daylight time, so 14:05 UTC must read as 9:05 local.
    testing::ScopedTz tz("EST5");
    const OleDateTime date = DateFromFileTime(testing::FileTimeOf(2011, 3, 15, 14, 5));
    ASSERT_TRUE(date.IsValid());
    EXPECT_EQ(date.Parts(), (DateTimeParts{2011, 3, 15, 9, 5, 0}));
    // An all-ones FILETIME must give an invalid date, not a wrapped one.
    EXPECT_FALSE(DateFromFileTime(0xFFFFFFFFFFFFFFFFull).IsValid());
}

}  // namespace
}  // namespace pst
