// The file helpers of item opening: the exchange folder, emptying and
// deleting folders without following links, the temporary-file guard and
// FILETIMEs as local dates.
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
    const auto folder = GetEngineExchangeFolder();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(folder, scratch.Path() / "pst-recovery");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(WorkFiles, AnExchangeFolderThatIsALinkIsRefused) {
    testing::ScratchFolder scratch;
    testing::ScratchFolder elsewhere;
    std::filesystem::create_directory_symlink(elsewhere.Path(), scratch.Path() / "pst-recovery");
    ::setenv("XDG_RUNTIME_DIR", scratch.Path().c_str(), 1);
    const auto folder = GetEngineExchangeFolder();
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_NE(folder, scratch.Path() / "pst-recovery");
}

TEST(WorkFiles, EmptyFolderRemovesLinksButNotWhatTheyPointTo) {
    testing::ScratchFolder scratch;
    testing::ScratchFolder outside;
    const auto kept = outside.Write("keep.txt", {'k'});
    std::filesystem::create_directory(scratch.Path() / "sub");
    scratch.Write("sub/file.bin", {1});
    scratch.Write("top.bin", {2});
    std::filesystem::create_directory_symlink(outside.Path(), scratch.Path() / "link");
    EmptyFolder(scratch.Path());
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Path()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 0);
    EXPECT_TRUE(std::filesystem::exists(kept));
}

// Kept open between calls, the listing still sees what was made since,
// and follows the emptier to another folder.
TEST(WorkFiles, AFolderEmptierSeesWhatWasMadeSinceItsLastCall) {
    testing::ScratchFolder scratch;
    testing::ScratchFolder other;
    FolderEmptier emptier;
    scratch.Write("first.bin", {1});
    emptier.Empty(scratch.Path());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 0);
    scratch.Write("second.bin", {2});
    std::filesystem::create_directory(scratch.Path() / "sub");
    scratch.Write("sub/third.bin", {3});
    scratch.Write("kept.eml", {4});
    const std::string keep[] = {"kept.eml"};
    emptier.Empty(scratch.Path(), keep);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"kept.eml"});
    other.Write("elsewhere.bin", {5});
    emptier.Empty(other.Path());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.Path()), {}), 0);
    EXPECT_TRUE(std::filesystem::exists(scratch.Path() / "kept.eml"));
}

TEST(WorkFiles, DeleteDirectoryTreeRefusesAnEmptyPath) {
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
    testing::ScopedTz tz("EST5");
    const OleDateTime date = DateFromFileTime(testing::FileTimeOf(2011, 3, 15, 14, 5));
    ASSERT_TRUE(date.IsValid());
    EXPECT_EQ(date.Parts(), (DateTimeParts{2011, 3, 15, 9, 5, 0}));
    EXPECT_FALSE(DateFromFileTime(0xFFFFFFFFFFFFFFFFull).IsValid());
}

}  // namespace
}  // namespace pst
