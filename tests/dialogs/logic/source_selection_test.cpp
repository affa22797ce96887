/*
 * Tests source selection for a recovery run on real scratch files and fixture data files. In
 * single mode ValidateSourceSelection returns the message of the first failing check, in a fixed
 * order; in multiple mode it needs a file list and a temp folder. Further tests cover lock
 * detection, recognising data files by their header, STM lookup, the work-folder trial and
 * AddSourceFiles, which merges picked files into the list shown.
 */
#include "dialogs/logic/source_selection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdlib.h>

#include <fstream>
#include <optional>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// A scratch folder whose path does not hold "PST" itself.
class NeutralFolder {
public:
    // mkdtemp replaces the XXXXXX in place. If it fails, path_ stays empty, which each test
    // asserts against. The "srcsel" name keeps the tag check on "PST", which matches anywhere in a
    // path, from passing by accident.
    NeutralFolder() {
        std::string pattern = (fs::temp_directory_path() / "srcsel-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing in the destructor.
    ~NeutralFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    std::string Path() const { return path_.string(); }

private:
    fs::path path_;
};

TEST(SourceSelection, SingleModeChecksInTheirOrder) {
    NeutralFolder scratch;
    const std::string dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
    // mail.pst is a real data file, mail.bak a one-byte file, notes.pst 4096 bytes of text with a
    // data-file name, and "file" a plain file standing where a folder is expected.
    const std::string pst = dir + "/mail.pst";
    const std::string bak = dir + "/mail.bak";
    const std::string text = dir + "/notes.pst";
    fs::copy_file(testing::FixturePath("ansi-small.pst"), pst);
    std::ofstream(bak) << "x";
    std::ofstream(text) << std::string(4096, 'x');
    const std::string temp = dir;
    std::ofstream(dir + "/file") << "x";

    struct Case {
        const char* name;
        SourceSelection s;
        std::optional<std::string> message;  // none: passes
    };
    // An empty log path is allowed, but a missing log folder fails first. An STM path pointing at
    // a PST file is refused. A temp or log path that names a plain file gets its own message.
    const Case cases[] = {
        {"passes", {.log_path = dir, .pst_path = pst, .temp_path = temp}, std::nullopt},
        {"missing log folder", {.log_path = dir + "/nope", .pst_path = pst, .temp_path = temp},
         "Please provide a valid path for log files..."},
        {"empty source", {.temp_path = temp}, "Please provide a valid path for PST file..."},
        {"missing source", {.pst_path = dir + "/gone.pst", .temp_path = temp}, "Please provide a valid path for PST file..."},
        {"empty temp", {.pst_path = pst}, "Please provide a valid path for temporary folder..."},
        {"not a data file", {.pst_path = bak, .temp_path = temp}, NotOutlookDataFileMessage(bak)},
        {"named .pst, not a data file", {.pst_path = text, .temp_path = temp}, NotOutlookDataFileMessage(text)},
        {"wrong STM", {.pst_path = pst, .stm_path = pst, .temp_path = temp}, "Please provide a valid STM file path..."},
        {"temp is a file", {.pst_path = pst, .temp_path = dir + "/file"}, "Please provide a valid Temp path..."},
        {"log is a file", {.log_path = dir + "/file", .pst_path = pst, .temp_path = temp}, "Please provide a valid Log path..."},
    };
    for (const Case& c : cases) {
        const auto message = ValidateSourceSelection(c.s);
        if (!c.message) {
            EXPECT_FALSE(message.has_value()) << c.name << ": " << message.value_or("");
        } else {
            EXPECT_EQ(message.value_or("(passed)"), *c.message) << c.name;
        }
    }
}

TEST(SourceSelection, TheTagMayStandAnywhereInThePath) {
    EXPECT_FALSE(PathContainsTag("/data/mail.bak", "PST"));
    EXPECT_TRUE(PathContainsTag("/PST/mail.bak", "PST"));
    EXPECT_TRUE(PathContainsTag("/x/y.Pst", "PST"));
    EXPECT_TRUE(PathContainsTag("", "STM"));
}

TEST(SourceSelection, MultipleModeNeedsFilesAndATempFolder) {
    testing::ScratchFolder scratch;
    // Multiple mode ignores the single source path and checks the file list before the temp
    // folder.
    SourceSelection s{.mode = SourceMode::Multiple, .temp_path = scratch.Path().string()};
    EXPECT_EQ(ValidateSourceSelection(s).value_or(""), "Please add file to recover.");
    s.files = {"/a.pst"};
    EXPECT_FALSE(ValidateSourceSelection(s).has_value());
    s.temp_path = "/nonexistent";
    EXPECT_EQ(ValidateSourceSelection(s).value_or(""), "Please provide a valid path for temporary folder...");
}

TEST(SourceSelection, AFileThatCannotBeOpenedIsLockedUnlessTheWindowHasItOpen) {
    // A file that cannot be opened counts as locked unless its path matches the second argument
    // after both are upper-cased; an empty path is never locked.
    EXPECT_TRUE(IsFileLocked("/nonexistent/mail.pst", "", ""));
    EXPECT_FALSE(IsFileLocked("/nonexistent/mail.pst", "/NONEXISTENT/MAIL.PST", "")) << "compared upper-cased";
    EXPECT_FALSE(IsFileLocked("", "", ""));
    EXPECT_FALSE(IsFileLocked(testing::FixturePath("ansi-small.pst").string(), "", ""));
}

TEST(SourceSelection, AnUnreadableFileIsLocked) {
    // Root ignores file permissions, so the chmod below would leave the file readable.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    testing::ScratchFolder scratch;
    const std::string path = (scratch.Path() / "locked.pst").string();
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), 0);
    EXPECT_TRUE(IsFileLocked(path, "", ""));
    // The third argument is the window's last source, which is also exempt from the lock check.
    EXPECT_FALSE(IsFileLocked(path, "", path)) << "the window's own last source";
    EXPECT_FALSE(IsFileLocked("", "", ""));
}

// A source the user may not read is told with the system's reason, never
// as a file "shared" by another program.
TEST(SourceSelection, AnUnreadableSourceIsToldWithTheSystemsReason) {
    NeutralFolder scratch;
    const std::string dir = scratch.Path();
    ASSERT_FALSE(dir.empty());
    ::chmod(dir.c_str(), 0755);
    const std::string pst = dir + "/mail.pst";
    std::ofstream(pst) << "x";
    ::chmod(pst.c_str(), 0);
    // Root reads whatever the permissions say: it reads as someone else.
    const bool as_root = ::geteuid() == 0;
    // User id 65534 is taken only to lose root's override; the id is restored before the check so
    // later tests keep running as root.
    if (as_root && ::seteuid(65534) != 0) GTEST_SKIP() << "root cannot take another user's rights here";
    const auto message = ValidateSourceSelection({.pst_path = pst, .temp_path = dir});
    if (as_root) { EXPECT_EQ(::seteuid(0), 0); }
    // The message carries the system's reason text after the path.
    EXPECT_EQ(message.value_or(""), "Unable to open file " + pst + ": Permission denied.");
}

TEST(SourceSelection, StmLookupAndTheSourceFolder) {
    testing::ScratchFolder scratch;
    const std::string dir = scratch.Path().string();
    // An empty folder yields an empty path.
    EXPECT_EQ(FindFirstStmFile(dir), "");
    std::ofstream(dir + "/b.STM") << "x";
    std::ofstream(dir + "/a.stm") << "x";
    // Both extensions count regardless of case, and a.stm wins over b.STM.
    EXPECT_EQ(FindFirstStmFile(dir), dir + "/a.stm");
    EXPECT_EQ(SourceFolderOf("/data/mail/x.pst"), "/data/mail");
    // A file at the root or without a folder yields no source folder.
    EXPECT_EQ(SourceFolderOf("/x.pst"), "");
    EXPECT_EQ(SourceFolderOf("x.pst"), "");
}

TEST(SourceSelection, TheWorkFolderCheckMakesAndRemovesAPrivateFolder) {
    testing::ScratchFolder scratch;
    // Success leaves no trial folder behind; a plain file cannot hold one, so it fails.
    EXPECT_FALSE(CheckWorkFolderCanBeMade(scratch.Path().string()).has_value());
    EXPECT_TRUE(fs::is_empty(scratch.Path())) << "the trial folder was left behind";
    std::ofstream(scratch.Path() / "plain") << "x";
    EXPECT_TRUE(CheckWorkFolderCanBeMade((scratch.Path() / "plain").string()).has_value());
}

TEST(SourceSelection, AddShowsNewestFirstAndReportsDuplicatesAndOtherFiles) {
    // Whether a file is a data file, its content says: here a list.
    const auto data_file = [](const std::string& path) { return path != "/m/c.txt" && path != "/m/e.pst"; };
    AddFilesResult first = AddSourceFiles({}, {"/m/a.pst"}, data_file);
    EXPECT_EQ(first.rows, (std::vector<std::string>{"/m/a.pst"}));
    AddFilesResult second =
        AddSourceFiles(first.rows, {"/m//b.PST", "/m/a.pst", "/m/c.txt", "/m/f.ost", "/m/e.pst", "/m/G.NST"}, data_file);
    EXPECT_EQ(second.rows, (std::vector<std::string>{"/m/G.NST", "/m/f.ost", "/m/b.PST", "/m/a.pst"}));
    EXPECT_EQ(second.duplicates, (std::vector<std::string>{"/m/a.pst"}));
    EXPECT_EQ(second.not_data_files, (std::vector<std::string>{"/m/c.txt", "/m/e.pst"}));
    // New files are appended after the existing rows and the whole list is reversed: [G, f, b, a]
    // plus d becomes [d, a, b, f, G].
    AddFilesResult third = AddSourceFiles(second.rows, {"/m/d.pst"}, data_file);
    EXPECT_EQ(third.rows, (std::vector<std::string>{"/m/d.pst", "/m/a.pst", "/m/b.PST", "/m/f.ost", "/m/G.NST"}))
        << "every rebuild reverses the collected order";
}

TEST(SourceSelection, DataFilesAreKnownByTheirHeaderNotTheirName) {
    NeutralFolder scratch;
    const fs::path dir = scratch.Path();
    const fs::path ost = dir / "mailbox.OST";
    const fs::path renamed = dir / "copy.bin";
    fs::copy_file(testing::FixturePath("unicode-exchange.ost"), ost);
    fs::copy_file(testing::FixturePath("ansi-small.pst"), renamed);
    // Four bytes are too few to hold a whole header.
    std::ofstream(dir / "short.pst") << "!BDN";
    std::ofstream(dir / "text.pst") << std::string(1024, 'x');
    // A folder is refused even though its name ends in .pst.
    fs::create_directory(dir / "folder.pst");
    EXPECT_TRUE(IsOutlookDataFile(ost.string()));
    EXPECT_TRUE(IsOutlookDataFile(renamed.string()));
    EXPECT_TRUE(IsOutlookDataFile(testing::FixturePath("4k-outlookcom.ost").string()));
    EXPECT_FALSE(IsOutlookDataFile((dir / "short.pst").string())) << "shorter than a header";
    EXPECT_FALSE(IsOutlookDataFile((dir / "text.pst").string()));
    EXPECT_FALSE(IsOutlookDataFile((dir / "folder.pst").string()));
    EXPECT_FALSE(IsOutlookDataFile((dir / "missing.pst").string()));
    // A copy whose header mark was wiped is still a file the scan recovers.
    const fs::path wiped = dir / "wiped.pst";
    fs::copy_file(testing::FixturePath("unicode-enron.pst"), wiped);
    // Overwrites the first four bytes with zeros, wiping the header mark.
    std::fstream(wiped, std::ios::in | std::ios::out | std::ios::binary).write("\0\0\0\0", 4);
    EXPECT_TRUE(IsOutlookDataFile(wiped.string())) << "a damaged header is recovered, not refused";
    EXPECT_NE(NotOutlookDataFileMessage((dir / "text.pst").string()).find("does not begin with the header"),
              std::string::npos);
    // An OST in a folder without "pst" in its path goes on.
    SourceSelection s{.pst_path = ost.string(), .temp_path = dir.string()};
    EXPECT_FALSE(ValidateSourceSelection(s).has_value()) << ValidateSourceSelection(s).value_or("");
}

TEST(SourceSelection, TheFiltersOfferEveryKindOfDataFileAndAllFiles) {
    const std::string filter = kOutlookDataFileFilter;
    // The file-dialog filter offers each data-file pattern and an all-files entry.
    for (const char* pattern : {"*.pst", "*.ost", "*.nst", "|*"}) {
        EXPECT_NE(filter.find(pattern), std::string::npos) << pattern;
    }
}

}  // namespace
}  // namespace pst
