// The engine's PST output killed in a large folder, with the program's side
// of the save: the engine's commit news goes to the commit ledger as it
// would through the channel, and after the kill the ledger cuts the file
// back and reports. The engine's commits are paced by a clock of the test's
// own (4 ms an item, so 2 s are 500 items), so that what the commit pace
// promises, the last two seconds lost at most, shows without waiting.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "export/saving/pst_commit_ledger.h"
#include "export/saving/save_report.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"
#include "tools/pst_engine/pst_output.h"
#include "writer/ndb_writer.h"
#include "writer/out_message_builders.h"

namespace pst::testing {
namespace {

namespace fs = std::filesystem;

// What the engine side tells the test, 8 bytes each.
enum class EngineNote : std::uint32_t { kItemTaken = 1, kCommitted = 2, kAllWritten = 3 };

struct KilledOutputRun {
    fs::path file;
    SaveReport report;
    std::size_t taken = 0;  // the items the engine side told of
};

// Where a writer in a child process stops dead, as a killed engine does: at
// the given step of its commit number `commit` (counted from the file's
// first, the one its opening makes), or of the close's commit (0).
struct CommitStop {
    writer::CommitStep step = writer::CommitStep::kPagesWritten;
    int commit = 0;
};
CommitStop commit_stop;  // the child's copy
int commits_seen = 0;

void StopAtCommitStep(writer::CommitStep step) {
    if (step == writer::CommitStep::kPagesWritten) ++commits_seen;
    if (step == commit_stop.step && commits_seen == commit_stop.commit) ::_exit(9);
}

// The messages pffexport finds in the folder Bulk of file; -1 when it
// failed to read it.
long ExportedMessages(const fs::path& file, const fs::path& scratch) {
    const fs::path target = scratch / "pff";
    const ProgramRun pff = RunProgram({"pffexport", "-q", "-t", target.string(), file.string()});
    EXPECT_EQ(pff.exit_code, 0) << pff.out << pff.err;
    if (pff.exit_code != 0) return -1;
    long exported = 0;
    std::error_code error;
    const fs::path bulk = scratch / "pff.export" / "Top of Personal Folders" / "Bulk";
    for (const auto& entry : fs::directory_iterator(bulk, error)) {
        exported += entry.path().filename().string().rfind("Message", 0) == 0 ? 1 : 0;
    }
    fs::remove_all(scratch / "pff.export", error);
    return exported;
}

// Writes `items` items into one folder of a new file through PstOutput in
// a child process, kills it with SIGKILL after the last one and settles the
// ledger as the program does when its engine ends.
// With a stop, the child stops dead there instead (and closes the file
// after the items, so that the close's commit can be the one stopped).
void RunKilledOutput(const fs::path& folder, std::uint32_t items, KilledOutputRun& run,
                     std::optional<CommitStop> stop = std::nullopt) {
    int notes[2];
    int hold[2];
    ASSERT_EQ(::pipe(notes), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(notes[0]);
        ::close(hold[1]);
        auto tell = [&](EngineNote note, std::uint32_t value) {
            const std::uint32_t words[2] = {static_cast<std::uint32_t>(note), value};
            if (::write(notes[1], words, sizeof words) != sizeof words) ::_exit(3);
        };
        if (stop) {
            commit_stop = *stop;
            if (stop->commit != 0) writer::SetCommitStepHook(StopAtCommitStep);
        }
        auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
        engine_process::PstOutput output([&] { return now; });
        std::string error;
        if (!output.Open(folder, "KILLED.PST", error) ||
            !output.SelectFolder({{"Bulk", 1}}, writer::FolderKind::Mail, error)) {
            ::_exit(2);
        }
        output.TakeCommitNews();  // the file's first commit holds nothing
        for (std::uint32_t i = 0; i < items; ++i) {
            now += std::chrono::milliseconds(4);
            if (!output.AddMessage(MailMessage("item " + std::to_string(i), "body"), error)) ::_exit(2);
            // As the engine does: the item is answered before the commit it makes due.
            tell(EngineNote::kItemTaken, i);
            output.CommitIfDue();
            if (const auto news = output.TakeCommitNews()) {
                tell(EngineNote::kCommitted, static_cast<std::uint32_t>(news->items));
            }
        }
        if (stop) {
            if (stop->commit == 0) {
                commit_stop.commit = 1;
                writer::SetCommitStepHook(StopAtCommitStep);
            }
            output.Close(error);
            ::_exit(5);  // the stop never came
        }
        tell(EngineNote::kAllWritten, 0);
        char never = 0;
        while (::read(hold[0], &never, 1) != 0) {
        }
        ::_exit(4);
    }
    ::close(notes[1]);
    ::close(hold[0]);
    PstCommitLedger ledger;
    ledger.BeginStore(folder / "KILLED.PST");
    std::uint32_t words[2] = {};
    bool all_written = false;
    while (!all_written && ::read(notes[0], words, sizeof words) == sizeof words) {
        switch (static_cast<EngineNote>(words[0])) {
            case EngineNote::kItemTaken:
                ledger.ItemTaken("Bulk", "item " + std::to_string(words[1]));
                ++run.taken;
                break;
            case EngineNote::kCommitted: {
                EngineStoreCommitReply reply;
                reply.items = words[1];
                ledger.Committed(reply);
                ledger.ReportCommitted(run.report);
                break;
            }
            case EngineNote::kAllWritten: all_written = true; break;
        }
    }
    if (!stop) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(notes[0]);
    ::close(hold[1]);
    if (stop) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the writer did not stop, status " << status;
    } else {
        ASSERT_TRUE(all_written) << "the engine side ended early, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    const std::string sentence = ledger.RepairAfterEngineEnd(run.report, "the engine process ended");
    EXPECT_NE(sentence.find("holds the"), std::string::npos) << sentence;
    run.file = ledger.StorePath();
}

TEST(PstOutputKilled, InALargeFolderTheReportMatchesTheFileAndOnlyTheLastSecondsAreLost) {
    constexpr std::uint32_t kItems = 3200;
    constexpr std::uint32_t kItemsIn2Seconds = 500;
    ScratchFolder scratch;
    const fs::path out = scratch.Path() / "out";
    fs::create_directories(out);
    KilledOutputRun run;
    RunKilledOutput(out, kItems, run);
    if (HasFatalFailure()) return;

    const std::size_t saved = run.report.SavedCount();
    EXPECT_EQ(saved + run.report.FailedCount(), kItems);
    EXPECT_LE(kItems - saved, kItemsIn2Seconds);
    const PstCheckResult check = CheckPstFile(run.file);
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    EXPECT_EQ(ExportedMessages(run.file, scratch.Path()), static_cast<long>(saved));
}

// The engine stopped dead at each step of a commit (its pages written, its
// maps written but not its header, its header written) in the middle of the
// save and at the close. The repaired file passes the strict check, and
// pffexport finds in it exactly the items the report counts as saved: the
// items of the last header, even when the engine died before telling of it.
TEST(PstOutputKilled, AtEachStepOfACommitTheRepairedFileHoldsWhatTheReportCounts) {
    constexpr std::uint32_t kItems = 1200;  // a commit every few hundred items, and the close's
    struct Case {
        const char* name;
        CommitStop stop;
        bool all_saved;  // the stopped commit, the close's, holds every item
    };
    const Case cases[] = {
        {"pages of a commit", {writer::CommitStep::kPagesWritten, 3}, false},
        {"maps of a commit", {writer::CommitStep::kMapsWritten, 3}, false},
        {"header of a commit", {writer::CommitStep::kHeaderWritten, 3}, false},
        {"maps of the close", {writer::CommitStep::kMapsWritten, 0}, false},
        {"header of the close", {writer::CommitStep::kHeaderWritten, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const fs::path out = scratch.Path() / "out";
        fs::create_directories(out);
        KilledOutputRun run;
        RunKilledOutput(out, kItems, run, c.stop);
        if (HasFatalFailure()) return;

        const std::size_t saved = run.report.SavedCount();
        EXPECT_EQ(saved + run.report.FailedCount(), run.taken);
        if (c.all_saved) EXPECT_EQ(saved, kItems);
        else EXPECT_LT(saved, kItems);
        EXPECT_GT(saved, 0u);
        const PstCheckResult check = CheckPstFile(run.file);
        for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
        EXPECT_EQ(ExportedMessages(run.file, scratch.Path()), static_cast<long>(saved));
    }
}

}  // namespace
}  // namespace pst::testing
