/*
 * Tests a recursive finder of Outlook data files in real scratch folders. It lists matches from
 * subfolders before the folder's own, and folders whose names fit the mask are listed with a
 * trailing slash. It skips symbolic links to folders and virtual file systems. It reports progress
 * through a callback that may stop the search. Results pile up across searches until RemoveAll
 * clears them.
 */
#include "dialogs/logic/pst_file_finder.h"
#include "dialogs/logic/source_selection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// A one-byte file is enough, since the finder goes by name alone.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(PstFileFinder, SubFoldersFirstAnyCaseFoldersWithASlashAndNoLinks) {
    testing::ScratchFolder scratch;
    const fs::path base = scratch.Path();
    fs::create_directories(base / "sub" / "deeper");
    fs::create_directories(base / "archive.PST");
    Touch(base / "top.pst");
    Touch(base / "notes.txt");
    Touch(base / "sub" / "Inner.Pst");
    Touch(base / "sub" / "deeper" / "deep.pst");
    // Following this link would recurse forever, and following the /proc link would enter a
    // virtual file system; the four results show that neither is followed.
    fs::create_directory_symlink(base, base / "sub" / "loop");   // a loop back to the top
    fs::create_directory_symlink("/proc", base / "proc-link");

    PstFileFinder finder;
    std::vector<std::string> entered;
    int matched = 0;
    finder.SetCallback([&](const PstFileFinder& f, PstFileFinder::Progress code) {
        if (code == PstFileFinder::Progress::EnteringFolder) entered.push_back(f.CurrentFolder());
        if (code == PstFileFinder::Progress::Matched) ++matched;
    });
    // Four matches: deep.pst, Inner.Pst, the archive.PST folder and top.pst; notes.txt does not
    // fit the mask.
    EXPECT_EQ(finder.FindFiles(base), 4u);
    const std::string b = base.string();
    EXPECT_EQ(finder.Results(), (std::vector<std::string>{b + "/sub/deeper/deep.pst", b + "/sub/Inner.Pst",
                                                          b + "/archive.PST/", b + "/top.pst"}));
    EXPECT_EQ(matched, 4);
    // Subfolders are searched first, so the top folder, shown with its trailing slash, is the last
    // one entered.
    EXPECT_EQ(entered.back(), b + "/");
}

TEST(PstFileFinder, StopEndsTheSearchAndKeepsWhatWasFound) {
    testing::ScratchFolder scratch;
    for (int i = 0; i < 5; ++i) {
        fs::create_directories(scratch.Path() / ("d" + std::to_string(i)));
        Touch(scratch.Path() / ("d" + std::to_string(i)) / "m.pst");
    }
    PstFileFinder finder;
    finder.SetCallback([](const PstFileFinder& f, PstFileFinder::Progress code) {
        // The callback gets a const finder, so stopping from inside it needs a const_cast; the
        // search halts after the second match.
        if (code == PstFileFinder::Progress::Matched && f.Results().size() == 2) const_cast<PstFileFinder&>(f).StopSearch();
    });
    EXPECT_EQ(finder.FindFiles(scratch.Path()), 2u);
    // A new search starts afresh and gathers on top of the kept results.
    finder.SetCallback({});
    // The two kept results plus the five found afresh make seven.
    EXPECT_EQ(finder.FindFiles(scratch.Path()), 7u);
    finder.RemoveAll();
    EXPECT_TRUE(finder.Results().empty());
}

TEST(PstFileFinder, LongPathsAreKeptWhole) {
    testing::ScratchFolder scratch;
    fs::path deep = scratch.Path();
    // Twelve levels of 40-character names make a path over 500 characters, which must come back
    // unshortened.
    for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));
    fs::create_directories(deep);
    Touch(deep / "far.pst");
    PstFileFinder finder;
    ASSERT_EQ(finder.FindFiles(scratch.Path()), 1u);
    EXPECT_EQ(finder.Results()[0], (deep / "far.pst").string());
    EXPECT_GT(finder.Results()[0].size(), 500u);
}

TEST(PstFileFinder, MaskAndVirtualFolders) {
    struct Case { const char* name; const char* mask; bool match; };
    // The mask covers the whole name and ignores case, and '?' stands for exactly one character.
    // kOutlookDataFileMask accepts pst, ost and nst but not lst, and a bare "ost" does not match
    // it.
    const Case cases[] = {{"a.pst", "*.pst", true}, {"A.PST", "*.pst", true}, {"a.pst.bak", "*.pst", false},
                          {".pst", "*.pst", true}, {"apst", "*.pst", false}, {"x.ost", "*.?st", true},
                          {"x.OST", kOutlookDataFileMask, true}, {"x.nst", kOutlookDataFileMask, true},
                          {"x.Pst", kOutlookDataFileMask, true}, {"x.lst", kOutlookDataFileMask, false},
                          {"ost", kOutlookDataFileMask, false}};
    for (const Case& c : cases) EXPECT_EQ(PstFileFinder::MatchesMask(c.name, c.mask), c.match) << c.name;
    // Only /proc, /sys and paths under them count as virtual; a name that merely begins the same
    // way, or a later "sys" part, does not.
    EXPECT_TRUE(PstFileFinder::IsVirtualFileSystem("/proc"));
    EXPECT_TRUE(PstFileFinder::IsVirtualFileSystem("/sys/kernel"));
    EXPECT_FALSE(PstFileFinder::IsVirtualFileSystem("/process"));
    EXPECT_FALSE(PstFileFinder::IsVirtualFileSystem("/home/sys"));
    PstFileFinder finder;
    // Starting inside a virtual file system finds nothing.
    EXPECT_EQ(finder.FindFiles("/proc"), 0u);
}

}  // namespace
}  // namespace pst
