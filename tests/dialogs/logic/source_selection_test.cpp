#include "dialogs/logic/source_selection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdlib.h>

#include <fstream>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// A scratch folder whose path does not hold "PST" itself.
class NeutralFolder {
public:
    NeutralFolder() {
        std::string pattern = (fs::temp_directory_path() / "srcsel-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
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
    const std::string pst = dir + "/mail.pst";
    const std::string bak = dir + "/mail.bak";
    std::ofstream(pst) << "x";
    std::ofstream(bak) << "x";
    const std::string temp = dir;
    std::ofstream(dir + "/file") << "x";

    struct Case {
        const char* name;
        SourceSelection s;
        const char* message;  // nullptr: passes
    };
    const Case cases[] = {
        {"passes", {.log_path = dir, .pst_path = pst, .temp_path = temp}, nullptr},
        {"missing log folder", {.log_path = dir + "/nope", .pst_path = pst, .temp_path = temp},
         "Please provide a valid path for log files..."},
        {"empty source", {.temp_path = temp}, "Please provide a valid path for PST file..."},
        {"missing source", {.pst_path = dir + "/gone.pst", .temp_path = temp}, "Please provide a valid path for PST file..."},
        {"empty temp", {.pst_path = pst}, "Please provide a valid path for temporary folder..."},
        {"no PST in the path", {.pst_path = bak, .temp_path = temp}, "Please provide a valid PST file path..."},
        {"wrong STM", {.pst_path = pst, .stm_path = pst, .temp_path = temp}, "Please provide a valid STM file path..."},
        {"temp is a file", {.pst_path = pst, .temp_path = dir + "/file"}, "Please provide a valid Temp path..."},
        {"log is a file", {.log_path = dir + "/file", .pst_path = pst, .temp_path = temp}, "Please provide a valid Log path..."},
    };
    for (const Case& c : cases) {
        const auto message = ValidateSourceSelection(c.s);
        if (c.message == nullptr) {
            EXPECT_FALSE(message.has_value()) << c.name << ": " << message.value_or("");
        } else {
            EXPECT_EQ(message.value_or("(passed)"), c.message) << c.name;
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
    SourceSelection s{.mode = SourceMode::Multiple, .temp_path = scratch.Path().string()};
    EXPECT_EQ(ValidateSourceSelection(s).value_or(""), "Please add file to recover.");
    s.files = {"/a.pst"};
    EXPECT_FALSE(ValidateSourceSelection(s).has_value());
    s.temp_path = "/nonexistent";
    EXPECT_EQ(ValidateSourceSelection(s).value_or(""), "Please provide a valid path for temporary folder...");
}

TEST(SourceSelection, AFileThatCannotBeOpenedIsLockedUnlessTheWindowHasItOpen) {
    EXPECT_TRUE(IsFileLocked("/nonexistent/mail.pst", "", ""));
    EXPECT_FALSE(IsFileLocked("/nonexistent/mail.pst", "/NONEXISTENT/MAIL.PST", "")) << "compared upper-cased";
    EXPECT_FALSE(IsFileLocked("", "", ""));
    EXPECT_FALSE(IsFileLocked(testing::FixturePath("ansi-small.pst").string(), "", ""));
}

TEST(SourceSelection, AnUnreadableFileIsLocked) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
    testing::ScratchFolder scratch;
    const std::string path = (scratch.Path() / "locked.pst").string();
    std::ofstream(path) << "x";
    ::chmod(path.c_str(), 0);
    EXPECT_TRUE(IsFileLocked(path, "", ""));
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
    if (as_root && ::seteuid(65534) != 0) GTEST_SKIP() << "root cannot take another user's rights here";
    const auto message = ValidateSourceSelection({.pst_path = pst, .temp_path = dir});
    if (as_root) { EXPECT_EQ(::seteuid(0), 0); }
    EXPECT_EQ(message.value_or(""), "Unable to open file " + pst + ": Permission denied.");
}

TEST(SourceSelection, StmLookupAndTheSourceFolder) {
    testing::ScratchFolder scratch;
    const std::string dir = scratch.Path().string();
    EXPECT_EQ(FindFirstStmFile(dir), "");
    std::ofstream(dir + "/b.STM") << "x";
    std::ofstream(dir + "/a.stm") << "x";
    EXPECT_EQ(FindFirstStmFile(dir), dir + "/a.stm");
    EXPECT_EQ(SourceFolderOf("/data/mail/x.pst"), "/data/mail");
    EXPECT_EQ(SourceFolderOf("/x.pst"), "");
    EXPECT_EQ(SourceFolderOf("x.pst"), "");
}

TEST(SourceSelection, TheWorkFolderCheckMakesAndRemovesAPrivateFolder) {
    testing::ScratchFolder scratch;
    EXPECT_FALSE(CheckWorkFolderCanBeMade(scratch.Path().string()).has_value());
    EXPECT_TRUE(fs::is_empty(scratch.Path())) << "the trial folder was left behind";
    std::ofstream(scratch.Path() / "plain") << "x";
    EXPECT_TRUE(CheckWorkFolderCanBeMade((scratch.Path() / "plain").string()).has_value());
}

TEST(SourceSelection, AddShowsNewestFirstDropsDuplicatesAndNonPstPaths) {
    AddFilesResult first = AddSourceFiles({}, {"/m/a.pst"});
    EXPECT_EQ(first.rows, (std::vector<std::string>{"/m/a.pst"}));
    AddFilesResult second = AddSourceFiles(first.rows, {"/m//b.PST", "/m/a.pst", "/m/c.txt"});
    EXPECT_EQ(second.rows, (std::vector<std::string>{"/m/b.PST", "/m/a.pst"}));
    EXPECT_EQ(second.duplicates, (std::vector<std::string>{"/m/a.pst"}));
    AddFilesResult third = AddSourceFiles(second.rows, {"/m/d.pst"});
    EXPECT_EQ(third.rows, (std::vector<std::string>{"/m/d.pst", "/m/a.pst", "/m/b.PST"}))
        << "every rebuild reverses the collected order";
}

}  // namespace
}  // namespace pst
