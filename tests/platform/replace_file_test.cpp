#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceWorkFile, GivesTheNameANewFileAndLeavesNothingBeside) {
    testing::ScratchFolder scratch;
    const fs::path target = scratch.Path() / "EmlFile.Eml";
    std::ofstream(target) << "old bytes";
    // A reader that still holds the old file keeps its bytes: the new ones
    // go to a file of their own, never into the old one.
    fs::create_hard_link(target, scratch.Path() / "held");

    ASSERT_TRUE(ReplaceWorkFile(target, "new"));
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(Contents(scratch.Path() / "held"), "old bytes");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);

    ASSERT_TRUE(ReplaceWorkFile(scratch.Path() / "fresh", ""));
    EXPECT_TRUE(fs::is_regular_file(scratch.Path() / "fresh"));
    EXPECT_EQ(Contents(scratch.Path() / "fresh"), "");
}

TEST(ReplaceWorkFile, AFailureLeavesTheTargetAsItWas) {
    testing::ScratchFolder scratch;
    // No folder to write the new file in.
    EXPECT_FALSE(ReplaceWorkFile(scratch.Path() / "missing" / "file", "bytes"));
    EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));
    // A target that cannot be deleted (a folder with a file in it).
    const fs::path target = scratch.Path() / "busy";
    fs::create_directories(target);
    std::ofstream(target / "inside") << "kept";
    EXPECT_FALSE(ReplaceWorkFile(target, "bytes"));
    EXPECT_EQ(Contents(target / "inside"), "kept");
    EXPECT_EQ(EntryCount(scratch.Path()), 1u) << "the new file is not left behind";
}

ino_t InodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(RewriteWorkFile, WritesOverTheOldBytesInTheSameFile) {
    testing::ScratchFolder scratch;
    const fs::path target = scratch.Path() / "11comtextjj.t";
    ASSERT_TRUE(RewriteWorkFile(target, "a longer first text"));
    EXPECT_EQ(Contents(target), "a longer first text");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const ino_t inode = InodeOf(target);
    // Shorter, longer, then nothing: always exactly the new bytes, in the
    // same file, and nothing left beside it.
    for (const std::string bytes : {"short", "longer than before, and then some", ""}) {
        ASSERT_TRUE(RewriteWorkFile(target, bytes));
        EXPECT_EQ(Contents(target), bytes);
        EXPECT_EQ(InodeOf(target), inode);
    }
    EXPECT_EQ(EntryCount(scratch.Path()), 1u);
}

TEST(RewriteWorkFile, NeverFollowsALinkAndFailsWithoutAFolder) {
    testing::ScratchFolder scratch;
    const fs::path elsewhere = scratch.Path() / "elsewhere";
    std::ofstream(elsewhere) << "not ours";
    const fs::path link = scratch.Path() / "11comtextjj.tProp";
    fs::create_symlink(elsewhere, link);
    EXPECT_FALSE(RewriteWorkFile(link, "bytes"));
    EXPECT_EQ(Contents(elsewhere), "not ours");
    EXPECT_FALSE(RewriteWorkFile(scratch.Path() / "missing" / "file", "bytes"));
    EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));
}

TEST(SwapFiles, TheTwoNamesTradeTheirFiles) {
    testing::ScratchFolder scratch;
    const fs::path staged = scratch.Path() / "staged", work = scratch.Path() / "work";
    std::ofstream(staged) << "new item";
    std::ofstream(work) << "item before";
    const ino_t staged_inode = InodeOf(staged), work_inode = InodeOf(work);
    ASSERT_TRUE(SwapFiles(staged, work));
    EXPECT_EQ(Contents(work), "new item");
    EXPECT_EQ(Contents(staged), "item before");
    EXPECT_EQ(InodeOf(work), staged_inode);
    EXPECT_EQ(InodeOf(staged), work_inode);
    // Nothing to swap with: nothing changes.
    EXPECT_FALSE(SwapFiles(staged, scratch.Path() / "missing"));
    EXPECT_EQ(Contents(staged), "item before");
    EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));
}

}  // namespace
}  // namespace pst
