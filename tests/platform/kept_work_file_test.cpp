#include "platform/kept_work_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/file_size_limit.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

std::string KeptFileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ino_t KeptFileInode(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST(KeptWorkFile, EachRewriteLeavesExactlyTheNewBytesInTheSameFile) {
    testing::ScratchFolder scratch;
    const fs::path path = scratch.Path() / "EmlFile.Eml";
    // A file left longer by an earlier writer is cut to the first bytes too.
    std::ofstream(path) << "an older and much longer text than any written below";
    KeptWorkFile file(path);
    const ino_t inode = KeptFileInode(path);
    for (const std::string bytes : {"first", "longer than the first, and then some", "short", "", "again"}) {
        ASSERT_TRUE(file.Rewrite(bytes));
        EXPECT_EQ(KeptFileText(path), bytes);
        EXPECT_EQ(KeptFileInode(path), inode);
    }
    file.Remove();
    EXPECT_FALSE(fs::exists(path));
    // Removed, the next rewrite makes the file again, private to this user.
    ASSERT_TRUE(file.Rewrite("made again"));
    EXPECT_EQ(KeptFileText(path), "made again");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(KeptWorkFile, AfterForgetTheFileNowAtTheNameIsWritten) {
    testing::ScratchFolder scratch;
    const fs::path path = scratch.Path() / "11comtextjj.t", moved = scratch.Path() / "moved";
    KeptWorkFile file(path);
    ASSERT_TRUE(file.Rewrite("kept bytes, written first"));
    // Another file is moved onto the name; the kept one lets it go.
    std::ofstream(moved) << "a longer file moved onto the name by another step";
    fs::rename(moved, path);
    file.Forget();
    ASSERT_TRUE(file.Rewrite("new"));
    EXPECT_EQ(KeptFileText(path), "new");
}

TEST(KeptWorkFile, NeverFollowsALinkAndFailsWithoutAFolder) {
    testing::ScratchFolder scratch;
    const fs::path elsewhere = scratch.Path() / "elsewhere";
    std::ofstream(elsewhere) << "not ours";
    const fs::path link = scratch.Path() / "11comtextjj.tProp";
    fs::create_symlink(elsewhere, link);
    KeptWorkFile linked(link);
    EXPECT_FALSE(linked.Rewrite("bytes"));
    EXPECT_EQ(KeptFileText(elsewhere), "not ours");
    KeptWorkFile missing(scratch.Path() / "missing" / "file");
    EXPECT_FALSE(missing.Rewrite("bytes"));
    EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));
}

// A full disk (here a file size limit) in the middle of a rewrite leaves no
// torn file behind to be read as a whole one.
TEST(KeptWorkFile, AWriteCutShortLeavesNoFile) {
    testing::ScratchFolder scratch;
    const fs::path path = scratch.Path() / "EmlFile.Eml";
    KeptWorkFile file(path);
    ASSERT_TRUE(file.Rewrite(std::string(1000, 'a')));
    {
        const testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(file.Rewrite(std::string(10000, 'b')));
    }
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace pst
