#include "app/logic/save_completion.h"

#include <gtest/gtest.h>

#include "app/logic/save_output_types.h"

namespace pst {
namespace {

SaveReport ReportOf(int saved, int filtered, int failed) {
    SaveReport report;
    for (int i = 0; i < saved; ++i) report.AddSaved("Inbox", "s" + std::to_string(i), "1.eml");
    for (int i = 0; i < filtered; ++i) report.AddDropped("Inbox", "f", SaveDropReason::kFilteredOut);
    for (int i = 0; i < failed; ++i) report.AddFailed("Inbox", "x", SaveFailureReason::kCopyFailed, "disk full");
    return report;
}

TEST(SaveCompletion, TheChoiceFollowsTheTargetAndTheReport) {
    struct Case {
        const char* name;
        int type;
        bool aborted;
        SaveReport report;
        CompletionKind kind;
        const char* starts_with;  // the message's start; "" for a dialog
        bool failed;
    };
    SaveReport imap_refused;
    imap_refused.AddFailed({}, {}, SaveFailureReason::kImapFailed, "login refused");
    imap_refused.SetMessage("The server refused the login.");
    SaveReport stopped = ReportOf(3, 0, 0);
    stopped.stopped = true;
    const Case cases[] = {
        {"stopped by the user", kSaveEml, true, ReportOf(3, 0, 0), CompletionKind::kMessage, kSavingAborted, false},
        {"the report says stopped", kSaveEml, false, stopped, CompletionKind::kMessage, kSavingAborted, false},
        {"PST lists the stores", kSavePst, false, ReportOf(3, 0, 0), CompletionKind::kSavedPstFilesDialog, "", false},
        {"IMAP saved", kSaveImap, false, ReportOf(3, 0, 0), CompletionKind::kMessage, kDataSaved, false},
        {"IMAP could not log in is no success", kSaveImap, false, imap_refused, CompletionKind::kMessage,
         kNothingSaved, true},
        {"DBX", kSaveDbx, false, ReportOf(2, 0, 0), CompletionKind::kMessage, kDataSavedInOutlookExpress, false},
        {"files", kSaveEml, false, ReportOf(2, 1, 0), CompletionKind::kSavedFilesDialog, "", false},
        {"files with some failures", kSaveMsg, false, ReportOf(2, 0, 1), CompletionKind::kSavedFilesDialog, "", true},
        {"nothing saved, all failed", kSaveMsg, false, ReportOf(0, 0, 2), CompletionKind::kMessage, kNothingSaved, true},
        {"all left out by filters", kSaveEml, false, ReportOf(0, 4, 0), CompletionKind::kSavedFilesDialog, "", false},
    };
    for (const Case& c : cases) {
        const Completion completion = ChooseCompletion(c.type, c.aborted, c.report);
        EXPECT_EQ(completion.kind, c.kind) << c.name;
        EXPECT_EQ(completion.failed, c.failed) << c.name;
        EXPECT_EQ(completion.text.rfind(c.starts_with, 0), 0u) << c.name << ": " << completion.text;
        EXPECT_NE(completion.text.find("Saved: "), std::string::npos) << c.name;
    }
}

TEST(SaveCompletion, TheSummaryCountsByReason) {
    SaveReport report = ReportOf(5, 2, 0);
    report.AddDropped("Deleted Items", "d", SaveDropReason::kDeleteMode);
    report.AddFailed("Inbox", "a", SaveFailureReason::kOpenFailed);
    report.AddFailed("Inbox", "b", SaveFailureReason::kCopyFailed, "disk full");
    report.AddFailed("Inbox", "c", SaveFailureReason::kOpenFailed);
    report.SetMessage("The engine program ended while saving.");
    const std::string summary = SaveReportSummary(report);
    const std::string expected = std::string("Saved: 5 item(s).\nLeft out: 3 item(s)\n    ") +
                                 SaveDropReasonText(SaveDropReason::kFilteredOut) + ": 2\n    " +
                                 SaveDropReasonText(SaveDropReason::kDeleteMode) + ": 1\nNot saved: 3 item(s) or folder(s)\n    " +
                                 SaveFailureReasonText(SaveFailureReason::kOpenFailed) + ": 2\n    " +
                                 SaveFailureReasonText(SaveFailureReason::kCopyFailed) +
                                 ": 1\nThe engine program ended while saving.";
    EXPECT_EQ(summary, expected);
    EXPECT_EQ(SaveReportSummary(SaveReport{}), "Saved: 0 item(s).");
}

}  // namespace
}  // namespace pst
