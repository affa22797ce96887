/*
 * Checks a recovery session's lifecycle. The page scanner it owns follows the session's ANSI
 * setting at the moment of each scan. The session owns one work folder: it is made below the given
 * root, or below the folder TMPDIR names when the root is empty, stays the same across calls, is
 * made again when removed, and is deleted with the session while anything beside it stays. The
 * tests also check the braced GUID names used for files in that folder.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/session/pst_recovery.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

TEST(RecoverySession, TheScannerReadsPagesAsTheSessionReadsTheFile) {
    // An ANSI node B-tree leaf holding one folder node: only a scan with the
    // ANSI rules finds it.
    const auto page = testing::MakeBTreePage(PageRules::Ansi, kPageTypeNbt, 0, 1, 31, 16,
                                             testing::NbtLeafEntry(PageRules::Ansi, {0x8022, 1, 0, 0x122}));
    // The same page is scanned twice on one session; only the switch to ANSI between the scans
    // changes the folder count, from 0 to 1.
    CPstRecovery session({});
    session.SetAnsi(0);
    session.scanner.ScanChunk(page.data(), page.size(), 0);
    EXPECT_EQ(session.scanner.folders.GetCount(), 0u);
    session.SetAnsi(1);
    EXPECT_EQ(session.IsAnsi(), 1);
    session.scanner.ScanChunk(page.data(), page.size(), 0);
    EXPECT_EQ(session.scanner.folders.GetCount(), 1u);
}

TEST(RecoverySession, WorkFolderIsMadeBelowTheRootAndOnlyItIsDeleted) {
    testing::ScratchFolder scratch;
    const fs::path root = scratch.Path() / "TempBkp";
    fs::path work;
    {
        // Ending this scope destroys the session, which must remove the work folder but leave both
        // the root and the file placed beside it.
        CPstRecovery session(root);
        work = session.GetWorkFolder();
        ASSERT_FALSE(work.empty());
        EXPECT_EQ(work.parent_path(), root);
        EXPECT_EQ(session.GetWorkFolder(), work) << "one work folder per session";
        std::ofstream(work / (CPstRecovery::MakeGuidName() + ".Bin")) << "value";
        std::ofstream(root / "beside.txt") << "not the session's";
    }
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(root / "beside.txt"));
}

TEST(RecoverySession, WithoutRootTheWorkFolderIsPrivateUnderTheSystemTemp) {
    testing::ScratchFolder scratch;
    ::setenv("TMPDIR", scratch.Path().c_str(), 1);
    fs::path work;
    {
        CPstRecovery session({});
        work = session.GetWorkFolder();
        EXPECT_EQ(work.parent_path(), scratch.Path());
    }
    ::unsetenv("TMPDIR");
    EXPECT_FALSE(fs::exists(work));
}

TEST(RecoverySession, ANewSessionMakesNoFileInTheSystemTemp) {
    // The scanner's lists make their files when they first spill: a session
    // of a small file pays for none.
    testing::ScratchFolder scratch;
    ::setenv("TMPDIR", scratch.Path().c_str(), 1);
    {
        // GetWorkFolder is not called here, so an empty scratch folder shows that construction
        // alone created nothing.
        CPstRecovery session({});
        EXPECT_TRUE(fs::is_empty(scratch.Path()));
    }
    ::unsetenv("TMPDIR");
}

TEST(RecoverySession, AWorkFolderSwappedForALinkIsNotFollowed) {
    testing::ScratchFolder scratch;
    const fs::path precious = scratch.Path() / "precious";
    fs::create_directories(precious);
    std::ofstream(precious / "keep.txt") << "x";
    {
        CPstRecovery session(scratch.Path() / "root");
        const fs::path work = session.GetWorkFolder();
        // The work folder is replaced by a link to a folder outside the session; destruction may
        // remove the link but must not delete through it, so keep.txt survives.
        fs::remove_all(work);
        fs::create_directory_symlink(precious, work);
    }
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

TEST(RecoverySession, GoneWorkFolderIsMadeAgain) {
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    const fs::path first = session.GetWorkFolder();
    // With the folder removed behind the session's back, the next call must notice and create a
    // directory again.
    fs::remove_all(first);
    const fs::path second = session.GetWorkFolder();
    EXPECT_TRUE(fs::is_directory(second));
}

TEST(RecoverySession, SessionWithAFailedOpenIsDestroyedCleanly) {
    testing::ScratchFolder scratch;
    auto session = std::make_unique<CPstRecovery>(scratch.Path());
    // The open fails on a missing file, yet the destructor must still remove the work folder and
    // leave the root.
    EXPECT_FALSE(session->OpenSourceFile(scratch.Path() / "missing.pst"));
    const fs::path work = session->GetWorkFolder();
    session.reset();
    EXPECT_FALSE(fs::exists(work));
    EXPECT_TRUE(fs::exists(scratch.Path()));
}

TEST(RecoverySession, GuidNamesAreFreshAndBraced) {
    const std::string a = CPstRecovery::MakeGuidName();
    const std::string b = CPstRecovery::MakeGuidName();
    EXPECT_NE(a, b);
    // 38 characters: the 36-character textual GUID plus its two braces.
    EXPECT_EQ(a.size(), 38u);
    EXPECT_EQ(a.front(), '{');
    EXPECT_EQ(a.back(), '}');
}

}  // namespace
}  // namespace pst
