// The engine stopped dead in the first commit of a new PST file, through the
// real save: at each step of that commit (begun, pages, maps, header), for
// the save's first file and for a split's later one. No file is left that a
// reader cannot open, a file the destination held before keeps its bytes,
// the report counts as saved exactly the items the files hold, every item
// of the source is counted once, and the message says that the engine
// ended while the new file was made, naming the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/saving/save_pipeline.h"
#include "export/save_test_store.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kItems = 3;

// The words by which pffexport and readpst tell of trouble.
bool ReportsTrouble(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* word : {"error", "warning", "unable", "corrupt", "invalid"}) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

// The messages every reader finds in file (each must open it without
// complaint): the strict check, pffexport and readpst.
std::size_t MessagesAllReadersFind(const fs::path& file, const fs::path& scratch) {
    SCOPED_TRACE(file.string());
    const testing::PstCheckResult check = testing::CheckPstFile(file);
    for (const std::string& fault : check.faults) ADD_FAILURE() << "pst_check: " << fault;

    const fs::path pff = scratch / ("pff-" + file.filename().string());
    const testing::ProgramRun exported = testing::RunProgram({"pffexport", "-q", "-t", pff.string(), file.string()});
    EXPECT_EQ(exported.exit_code, 0) << exported.out << exported.err;
    EXPECT_FALSE(ReportsTrouble(exported.out + exported.err)) << exported.out << exported.err;
    std::size_t pff_messages = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(pff.string() + ".export", error);
         it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory() && it->path().filename().string().rfind("Message", 0) == 0) ++pff_messages;
    }

    const fs::path rp = scratch / ("readpst-" + file.filename().string());
    fs::create_directories(rp);
    const testing::ProgramRun read = testing::RunProgram({"readpst", "-j", "0", "-S", "-o", rp.string(), file.string()});
    EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
    EXPECT_FALSE(ReportsTrouble(read.out + read.err)) << read.out << read.err;
    std::size_t readpst_messages = 0;
    for (auto it = fs::recursive_directory_iterator(rp, error); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) ++readpst_messages;
    }
    EXPECT_EQ(readpst_messages, pff_messages);
    return pff_messages;
}

struct StopCase {
    const char* name;
    const char* step;  // STOPPING_ENGINE_STEP
    bool made;         // the stopped commit's header was written: the file is whole
};

// The report's message names the file the engine was making when it ended,
// and says whether that file was removed or holds no item.
void ExpectMessageNamesTheFile(const std::string& message, const StopCase& c, const fs::path& made) {
    const std::string expected =
        c.made ? "just after it made the new PST file " + made.string() + ", which holds no item"
               : "before the new PST file " + made.string() + " could be made; the unfinished file was removed";
    EXPECT_NE(message.find(expected), std::string::npos) << message;
}

const StopCase kSteps[] = {
    {"begun", "begun", false},
    {"pages written", "pages", false},
    {"maps written", "maps", false},
    {"header written", "header", true},
};

class PstFirstCommitStopped : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = scratch_.Path() / "mail.ost";
        std::vector<std::string> bodies;
        for (std::size_t i = 0; i < kItems; ++i) bodies.push_back("body " + std::to_string(i));
        testing::WriteStore(source_, {{{"Inbox"}, bodies}});
        store_ = std::make_unique<testing::ScannedStore>(source_);
        store_->CheckAll();
    }

    void TearDown() override {
        for (const char* name : {"STOPPING_ENGINE_STEP", "STOPPING_ENGINE_START", "STOPPING_ENGINE_COUNTER",
                                 "STOPPING_ENGINE_SIZE"}) {
            ::unsetenv(name);
        }
    }

    // Saves the source to PST through the stopping engine, stopped in the
    // first commit of its start-th file (a split after every item when start
    // is past the first), into a destination that holds a file of the first
    // name already.
    SaveReport SaveStopped(const StopCase& c, int start, const fs::path& destination) {
        fs::create_directories(destination);
        testing::WriteAllBytes(destination / "New_MAIL.PST", std::vector<std::uint8_t>{'m', 'i', 'n', 'e'});
        ::setenv("STOPPING_ENGINE_STEP", c.step, 1);
        ::setenv("STOPPING_ENGINE_START", std::to_string(start).c_str(), 1);
        ::setenv("STOPPING_ENGINE_COUNTER", (destination.parent_path() / "starts").c_str(), 1);
        SaveRequest request;
        request.output_type = SaveOutputType::kPst;
        request.destination = destination;
        request.prefix = "New_";
        if (start > 1) {
            // Every file tells the program it is past the split size.
            request.split_index = 1;
            ::setenv("STOPPING_ENGINE_SIZE", std::to_string(SplitLimitBytes(1)).c_str(), 1);
        }
        SaveServices services;
        services.engine_program = PSTR_COMMIT_STOPPING_ENGINE;
        return SaveCheckedFolders(store_->session, request, services);
    }

    // What every case holds: the file there before is untouched, every
    // other PST file opens in every reader and together they hold what the
    // report counts as saved, and every item is counted once. Returns the
    // save's files, in name order.
    std::vector<fs::path> ExpectFilesAsReported(const SaveReport& report, const fs::path& destination,
                                                const fs::path& scratch) {
        EXPECT_EQ(testing::ReadAllBytes(destination / "New_MAIL.PST"), (std::vector<std::uint8_t>{'m', 'i', 'n', 'e'}));
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(destination)) {
            if (entry.path().filename() != "New_MAIL.PST") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        std::size_t in_files = 0;
        for (const fs::path& file : files) in_files += MessagesAllReadersFind(file, scratch);
        EXPECT_EQ(in_files, report.SavedCount()) << report.Message();
        std::size_t item_failures = 0;
        for (const SaveReportRow& row : report.Rows()) {
            if (row.outcome == SaveOutcome::kFailed && row.scope == SaveRowScope::kItem) ++item_failures;
        }
        EXPECT_EQ(report.SavedCount() + item_failures + report.NotTriedCount(), kItems) << report.Message();
        // The report's list of files names those that are there.
        std::vector<fs::path> listed;
        for (const SavedStore& store : report.stores) listed.push_back(store.pst_file_name);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, files);
        return files;
    }

    testing::ScratchFolder scratch_;
    fs::path source_;
    std::unique_ptr<testing::ScannedStore> store_;
};

// The save's first file: nothing is saved; the file the engine was making
// is removed unless its first commit was whole (a file with no item).
TEST_F(PstFirstCommitStopped, TheFirstFileLeavesNoUnreadableFileAndTheReportNamesIt) {
    for (const StopCase& c : kSteps) {
        SCOPED_TRACE(c.name);
        const fs::path here = scratch_.Path() / ("first-" + std::string(c.step));
        const fs::path destination = here / "dest";
        const SaveReport report = SaveStopped(c, 1, destination);
        const std::vector<fs::path> files = ExpectFilesAsReported(report, destination, here);
        EXPECT_EQ(report.SavedCount(), 0u);
        const fs::path made = destination / "New_MAIL_2.PST";
        const std::vector<fs::path> expected = c.made ? std::vector<fs::path>{made} : std::vector<fs::path>{};
        EXPECT_EQ(files, expected);
        const std::string& message = report.Message();
        EXPECT_NE(message.find("The save could not be started: the engine process ended (killed by signal 9)"),
                  std::string::npos)
            << message;
        ExpectMessageNamesTheFile(message, c, made);
        EXPECT_EQ(message.find("Choose a destination folder"), std::string::npos) << message;
    }
}

// A split's later file (a split after every item): the first file holds
// the first item, saved; the file the engine was making when it ended is
// removed unless its first commit was whole, and the rest is not saved.
TEST_F(PstFirstCommitStopped, ASplitsLaterFileLeavesNoUnreadableFileAndTheReportCountsTheFilesItems) {
    for (const StopCase& c : kSteps) {
        SCOPED_TRACE(c.name);
        const fs::path here = scratch_.Path() / ("split-" + std::string(c.step));
        const fs::path destination = here / "dest";
        const SaveReport report = SaveStopped(c, 2, destination);
        const std::vector<fs::path> files = ExpectFilesAsReported(report, destination, here);
        EXPECT_EQ(report.SavedCount(), 1u) << report.Message();
        EXPECT_TRUE(report.ended_early) << report.Message();
        const fs::path first = destination / "New_MAIL_2.PST";
        const fs::path made = destination / "New_MAIL_3.PST";
        const std::vector<fs::path> expected = c.made ? std::vector<fs::path>{first, made} : std::vector<fs::path>{first};
        EXPECT_EQ(files, expected);
        const std::string& message = report.Message();
        EXPECT_NE(message.find("the engine process ended (killed by signal 9)"), std::string::npos) << message;
        ExpectMessageNamesTheFile(message, c, made);
    }
}

}  // namespace
}  // namespace pst
