// Saves through the engine program with the items opened ahead by four
// workers give what one worker gives (each item opened in turn on the
// save's thread): the same report, line by line, and the same files for
// every target the engine writes (a new PST compared by our listing of it)
// on the enron sample intact and cut at 70 %, on a copy whose calendar
// message has its own properties zeroed (an item opened again through the
// session, for its folder's table) and on the sample whose messages attach
// messages (opened again on the save's thread, where the engine converts
// them). The engine killed in the middle of a pooled save leaves what the
// report says.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mime_boundaries.h"
#include "support/run_program.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// What one save left: scan_dump's report and each output file (relative
// path -> bytes; a PST file as our listing of it).
struct PooledSaveOutcome {
    std::string report;
    std::map<std::string, std::string> files;
};

// Runs scan_dump --save with PSTR_SAVE_WORKERS set to workers.
PooledSaveOutcome SaveThroughEngine(const fs::path& source, const std::string& type, int workers, const fs::path& out) {
    fs::create_directories(out);
    const testing::ProgramRun run = testing::RunProgram({PSTR_SCAN_DUMP, "--save", type, out.string(), source.string()},
                                                        {{"PSTR_SAVE_WORKERS", std::to_string(workers)}});
    PooledSaveOutcome outcome;
    // The output folder's name is in the report's paths.
    outcome.report = run.out;
    for (std::size_t at = outcome.report.find(out.string()); at != std::string::npos;
         at = outcome.report.find(out.string(), at)) {
        outcome.report.replace(at, out.string().size(), "OUT");
    }
    EXPECT_EQ(run.exit_code, 0) << type << " with " << workers << " worker(s): " << run.err;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), out).generic_string();
        const std::string extension = entry.path().extension().string();
        if (extension == ".PST" || extension == ".pst") {
            const testing::ProgramRun listing = testing::RunProgram({PSTR_SCAN_DUMP, entry.path().string()});
            EXPECT_EQ(listing.exit_code, 0) << name << ": " << listing.err;
            outcome.files[name] = listing.out;
        } else {
            outcome.files[name] = testing::MaskedBoundaries(testing::ReadAllText(entry.path()));
        }
    }
    return outcome;
}

enum class PooledSource { kIntact, kCutAt70, kMessageHeaderZeroed, kAttachedMessages };

fs::path MakePooledSource(const testing::ScratchFolder& scratch, PooledSource kind) {
    const fs::path enron = testing::FixturePath("unicode-enron.pst");
    if (kind == PooledSource::kIntact) return enron;
    if (kind == PooledSource::kAttachedMessages) return testing::FixturePath("unicode-dist-list.pst");
    if (kind == PooledSource::kCutAt70) {
        std::vector<std::uint8_t> bytes = testing::ReadAllBytes(enron);
        bytes.resize(bytes.size() * 7 / 10);
        return scratch.Write("cut-enron.pst", bytes);
    }
    // The listing fuzz corpus's input: a flag byte and the raw-image byte,
    // then the damaged copy of the small sample file.
    const std::vector<std::uint8_t> input =
        testing::ReadAllBytes(PSTR_TESTS_DIR "/fuzz/corpus/listing/ansi-small-message-header-zeroed");
    EXPECT_GT(input.size(), 2u);
    return scratch.Write("header-zeroed.pst", std::vector<std::uint8_t>(input.begin() + 2, input.end()));
}

class PooledEngineSave : public ::testing::TestWithParam<PooledSource> {};

TEST_P(PooledEngineSave, SameReportAndFilesAsOneWorker) {
    testing::ScratchFolder scratch;
    const fs::path source = MakePooledSource(scratch, GetParam());
    for (const std::string type : {"pst", "msg", "txt", "html", "rtf", "doc", "mhtml"}) {
        SCOPED_TRACE(type);
        const PooledSaveOutcome in_turn = SaveThroughEngine(source, type, 1, scratch.Path() / ("one-" + type));
        const PooledSaveOutcome pooled = SaveThroughEngine(source, type, 4, scratch.Path() / ("four-" + type));
        EXPECT_EQ(pooled.report, in_turn.report);
        EXPECT_NE(in_turn.report.find("SAVED"), std::string::npos) << in_turn.report;
        EXPECT_FALSE(in_turn.files.empty());
        EXPECT_EQ(pooled.files.size(), in_turn.files.size());
        for (const auto& [name, bytes] : in_turn.files) {
            const auto found = pooled.files.find(name);
            if (found == pooled.files.end()) {
                ADD_FAILURE() << "the pooled save has no " << name;
            } else if (found->second != bytes) {
                ADD_FAILURE() << name << " differs";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PooledEngineSave,
                         ::testing::Values(PooledSource::kIntact, PooledSource::kCutAt70,
                                           PooledSource::kMessageHeaderZeroed, PooledSource::kAttachedMessages),
                         [](const auto& info) {
                             switch (info.param) {
                                 case PooledSource::kIntact: return std::string("EnronIntact");
                                 case PooledSource::kCutAt70: return std::string("EnronCutAt70");
                                 case PooledSource::kAttachedMessages: return std::string("AttachedMessages");
                                 case PooledSource::kMessageHeaderZeroed: break;
                             }
                             return std::string("MessageHeaderZeroed");
                         });

// A second save into the same folder finds every name taken: each item's
// file takes the next free name of its own number ("28 (2).msg"), chosen in
// item order whatever the engine finished first, so each file holds the
// item the first save wrote under the plain name. The folders hold small
// and large items (written on the engine's several threads) side by side.
TEST(PooledEngineSave, ASecondSaveIntoTheSameFolderNumbersEachItemAsTheFirst) {
    testing::ScratchFolder scratch;
    const fs::path source = testing::FixturePath("unicode-enron.pst");
    for (const std::string type : {"msg", "txt"}) {
        SCOPED_TRACE(type);
        const fs::path out = scratch.Path() / type;
        const PooledSaveOutcome first = SaveThroughEngine(source, type, 4, out);
        const PooledSaveOutcome both = SaveThroughEngine(source, type, 4, out);
        EXPECT_EQ(both.report, first.report);
        ASSERT_GT(first.files.size(), 60u);
        EXPECT_EQ(both.files.size(), 2 * first.files.size());
        for (const auto& [name, bytes] : first.files) {
            const fs::path path(name);
            const std::string again =
                (path.parent_path() / (path.stem().string() + " (2)" + path.extension().string())).generic_string();
            const auto found = both.files.find(again);
            if (found == both.files.end()) {
                ADD_FAILURE() << "the second save has no " << again;
            } else if (found->second != bytes) {
                ADD_FAILURE() << again << " is not the item of " << name;
            }
        }
    }
}

// The engine killed while it writes an item of a pooled save (items opened
// ahead, the next one already written for it): the report counts as saved
// exactly the files left (an item whose file the engine finished before it
// was killed among them), none is left half-written under another name, and
// it says that the save ended early.
TEST(PooledEngineSave, KilledEngineLeavesWhatTheReportSays) {
    testing::ScratchFolder scratch;
    const fs::path source = testing::FixturePath("unicode-enron.pst");
    for (const std::string type : {"msg", "txt"}) {
        SCOPED_TRACE(type);
        const fs::path out = scratch.Path() / type;
        fs::create_directories(out);
        const testing::ProgramRun run = testing::RunProgram({PSTR_SCAN_DUMP, "--save", type, out.string(), source.string()},
                                                            {{"PSTR_SAVE_WORKERS", "4"},
                                                             {"KILLING_ENGINE_REAL", PSTR_ENGINE_PROGRAM},
                                                             {"KILLING_ENGINE_AFTER", "36"},
                                                             {"PSTR_ENGINE_PROGRAM", PSTR_KILLING_ENGINE}});
        std::size_t saved = 0, failed = 0;
        if (const auto at = run.out.find("SAVED\t"); at != std::string::npos) {
            std::sscanf(run.out.c_str() + at, "SAVED\t%zu\tFAILED\t%zu", &saved, &failed);
        }
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            if (!entry.is_regular_file()) continue;
            EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
            EXPECT_GT(fs::file_size(entry.path()), 0u) << entry.path();
            ++files;
        }
        // The engine is killed a moment after it was given the 37th item,
        // with the nineteen before it perhaps still being written or waiting
        // to be named (at most twenty items are in flight, one per slot
        // folder: behind a large item the small ones fill them): the oldest
        // unanswered item fails, those behind it are not attempted, and one
        // it finished with its answer lost counts as saved (its file is
        // there).
        EXPECT_EQ(files, saved) << run.out;
        EXPECT_GE(saved, 17u) << run.out;
        EXPECT_LT(saved, 71u) << run.out;
        EXPECT_LE(failed, 1u) << run.out;
        EXPECT_NE(run.out.find("HEADLINE\tNot all items were saved"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("the save ended early"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace pst
