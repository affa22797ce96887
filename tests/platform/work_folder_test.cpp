/*
 * Tests WorkFolder, a private temporary folder removed with its contents when dropped or on
 * Remove, together with RemoveTreeNoFollow and RemoveStaleWorkFiles. Each test makes folders under
 * a testing::ScratchFolder, changes them behind WorkFolder's back (links, swapped folders, entries
 * named like a dead process's), and checks what is removed and what must survive. Creating a
 * folder yields an absolute, dot-free path whatever the parent or TMPDIR looked like.
 */
#include "platform/work_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// Writes one byte, so the file is not empty.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(WorkFolder, IsPrivateAndRemovedWithItsContents) {
    testing::ScratchFolder scratch;
    fs::path made;
    {
        std::error_code error;
        // Neither "a" nor "b" exists yet, so Create must make the missing parents. The directory
        // check at the end proves they were made.
        auto folder = WorkFolder::Create(scratch.Path() / "a" / "b", error);
        ASSERT_TRUE(folder) << error.message();
        made = folder->Path();
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        // Masking with 0777 drops the file-type bits, leaving the permission bits, which must be
        // owner-only.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        fs::create_directories(made / "sub" / "deeper");
        Touch(made / "sub" / "deeper" / "file.Bin");
        Touch(made / "top.Bin");
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(scratch.Path() / "a" / "b")) << "the given root is never deleted";
}

// The folder's path is whole when it is made, however its parent was named
// (relative to where the program runs, through "." and ".."; or by a
// relative TMPDIR): a helper that runs elsewhere takes it, and it is found
// and removed after the program moved on.
TEST(WorkFolder, ItsPathIsAbsoluteWhateverItsParentWasCalled) {
    testing::ScratchFolder scratch;
    fs::create_directories(scratch.Path() / "temp");
    // Expected paths are built from the canonical scratch path, so links or dots in the scratch
    // path itself cannot make the comparison fail.
    const fs::path root = fs::canonical(scratch.Path());
    const fs::path before = fs::current_path();
    struct Case {
        const char* name;
        fs::path parent;       // given to Create; empty: the system temporary folder
        const char* tmpdir;    // TMPDIR meanwhile (nullptr: unset)
        fs::path expected;     // the folder's parent, as made
    };
    // "temp" exists beforehand and "work" does not, so Create must also make missing parents.
    // "./temp/../work/./deeper" must come out as root/work/deeper.
    const Case cases[] = {
        {"relative parent", "work", nullptr, root / "work"},
        {"dots in a relative parent", "./temp/../work/./deeper", nullptr, root / "work" / "deeper"},
        {"dots in an absolute parent", scratch.Path() / "temp" / ".." / "work", nullptr, root / "work"},
        {"relative TMPDIR", {}, "temp", root / "temp"},
        {"TMPDIR through dots", {}, "./work/../temp", root / "temp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Relative parents and a relative TMPDIR are resolved against the scratch folder, since it
        // is the working directory only while Create runs.
        fs::current_path(scratch.Path());
        const char* saved_tmpdir = std::getenv("TMPDIR");
        const std::string saved = saved_tmpdir != nullptr ? saved_tmpdir : "";
        if (c.tmpdir != nullptr) ::setenv("TMPDIR", c.tmpdir, 1);
        std::error_code error;
        auto folder = WorkFolder::Create(c.parent, error);
        // TMPDIR is restored only when this case changed it: back to its old value, or unset if it
        // had none.
        if (c.tmpdir != nullptr && saved_tmpdir != nullptr) {
            ::setenv("TMPDIR", saved.c_str(), 1);
        } else if (c.tmpdir != nullptr) {
            ::unsetenv("TMPDIR");
        }
        // The working directory is restored before any ASSERT, because a failed ASSERT returns
        // from the test and would otherwise leave later tests in the scratch folder.
        fs::current_path(before);
        ASSERT_TRUE(folder) << error.message();
        const fs::path made = folder->Path();
        EXPECT_TRUE(made.is_absolute()) << made;
        // No "." or ".." component may remain in the path as made.
        EXPECT_EQ(std::count_if(made.begin(), made.end(), [](const fs::path& level) {
                      return level == "." || level == "..";
                  }),
                  0)
            << made;
        EXPECT_EQ(made.parent_path(), c.expected);
        EXPECT_TRUE(fs::is_directory(made)) << made;
        EXPECT_TRUE(folder->Remove());
        EXPECT_FALSE(fs::exists(made));
    }
}

TEST(WorkFolder, NeverFollowsLinksInside) {
    testing::ScratchFolder scratch;
    const fs::path precious = scratch.Path() / "precious";
    fs::create_directories(precious);
    Touch(precious / "keep.txt");
    {
        std::error_code error;
        auto folder = WorkFolder::Create(scratch.Path(), error);
        ASSERT_TRUE(folder);
        // Links to a folder and to a file are placed inside. Removing the work folder must delete
        // the links themselves, not what they point to.
        fs::create_directory_symlink(precious, folder->Path() / "link-to-dir");
        fs::create_symlink(precious / "keep.txt", folder->Path() / "link-to-file");
    }
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

TEST(WorkFolder, ReplacedByALinkIsLeftAlone) {
    testing::ScratchFolder scratch;
    const fs::path precious = scratch.Path() / "precious";
    fs::create_directories(precious);
    Touch(precious / "keep.txt");
    std::error_code error;
    auto folder = WorkFolder::Create(scratch.Path(), error);
    ASSERT_TRUE(folder);
    const fs::path path = folder->Path();
    // The work folder is still empty here, so fs::remove takes it away, and a link to the precious
    // folder takes its place.
    fs::remove(path);
    fs::create_directory_symlink(precious, path);
    // Remove reports failure and leaves the link, and the folder behind it, as they are.
    EXPECT_FALSE(folder->Remove());
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(path));
}

TEST(WorkFolder, ReplacedByAnotherFolderIsLeftAlone) {
    testing::ScratchFolder scratch;
    std::error_code error;
    auto folder = WorkFolder::Create(scratch.Path(), error);
    ASSERT_TRUE(folder);
    const fs::path path = folder->Path();
    const fs::path other = scratch.Path() / "other";
    // The folder is swapped in with a rename, so the path is the same but the folder is not the
    // one Create made. Remove must refuse it.
    fs::create_directory(other);  // made while ours exists: another inode
    Touch(other / "not-ours.txt");
    fs::remove(path);
    fs::rename(other, path);
    EXPECT_FALSE(folder->Remove());
    EXPECT_TRUE(fs::exists(path / "not-ours.txt"));
}

TEST(WorkFolder, RemoveTreeRefusesALinkAsTheFolder) {
    testing::ScratchFolder scratch;
    fs::create_directories(scratch.Path() / "real");
    Touch(scratch.Path() / "real" / "keep.txt");
    fs::create_directory_symlink(scratch.Path() / "real", scratch.Path() / "link");
    // RemoveTreeNoFollow given a link refuses it, returning false, and the link's target keeps its
    // file.
    EXPECT_FALSE(RemoveTreeNoFollow(scratch.Path() / "link"));
    EXPECT_TRUE(fs::exists(scratch.Path() / "real" / "keep.txt"));
}

// The id of a process that has ended (and was reaped).
pid_t EndedProcessId() {
    // The child exits at once and waitpid reaps it, so the returned id belongs to a process that
    // has ended.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(WorkFolder, WhatAKilledProcessLeftIsRemovedAndNothingElse) {
    testing::ScratchFolder scratch;
    const fs::path temp = scratch.Path() / "tmp";
    fs::create_directories(temp);
    const std::string dead = "pstrecovery-" + std::to_string(EndedProcessId()) + "-";
    // The parent process is running, so entries under its id must be kept.
    const std::string live = "pstrecovery-" + std::to_string(::getppid()) + "-";
    // Left by the ended process: its work folder (with a copied attachment)
    // and a spill file.
    fs::create_directories(temp / (dead + "aB3xYz") / "sub");
    Touch(temp / (dead + "aB3xYz") / "sub" / "attachment.Bin");
    Touch(temp / (dead + "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}.spill"));
    // Kept: a running process's folder, this process's own, a foreign name,
    // a file of our pattern that is no spill file, and a link of our pattern
    // (to a folder whose contents must survive).
    fs::create_directories(temp / (live + "Qw12er"));
    std::error_code error;
    auto own = WorkFolder::Create(temp, error);
    ASSERT_TRUE(own);
    // rfind with position 0 tests whether the name starts with WorkEntryPrefix().
    EXPECT_EQ(own->Path().filename().string().rfind(WorkEntryPrefix(), 0), 0u) << own->Path();
    // "x1" is not a process id, so this folder only looks like a work entry and is kept.
    fs::create_directories(temp / "pstrecovery-x1-abcdef");
    fs::create_directories(temp / ("other-" + dead));
    Touch(temp / (dead + "notes.txt"));
    const fs::path precious = scratch.Path() / "precious";
    fs::create_directories(precious);
    Touch(precious / "keep.txt");
    fs::create_directory_symlink(precious, temp / (dead + "link"));

    // Only two entries are removed: the dead process's folder with its contents, and its .spill
    // file. Everything else listed above stays.
    EXPECT_EQ(RemoveStaleWorkFiles(temp), 2);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path().filename());
    // Both lists are sorted because directory_iterator gives no fixed order.
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{live + "Qw12er", own->Path().filename(), "pstrecovery-x1-abcdef",
                                      "other-" + dead, dead + "notes.txt", dead + "link"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

}  // namespace
}  // namespace pst
