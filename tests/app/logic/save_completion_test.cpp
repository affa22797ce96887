/*
 * Checks how a finished save is reported: which completion `ChooseCompletion` picks for each
 * target, what `SaveHeadline` and `SaveReportSummary` write, and how `SaveReport` keeps its rows.
 * Reports are built with `AddSaved`, `AddDropped`, `AddFailed`, `AddFolderFailed` and
 * `AddSaveFailed`, or with the `ReportOf` helper. The same report is then fed to the text
 * functions, so each expected string follows from the counts added. Later tests turn saved rows
 * into failures with `RevokeSaved` and `RevokeSavedFromEnd`, then copy, merge and append reports
 * and read every row back to check nothing shifted.
 */
#include "app/logic/save_completion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/logic/save_output_types.h"

namespace pst {
namespace {

// Only a prefix: with the starts-with check below it accepts any headline opening "All ", such as
// "All 2 item(s) were saved successfully.", while kNotAllSaved is the whole opening of a failure
// headline.
constexpr const char* kAllSaved = "All ";
constexpr const char* kNotAllSaved = "Not all items were saved";

// Every row lands in "Inbox", and saved rows share the file "1.eml", so only the three counts
// differ between reports; ReportOf(3, 0, 1), for example, yields three saved rows and one copy
// failure with the detail "disk full".
SaveReport ReportOf(int saved, int filtered, int failed) {
    SaveReport report;
    for (int i = 0; i < saved; ++i) report.AddSaved("Inbox", "s" + std::to_string(i), "1.eml");
    for (int i = 0; i < filtered; ++i) report.AddDropped("Inbox", "f", SaveDropReason::kFilteredOut);
    for (int i = 0; i < failed; ++i) report.AddFailed("Inbox", "x", SaveFailureReason::kCopyFailed, "disk full");
    return report;
}

// Each case fixes the target type, the aborted argument and the report, then expects the
// completion kind, whether it counts as failed and how its text begins.
TEST(SaveCompletion, TheChoiceFollowsTheTargetAndTheReport) {
    struct Case {
        const char* name;
        SaveOutputType type;
        bool aborted;
        SaveReport report;
        CompletionKind kind;
        const char* starts_with;  // the start of the message, or of the dialog's summary
        bool failed;
    };
    // A save-scope failure with no path and no saved item: the case built on it expects
    // kNothingSaved and failed, not a plain IMAP success.
    SaveReport imap_refused;
    imap_refused.AddSaveFailed({}, SaveFailureReason::kImapFailed, "login refused");
    imap_refused.SetMessage("The server refused the login.");
    // The stop comes from the report's own flag here, not from the aborted argument, and both ways
    // expect the same aborted message that is not marked failed.
    SaveReport stopped = ReportOf(3, 0, 0);
    stopped.stopped = true;
    // Every item saved, but a folder (empty) could not be made.
    SaveReport folder_not_made = ReportOf(2, 0, 0);
    // No item failed, yet the case below expects the Saved Files dialog to open with kNotAllSaved
    // and failed set: a folder row alone ends the success.
    folder_not_made.AddFolderFailed("Drafts\\", SaveFailureReason::kMboxNotWritable, "Permission denied");
    // The last case's empty prefix always passes the starts-with check, so for it only the kind,
    // the failed flag and the headline are checked.
    const Case cases[] = {
        {"stopped by the user", SaveOutputType::kEml, true, ReportOf(3, 0, 0), CompletionKind::kMessage, kSavingAborted,
         false},
        {"the report says stopped", SaveOutputType::kEml, false, stopped, CompletionKind::kMessage, kSavingAborted,
         false},
        {"PST lists the stores", SaveOutputType::kPst, false, ReportOf(3, 0, 0), CompletionKind::kSavedPstFilesDialog,
         kAllSaved, false},
        {"IMAP saved", SaveOutputType::kImap, false, ReportOf(3, 0, 0), CompletionKind::kMessage, kDataSaved, false},
        {"IMAP could not log in is no success", SaveOutputType::kImap, false, imap_refused, CompletionKind::kMessage,
         kNothingSaved, true},
        {"IMAP with a failure says how much", SaveOutputType::kImap, false, ReportOf(3, 0, 1), CompletionKind::kMessage,
         kNotAllSaved, true},
        {"DBX", SaveOutputType::kDbx, false, ReportOf(2, 0, 0), CompletionKind::kMessage, kDataSavedInOutlookExpress,
         false},
        {"DBX with a failure says how much", SaveOutputType::kDbx, false, ReportOf(2, 0, 1), CompletionKind::kMessage,
         kNotAllSaved, true},
        {"files", SaveOutputType::kEml, false, ReportOf(2, 1, 0), CompletionKind::kSavedFilesDialog, kAllSaved, false},
        {"files with some failures", SaveOutputType::kMsg, false, ReportOf(2, 0, 1), CompletionKind::kSavedFilesDialog,
         kNotAllSaved, true},
        {"a folder not made is no success", SaveOutputType::kMbox, false, folder_not_made,
         CompletionKind::kSavedFilesDialog, kNotAllSaved, true},
        {"nothing saved, all failed", SaveOutputType::kMsg, false, ReportOf(0, 0, 2), CompletionKind::kMessage,
         kNothingSaved, true},
        {"all left out by filters", SaveOutputType::kEml, false, ReportOf(0, 4, 0), CompletionKind::kSavedFilesDialog,
         "", false},
    };
    for (const Case& c : cases) {
        const Completion completion = ChooseCompletion(c.type, c.aborted, c.report);
        EXPECT_EQ(completion.kind, c.kind) << c.name;
        EXPECT_EQ(completion.failed, c.failed) << c.name;
        // rfind with position 0 looks for the prefix only at the very start, so a result of 0
        // means the text begins with it.
        EXPECT_EQ(completion.text.rfind(c.starts_with, 0), 0u) << c.name << ": " << completion.text;
        const std::string headline = SaveHeadline(c.report);
        // Every completion, a stopped one included, must carry the headline that SaveHeadline
        // gives for the same report somewhere in its text.
        EXPECT_NE(completion.text.find(headline), std::string::npos) << c.name << ": " << completion.text;
    }
}

// Worked numbers: ReportOf(5, 2, 0) plus one delete-mode drop gives 3 left out (2 filtered, 1
// delete mode), and the three AddFailed calls give 3 not saved (2 open, 1 copy).
TEST(SaveCompletion, TheSummaryCountsByReason) {
    SaveReport report = ReportOf(5, 2, 0);
    report.AddDropped("Deleted Items", "d", SaveDropReason::kDeleteMode);
    report.AddFailed("Inbox", "a", SaveFailureReason::kOpenFailed);
    report.AddFailed("Inbox", "b", SaveFailureReason::kCopyFailed, "disk full");
    report.AddFailed("Inbox", "c", SaveFailureReason::kOpenFailed);
    report.SetMessage("The engine program ended while saving.");
    const std::string summary = SaveReportSummary(report);
    // The reason wordings come from SaveDropReasonText and SaveFailureReasonText, so only the
    // layout is fixed here: headline, a block per outcome with reason counts indented by four
    // spaces, then the message as the last line.
    const std::string expected = std::string(
                                     "Not all items were saved: 5 item(s) saved, 3 item(s) not saved.\n"
                                     "Left out: 3 item(s)\n    ") +
                                 SaveDropReasonText(SaveDropReason::kFilteredOut) + ": 2\n    " +
                                 SaveDropReasonText(SaveDropReason::kDeleteMode) + ": 1\nNot saved: 3 item(s)\n    " +
                                 SaveFailureReasonText(SaveFailureReason::kOpenFailed) + ": 2\n    " +
                                 SaveFailureReasonText(SaveFailureReason::kCopyFailed) +
                                 ": 1\nThe engine program ended while saving.";
    EXPECT_EQ(summary, expected);
    // Folders that could not be made are counted apart from the items, each
    // kind by its reasons.
    report.AddFolderFailed("Projects\\", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    // This item row counts among the failed items, while the two AddFolderFailed rows do not, so
    // FailedCount goes from 3 to 4 and kFolderNotCreated shows up both under "Not saved" (1) and
    // under the folders (2).
    report.AddFailed("Projects\\", "p", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    report.AddFolderFailed("Archive\\", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    EXPECT_EQ(report.FailedCount(), 4u);
    EXPECT_EQ(SaveReportSummary(report),
              std::string("Not all items were saved: 5 item(s) saved, 4 item(s) not saved; 2 folder(s) could not be "
                          "made.\nLeft out: 3 item(s)\n    ") +
                  SaveDropReasonText(SaveDropReason::kFilteredOut) + ": 2\n    " +
                  SaveDropReasonText(SaveDropReason::kDeleteMode) + ": 1\nNot saved: 4 item(s)\n    " +
                  SaveFailureReasonText(SaveFailureReason::kOpenFailed) + ": 2\n    " +
                  SaveFailureReasonText(SaveFailureReason::kCopyFailed) + ": 1\n    " +
                  SaveFailureReasonText(SaveFailureReason::kFolderNotCreated) +
                  ": 1\nFolders that could not be made: 2\n    " +
                  SaveFailureReasonText(SaveFailureReason::kFolderNotCreated) +
                  ": 2\nThe engine program ended while saving.");
    // With no drop, failure or message, the summary is the headline alone.
    EXPECT_EQ(SaveReportSummary(ReportOf(2, 0, 0)), "All 2 item(s) were saved successfully.");
}

// A message box has no list of rows: the failed items are named in its text,
// the first ten, then how many more.
TEST(SaveCompletion, AMessageNamesTheFailedItems) {
    SaveReport report = ReportOf(2, 0, 0);
    // Twelve failures are two more than the message lists: rows m0 to m9 appear, m10 does not, and
    // the tail reads "... and 2 more".
    for (int i = 0; i < 12; ++i) {
        report.AddFailed("Inbox\\", "m" + std::to_string(i), SaveFailureReason::kCopyFailed, "No space left on device");
    }
    const Completion completion = ChooseCompletion(SaveOutputType::kDbx, false, report);
    // A listed row reads "- folder: subject - reason (detail)", with the folder's trailing
    // backslash gone ("Inbox\\" shows as "Inbox").
    EXPECT_NE(completion.text.find("\n- Inbox: m0 - " + std::string(SaveFailureReasonText(SaveFailureReason::kCopyFailed)) +
                                   " (No space left on device)"),
              std::string::npos)
        << completion.text;
    EXPECT_NE(completion.text.find("- Inbox: m9 "), std::string::npos);
    EXPECT_EQ(completion.text.find("- Inbox: m10 "), std::string::npos);
    EXPECT_NE(completion.text.find("... and 2 more"), std::string::npos);
    // The same report with an EML target gives the Saved Files dialog, whose text carries no row
    // lines.
    EXPECT_EQ(ChooseCompletion(SaveOutputType::kEml, false, report).text.find("- Inbox: m0"), std::string::npos)
        << "the Saved Files dialog lists the rows itself";

    // A folder's row and a save's row say what they are about.
    SaveReport store;
    store.AddFolderFailed("Projects\\", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    // A save-scope row names its source path in place of a folder; the text expected for it below
    // is written out in full rather than built from SaveFailureReasonText.
    store.AddSaveFailed("notes.pst", SaveFailureReason::kSourceNotOpened, "no personal-folder file");
    const std::string text = ChooseCompletion(SaveOutputType::kDbx, false, store).text;
    EXPECT_NE(text.find("\n- Projects - Folder not made: " +
                        std::string(SaveFailureReasonText(SaveFailureReason::kFolderNotCreated)) +
                        " (Read-only file system)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n- notes.pst - Save not started: the file could not be opened (no personal-folder file)"),
              std::string::npos)
        << text;
}

// One rule for every target: "saved successfully" only when nothing failed,
// nothing ended the save early and it was not stopped.
TEST(SaveHeadline, SaysSuccessOnlyWhenNothingFailed) {
    // Each case pairs a report with the exact headline SaveHeadline must return.
    struct Case {
        const char* name;
        SaveReport report;
        const char* expected;
    };
    SaveReport ended = ReportOf(4, 0, 0);
    ended.ended_early = true;
    SaveReport stopped = ReportOf(4, 0, 0);
    stopped.stopped = true;
    SaveReport in_part = ReportOf(3, 0, 0);
    // The fourth argument marks the row as read in part; it still counts as saved, making 4 saved
    // in all.
    in_part.AddSaved("Inbox", "damaged", "4.eml", "a block is missing");
    // Copies of in_part, each changed afterwards, so the read-in-part case and its failed and
    // stopped variants start from the same 4 rows.
    SaveReport in_part_failed = in_part;
    in_part_failed.AddFailed("Inbox", "x", SaveFailureReason::kCopyFailed);
    SaveReport in_part_stopped = in_part;
    in_part_stopped.stopped = true;
    // A read-only destination: every folder and each of its items fail.
    SaveReport folders_failed = ReportOf(2, 0, 0);
    // Two folder rows and three item rows (a, b, c) that all fail with kFolderNotCreated: the
    // headline counts 3 items not saved and, apart from them, 2 folders.
    folders_failed.AddFolderFailed("Inbox\\", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    for (const char* subject : {"a", "b"}) {
        folders_failed.AddFailed("Inbox\\", subject, SaveFailureReason::kFolderNotCreated, "Read-only file system");
    }
    folders_failed.AddFolderFailed("Sent\\", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    folders_failed.AddFailed("Sent\\", "c", SaveFailureReason::kFolderNotCreated, "Read-only file system");
    // An empty folder whose MBOX file could not be made: no item failed.
    SaveReport folder_failed = ReportOf(4, 0, 0);
    folder_failed.AddFolderFailed("Drafts\\", SaveFailureReason::kMboxNotWritable, "Permission denied");
    // A folder whose path was too long, nobody to ask for another place.
    SaveReport folder_ended = folder_failed;
    folder_ended.ended_early = true;
    folder_ended.AddNotTried(7);
    // Dropped rows never spoil success ("all saved" has one filtered row), a stopped save takes
    // its own shape ("stopped after 4 item(s) saved"), and zero saved with only drops gives the
    // "No item needed saving" line.
    const Case cases[] = {
        {"all saved", ReportOf(4, 1, 0), "All 4 item(s) were saved successfully."},
        {"all saved, one read in part", in_part, "All 4 item(s) were saved, 1 of them read in part."},
        {"read in part and failed", in_part_failed,
         "Not all items were saved: 4 item(s) saved (1 of them read in part), 1 item(s) not saved."},
        {"read in part and stopped", in_part_stopped,
         "Not all items were saved: the save was stopped after 4 item(s) saved (1 of them read in part)."},
        {"some failed", ReportOf(24, 0, 3), "Not all items were saved: 24 item(s) saved, 3 item(s) not saved."},
        {"items and their folders failed", folders_failed,
         "Not all items were saved: 2 item(s) saved, 3 item(s) not saved; 2 folder(s) could not be made."},
        {"only a folder failed", folder_failed, "Not all items were saved: 4 item(s) saved; 1 folder(s) could not be made."},
        {"a folder failed and the save ended", folder_ended,
         "Not all items were saved: 4 item(s) saved, the save ended early, 7 listed item(s) not tried; 1 folder(s) "
         "could not be made."},
        {"ended early", ended, "Not all items were saved: 4 item(s) saved, the save ended early."},
        {"stopped", stopped, "Not all items were saved: the save was stopped after 4 item(s) saved."},
        {"nothing to save", ReportOf(0, 2, 0), "No item needed saving: every item was left out by the save's choices."},
    };
    for (const Case& c : cases) EXPECT_EQ(SaveHeadline(c.report), c.expected) << c.name;
}

// An item saved with only what could be read of it counts as saved (the
// completion stays a success when nothing failed), and every report says
// what was lost: the summary by what was lost, a message box item by item.
TEST(SaveCompletion, ItemsReadInPartAreSavedAndNamedWithWhatWasLost) {
    // Worked numbers: 2 plain saves plus 3 read-in-part saves give SavedCount 5 and
    // ReadInPartCount 3, and AllSaved stays true.
    SaveReport report = ReportOf(2, 0, 0);
    report.AddSaved("Inbox\\", "Budget", "3.eml", "a block is missing");
    report.AddSaved("Inbox\\", "Plans", "4.eml", "node data is not a heap");
    report.AddSaved("Sent\\", "Notes", "1.eml", "a block is missing");
    EXPECT_EQ(report.SavedCount(), 5u);
    EXPECT_EQ(report.ReadInPartCount(), 3u);
    EXPECT_TRUE(report.AllSaved());
    // The read-in-part block counts by the note text: two rows say "a block is missing" and one
    // says "node data is not a heap".
    EXPECT_EQ(SaveReportSummary(report),
              "All 5 item(s) were saved, 3 of them read in part.\n"
              "Saved, read in part: 3 item(s)\n    a block is missing: 2\n    node data is not a heap: 1");

    // Both message-box targets list read-in-part rows as "- folder: subject - saved, read in part
    // (note)" and still report no failure.
    for (const SaveOutputType type : {SaveOutputType::kDbx, SaveOutputType::kImap}) {
        const Completion completion = ChooseCompletion(type, false, report);
        EXPECT_FALSE(completion.failed);
        EXPECT_NE(completion.text.find("\n- Inbox: Budget - saved, read in part (a block is missing)"), std::string::npos)
            << completion.text;
        EXPECT_NE(completion.text.find("\n- Sent: Notes - saved, read in part (a block is missing)"), std::string::npos);
    }
    const Completion files = ChooseCompletion(SaveOutputType::kEml, false, report);
    EXPECT_EQ(files.kind, CompletionKind::kSavedFilesDialog);
    EXPECT_FALSE(files.failed);
    EXPECT_EQ(files.text.find("- Inbox: Budget"), std::string::npos) << "the Saved Files dialog lists the rows itself";

    // A row revoked after all (its folder's index was not written) is no
    // longer counted as read in part.
    EXPECT_EQ(report.RevokeSaved("Sent\\", 1, SaveFailureReason::kCopyFailed, "index not written"), 1u);
    EXPECT_EQ(report.ReadInPartCount(), 2u);
    SaveReport merged;
    merged.Merge(report);
    EXPECT_EQ(merged.ReadInPartCount(), 2u);
}

// Items reported saved whose data did not reach the disk (a folder's index
// failed) turn into failures: the counts follow what a reader finds.
TEST(SaveReport, RevokedItemsCountAsNotSaved) {
    SaveReport report;
    report.AddSaved("Inbox\\", "a", {});
    report.AddSaved("Sent\\", "b", {});
    report.AddSaved("Inbox\\", "c", {});
    report.AddSaved("Inbox\\", "d", {});
    // RevokeSaved turns the folder's last saved rows, newest first, and returns how many it
    // turned: Inbox's saved rows are a, c and d, so 2 turns c and d.
    EXPECT_EQ(report.RevokeSaved("Inbox\\", 2, SaveFailureReason::kCopyFailed, "index not written"), 2u);
    EXPECT_EQ(report.SavedCount(), 2u);
    EXPECT_EQ(report.FailedCount(), 2u);
    const auto& rows = report.Rows();
    EXPECT_EQ(rows[0].outcome, SaveOutcome::kSaved) << "only the last saved rows of the folder turn";
    EXPECT_EQ(rows[1].outcome, SaveOutcome::kSaved) << "another folder's row stays";
    EXPECT_EQ(rows[2].outcome, SaveOutcome::kFailed);
    EXPECT_EQ(rows[3].detail, "index not written");
    // Only a is left saved in Inbox, so asking for 5 turns one row and returns 1.
    EXPECT_EQ(report.RevokeSaved("Inbox\\", 5, SaveFailureReason::kCopyFailed, "again"), 1u) << "only what is left";
    EXPECT_FALSE(report.AllSaved());
}

// One failed write of an MBOX file's buffer names the lost items by their
// place among the folder's saved rows, newest first; others stay saved.
TEST(SaveReport, RevokedByPlaceTurnsOnlyTheNamedRows) {
    SaveReport report;
    for (const char* subject : {"a", "b", "c"}) report.AddSaved("Inbox\\", subject, {});
    report.AddSaved("Inbox\\", "d", {}, "a block is missing");
    report.AddSaved("Sent\\", "e", {});
    const std::size_t places[] = {1, 3};
    // Places count from 1 at the folder's newest saved row: for Inbox's a, b, c, d, place 1 is d
    // and place 3 is b, which gives the pattern "SFSFS" over the five rows.
    EXPECT_EQ(report.RevokeSavedFromEnd("Inbox\\", places, SaveFailureReason::kMboxNotWritable, "full"), 2u);
    std::string outcomes;
    for (const SaveReportRow& row : report.Rows()) outcomes += row.outcome == SaveOutcome::kSaved ? 'S' : 'F';
    EXPECT_EQ(outcomes, "SFSFS");
    EXPECT_EQ(report.Rows()[3].detail, "full");
    EXPECT_EQ(report.SavedCount(), 3u);
    EXPECT_EQ(report.FailedCount(), 2u);
    // d was the only read-in-part row, so revoking it brings ReadInPartCount to 0.
    EXPECT_EQ(report.ReadInPartCount(), 0u) << "the item read in part is no longer among the saved";
    // An empty list of places turns nothing and returns 0.
    EXPECT_EQ(report.RevokeSavedFromEnd("Inbox\\", {}, SaveFailureReason::kMboxNotWritable, "none"), 0u);
}

// A report of many rows keeps most of them in its temporary file; they read
// back as added, also once rows far back were turned into failures and after
// a copy and a merge.
TEST(SaveReport, ManyRowsReadBackAsAddedFromTheTemporaryFile) {
    SaveReport report;
    // Subjects grow by i % 50 trailing 's' letters, so row lengths vary through the stored rows.
    const auto subject_of = [](std::size_t i) { return "subject " + std::to_string(i) + std::string(i % 50, 's'); };
    const auto file_of = [](std::size_t i) { return "/out/Inbox/" + std::to_string(i) + ".eml"; };
    for (std::size_t i = 0; i < 5; ++i) report.AddSaved("Early\\", subject_of(i), file_of(i));
    constexpr std::size_t kRows = 120000;
    for (std::size_t i = 5; i < kRows; ++i) {
        // Every thousandth row from 1000 on fails with its own detail, and every 777th saved row
        // is read in part.
        if (i % 1000 == 0) {
            report.AddFailed("Inbox\\", subject_of(i), SaveFailureReason::kOpenFailed, "detail " + std::to_string(i));
        } else {
            report.AddSaved("Inbox\\", subject_of(i), file_of(i), i % 777 == 0 ? "a block is missing" : "");
        }
    }
    // The early folder's last two rows lie far back, in the file.
    EXPECT_EQ(report.RevokeSaved("Early\\", 2, SaveFailureReason::kCopyFailed, "index not written"), 2u);
    const auto expect_rows = [&](const SaveReport& got) {
        ASSERT_EQ(got.RowCount(), kRows);
        std::size_t i = 0;
        for (const SaveReportRow& row : got.Rows()) {
            const bool revoked = i == 3 || i == 4;
            const bool failed = revoked || (i >= 5 && i % 1000 == 0);
            ASSERT_EQ(row.outcome, failed ? SaveOutcome::kFailed : SaveOutcome::kSaved) << i;
            ASSERT_EQ(row.folder, i < 5 ? "Early\\" : "Inbox\\") << i;
            ASSERT_EQ(row.subject, subject_of(i)) << i;
            // Failed rows, the revoked ones included, must read back with an empty file path.
            ASSERT_EQ(row.file.native(), failed ? std::string() : file_of(i)) << i;
            ASSERT_EQ(row.detail, revoked ? "index not written" : failed ? "detail " + std::to_string(i) : "") << i;
            ASSERT_EQ(row.read_in_part, !failed && i >= 5 && i % 777 == 0 ? "a block is missing" : "") << i;
            ++i;
        }
        EXPECT_EQ(got.RowAt(3).detail, "index not written");
        EXPECT_EQ(got.RowAt(kRows - 1).subject, subject_of(kRows - 1));
        EXPECT_EQ(got.RowAt(7).subject, subject_of(7));
    };
    expect_rows(report);
    // Failed rows are the 2 revoked plus multiples of 1000 from 1000 to 119000, that is (120000 -
    // 1) / 1000 = 119, giving 121.
    EXPECT_EQ(report.FailedCount(), 2u + (kRows - 1) / 1000);
    // Checking the copy and the merge into an empty report the same way ensures both keep all
    // 120000 rows and the revokes.
    const SaveReport copy = report;
    expect_rows(copy);
    SaveReport merged;
    merged.Merge(report);
    expect_rows(merged);
}

// What a later step reported aside is appended as if added in turn: its rows
// and counts after this report's, its message only where this one has none
// (the first message of a save stays, as SetMessage keeps it).
TEST(SaveReport, AppendedRowsFollowAndTheFirstMessageStays) {
    for (const bool first_has_message : {false, true}) {
        SCOPED_TRACE(first_has_message);
        SaveReport report;
        report.AddSaved("Inbox\\", "one", "/out/Inbox/1.msg");
        if (first_has_message) report.SetMessage("first");
        SaveReport later;
        later.AddFolderFailed("Long\\", SaveFailureReason::kPathTooLong, "/out/Long");
        later.SetMessage("later");
        later.output_folders.push_back("/elsewhere");
        // Append copies later's rows, message and output_folders; since this report has no output
        // folders, the result must equal later's list.
        report.Append(later);
        ASSERT_EQ(report.RowCount(), 2u);
        EXPECT_EQ(report.RowAt(0).subject, "one");
        EXPECT_EQ(report.RowAt(1).folder, "Long\\");
        EXPECT_EQ(report.RowAt(1).failure_reason, SaveFailureReason::kPathTooLong);
        EXPECT_EQ(report.RowAt(1).scope, SaveRowScope::kFolder);
        EXPECT_EQ(report.SavedCount(), 1u);
        // The appended folder row counts only in FailedFolderCount, so FailedCount stays 0.
        EXPECT_EQ(report.FailedCount(), 0u);
        EXPECT_EQ(report.FailedFolderCount(), 1u);
        EXPECT_EQ(report.Message(), first_has_message ? "first" : "later");
        EXPECT_EQ(report.output_folders, (std::vector<std::filesystem::path>{"/elsewhere"}));
    }
}

// The report keeps its rows compactly; every row reads back as it was added,
// whatever its texts and file path hold, also after rows were turned into
// failures, merged into another report, or added to a copy.
TEST(SaveReport, RowsReadBackAsAdded) {
    const std::string long_detail(70000, 'x');  // more than one text block
    std::vector<SaveReportRow> added;
    SaveReport report;
    // Each call adds the row to the report and records the same row in added, keeping the two
    // lists aligned by index for expect_rows.
    const auto saved = [&](std::string folder, std::string subject, std::filesystem::path file,
                           std::string read_in_part = {}) {
        report.AddSaved(folder, subject, file, read_in_part);
        added.push_back({SaveOutcome::kSaved, folder, subject, file, {}, {}, {}, read_in_part, SaveRowScope::kItem});
    };
    // Odd inputs: an empty subject and path, a bare name, a root path, doubled and trailing
    // separators, an empty folder, and long strings.
    saved("Inbox\\", "a", "/out/Inbox/a.eml");
    saved("Inbox\\", "", "");
    saved("Inbox\\", "name only", "b.eml");
    saved("Inbox\\", "root", "/c.eml");
    saved("Inbox\\", "doubled", "/out//Inbox//d.eml", "a block is missing");
    saved("Inbox\\", "a folder", "/out/Inbox/");
    // The explicit length of 11 keeps the NUL byte and the text after it in the subject.
    saved("", std::string("nul\0inside", 11), "/out/Inbox/a.eml");
    saved("Sent\\", std::string(300, 's'), "/out/Sent/" + std::string(200, 'n') + ".eml");
    report.AddDropped("Sent\\", "dropped", SaveDropReason::kEmptyItem);
    added.push_back(
        {SaveOutcome::kDropped, "Sent\\", "dropped", {}, SaveDropReason::kEmptyItem, {}, {}, {}, SaveRowScope::kItem});
    report.AddFailed("Drafts\\", "failed", SaveFailureReason::kPathTooLong, long_detail);
    added.push_back({SaveOutcome::kFailed, "Drafts\\", "failed", {}, {}, SaveFailureReason::kPathTooLong, long_detail, {},
                     SaveRowScope::kItem});
    report.AddFolderFailed("Long\\", SaveFailureReason::kPathTooLong, "/out/Long");
    added.push_back(
        {SaveOutcome::kFailed, "Long\\", "", {}, {}, SaveFailureReason::kPathTooLong, "/out/Long", {}, SaveRowScope::kFolder});
    report.AddSaveFailed("/mail/notes.pst", SaveFailureReason::kSourceNotOpened, "no personal-folder file");
    added.push_back({SaveOutcome::kFailed, "/mail/notes.pst", "", {}, {}, SaveFailureReason::kSourceNotOpened,
                     "no personal-folder file", {}, SaveRowScope::kSave});
    saved("Inbox\\", "last", "/out/Inbox/e.eml");

    const auto expect_rows = [](const SaveReport& report, const std::vector<SaveReportRow>& expected) {
        ASSERT_EQ(report.Rows().size(), expected.size());
        std::size_t i = 0;
        for (const SaveReportRow& row : report.Rows()) {
            SCOPED_TRACE(i);
            const SaveReportRow& want = expected[i++];
            EXPECT_EQ(row.outcome, want.outcome);
            EXPECT_EQ(row.folder, want.folder);
            EXPECT_EQ(row.subject, want.subject);
            EXPECT_EQ(row.file.native(), want.file.native());
            // Reason fields are compared only for the outcome they belong to, so a saved row's
            // unused reasons are not checked.
            if (row.outcome == SaveOutcome::kDropped) {
                EXPECT_EQ(row.drop_reason, want.drop_reason);
            }
            if (row.outcome == SaveOutcome::kFailed) {
                EXPECT_EQ(row.failure_reason, want.failure_reason);
            }
            EXPECT_EQ(row.detail, want.detail);
            EXPECT_EQ(row.read_in_part, want.read_in_part);
            EXPECT_EQ(row.scope, want.scope);
        }
    };
    expect_rows(report, added);

    // The last two saved rows of the Inbox turn: "last" and "a folder" (the
    // rows of other folders between them stay).
    EXPECT_EQ(report.RevokeSaved("Inbox\\", 2, SaveFailureReason::kCopyFailed, "index not written"), 2u);
    // In the Inbox, "last" and "a folder" are the two newest saved rows; the expected rows take
    // the changes a revoke makes: failed outcome, reason, detail, and a cleared file and
    // read-in-part note.
    for (std::size_t row : {std::size_t{5}, added.size() - 1}) {
        added[row].outcome = SaveOutcome::kFailed;
        added[row].failure_reason = SaveFailureReason::kCopyFailed;
        added[row].detail = "index not written";
        added[row].file.clear();
        added[row].read_in_part.clear();
    }
    expect_rows(report, added);
    // A folder with no saved rows turns nothing and returns 0.
    EXPECT_EQ(report.RevokeSaved("Outbox\\", 1, SaveFailureReason::kCopyFailed, "never saved into"), 0u);

    SaveReport copy = report;
    copy.AddSaved("Inbox\\", "after the copy", "/out/Inbox/f.eml");
    // A row added to the copy must leave the original's rows as they were.
    expect_rows(report, added);
    SaveReport merged;
    merged.AddFolderFailed("Other\\", SaveFailureReason::kFolderNotCreated);
    merged.Merge(copy);
    std::vector<SaveReportRow> expected_merge{
        {SaveOutcome::kFailed, "Other\\", "", {}, {}, SaveFailureReason::kFolderNotCreated, {}, {}, SaveRowScope::kFolder}};
    expected_merge.insert(expected_merge.end(), added.begin(), added.end());
    expected_merge.push_back(
        {SaveOutcome::kSaved, "Inbox\\", "after the copy", "/out/Inbox/f.eml", {}, {}, {}, {}, SaveRowScope::kItem});
    expect_rows(merged, expected_merge);
    // Items, folders and saves are counted apart, in a merge too.
    EXPECT_EQ(report.FailedCount(), 3u) << "one failed item and two turned";
    EXPECT_EQ(report.FailedFolderCount(), 1u);
    EXPECT_EQ(report.FailedSaveCount(), 1u);
    EXPECT_EQ(merged.SavedCount(), copy.SavedCount());
    EXPECT_EQ(merged.FailedCount(), copy.FailedCount());
    EXPECT_EQ(merged.FailedFolderCount(), copy.FailedFolderCount() + 1);
    EXPECT_EQ(merged.FailedSaveCount(), copy.FailedSaveCount());
}

}  // namespace
}  // namespace pst
