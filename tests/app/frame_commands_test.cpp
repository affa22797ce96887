// The frame's small commands with the real window: help pages and the
// saved-files link opened by the desktop's program with an argument vector,
// the smallest size, and a close asked for during a save waiting for it.
#include <gtest/gtest.h>
#include <wx/stattext.h>
#include "app/logic/save_output_types.h"
#include "app/logic/save_completion.h"

#include "ui/command_ids.h"
#include "ui/desktop_open.h"
#include "app/logic/frame_command_rules.h"
#include "app/main_frame.h"
#include "ui/resources.h"
#include "dialogs/saved_files_dialog.h"
#include "gui/gui_harness.h"

namespace pst {
namespace {

using gui::Frame;

class LauncherRecorder {
public:
    LauncherRecorder() {
        SetDesktopLauncher([this](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return true;
        });
    }
    ~LauncherRecorder() { SetDesktopLauncher({}); }
    std::vector<std::vector<std::string>> calls;
};

TEST(FrameCommands, HelpAndTheSavedFilesLinkOpenWithTheDesktopProgram) {
    LauncherRecorder launcher;
    const std::string help = ResourcePath("help").string();
    wxCommandEvent software_help(wxEVT_MENU, kCmdSoftwareHelp);
    Frame().ProcessWindowEvent(software_help);
    wxCommandEvent topic(UM_SHOW_HELP_TOPIC);
    topic.SetInt(1505);
    Frame().ProcessWindowEvent(topic);
    topic.SetInt(1600);
    Frame().ProcessWindowEvent(topic);
    ASSERT_EQ(launcher.calls.size(), 3u);
    EXPECT_EQ(launcher.calls[0], (std::vector<std::string>{"xdg-open", help + "/index.html"}));
    EXPECT_EQ(launcher.calls[1], (std::vector<std::string>{"xdg-open", help + "/topic-1521.html"}));
    EXPECT_EQ(launcher.calls[2], (std::vector<std::string>{"xdg-open", help + "/index.html"}));

    // A destination with a blank, quotes and a semicolon stays one argument.
    const std::string destination = "/tmp/a b\"c; echo x";
    SaveReport report;
    report.AddSaved("Inbox", "Hello", "/tmp/a b/1.eml");
    CSavedFilesDlg dialog(&Frame(), destination, "Saved: 1 item(s).", report);
    dialog.OpenDestination();
    ASSERT_EQ(launcher.calls.size(), 4u);
    EXPECT_EQ(launcher.calls[3], (std::vector<std::string>{"xdg-open", destination}));
    EXPECT_EQ(dialog.Report()->GetItemCount(), 1);
    EXPECT_EQ(dialog.Report()->Cell(0, 2), "1.eml");

    EXPECT_EQ(Frame().GetMinSize(), wxSize(700, 500));
}

TEST(FrameCommands, TheSavedFilesListShowsFolderPathsWithoutATrailingSeparator) {
    SaveReport report;
    report.AddSaved("Inbox\\", "One", "/tmp/1.eml");
    report.AddFailed("Inbox\\Projects\\", "Two", SaveFailureReason::kCopyFailed);
    report.AddDropped("", "Three", SaveDropReason::kFilteredOut);
    CSavedFilesDlg dialog(&Frame(), "/tmp", "Saved: 1 item(s).", report);
    ASSERT_EQ(dialog.Report()->GetItemCount(), 3);
    EXPECT_EQ(dialog.Report()->Cell(0, 0), "Inbox");
    EXPECT_EQ(dialog.Report()->Cell(1, 0), "Inbox\\Projects");
    EXPECT_EQ(dialog.Report()->Cell(2, 0), "");
}

// An item saved with only what could be read of it says so in its row, with
// what was lost, in both Saved Files dialogs.
TEST(FrameCommands, TheSavedFilesListSaysWhichItemsWereReadInPart) {
    SaveReport report;
    report.AddSaved("Inbox\\", "Whole", "/tmp/1.eml");
    report.AddSaved("Inbox\\", "Quarterly figures", "/tmp/2.eml", "a block is missing");
    report.AddSaved("Inbox\\", "Into a store", {}, "node data is not a heap");
    const Completion completion = ChooseCompletion(SaveOutputType::kEml, false, report);
    {
        CSavedFilesDlg dialog(&Frame(), "/tmp/Recovered mail", completion.text, report);
        auto* label = dynamic_cast<wxStaticText*>(dialog.FindWindow(1100));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetLabel().Find("successfully"), wxNOT_FOUND) << label->GetLabel();
        EXPECT_EQ(dialog.Report()->Cell(0, 2), "1.eml");
        EXPECT_EQ(dialog.Report()->Cell(1, 2), "2.eml (read in part: a block is missing)");
        EXPECT_EQ(dialog.Report()->Cell(2, 2), "Saved (read in part: node data is not a heap)");
        dialog.Show();
        gui::SaveScreenshot("saved-files-read-in-part");
        dialog.SetSize(0, 0, 1280, 720);
        gui::Settle();
        gui::SaveScreenshot("saved-files-read-in-part-1280x720");
        // The result column takes the room the dialog is given.
        CSaveReportList& list = *dialog.Report();
        EXPECT_GT(list.GetColumnWidth(2), 250);
        EXPECT_LE(list.GetColumnWidth(0) + list.GetColumnWidth(1) + list.GetColumnWidth(2), list.GetClientSize().GetWidth());
    }
    {
        CSavedPstFilesDlg dialog(&Frame(), "/tmp/Recovered mail", ChooseCompletion(SaveOutputType::kPst, false, report).text, report);
        EXPECT_EQ(dialog.Report()->Cell(2, 2), "Saved (read in part: node data is not a heap)");
        dialog.Show();
        gui::SaveScreenshot("saved-pst-files-read-in-part");
    }
}

// A save that met a full disk: the dialogs do not say "successfully", the
// summary's headline says how many items were saved and how many not, the
// failed rows give the reason, and the dialog fits a 1280x720 screen.
TEST(FrameCommands, TheSavedFilesDialogsSayWhenNotAllWasSaved) {
    SaveReport report;
    for (int i = 1; i <= 24; ++i) report.AddSaved("Inbox\\", "Message " + std::to_string(i), std::to_string(i) + ".eml");
    for (int i = 25; i <= 27; ++i) {
        report.AddFailed("Inbox\\", "Message " + std::to_string(i), SaveFailureReason::kCopyFailed,
                         "No space left on device");
    }
    report.SetMessage("The file /media/backup/very/long/destination/folder/of/the/user/Recovered mail/Inbox/27.eml "
                      "cannot be written: No space left on device");
    const Completion completion = ChooseCompletion(SaveOutputType::kEml, false, report);
    EXPECT_EQ(completion.text.rfind("Not all items were saved: 24 item(s) saved, 3 item(s) not saved.", 0), 0u)
        << completion.text;
    {
        CSavedFilesDlg dialog(&Frame(), "/media/backup/Recovered mail", completion.text, report);
        auto* label = dynamic_cast<wxStaticText*>(dialog.FindWindow(1100));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->GetLabel().Find("successfully"), wxNOT_FOUND) << label->GetLabel();
        CSaveReportList& list = *dialog.Report();
        EXPECT_EQ(list.Cell(25, 2), "Not saved: the file could not be written (No space left on device)");
        EXPECT_LE(dialog.GetSize().GetWidth(), 1280);
        EXPECT_LE(dialog.GetSize().GetHeight(), 720);
        dialog.Show();
        list.EnsureVisible(26);
        gui::Settle();
        gui::SaveScreenshot("saved-files-not-all-saved");
        // A row's reason is shown whole: its column is as wide as its text,
        // and the list shows the whole column.
        const int text_width = list.GetTextExtent(list.Cell(25, 2)).GetWidth();
        EXPECT_GE(list.GetColumnWidth(2), text_width);
        EXPECT_GE(list.GetClientSize().GetWidth(), list.GetColumnWidth(0) + list.GetColumnWidth(1) + text_width);
        // One too long for the screen: the dialog still fits it, and the
        // column holds the whole text (the list scrolls sideways to it).
        SaveReport long_report;
        const std::string folder = "/media/backup/" + std::string(300, 'f');
        long_report.AddFailed("Inbox\\", "Message 1", SaveFailureReason::kFolderNotCreated,
                              folder + ": Read-only file system");
        CSavedFilesDlg long_dialog(&Frame(), "/media/backup", "Not all items were saved.", long_report);
        CSaveReportList& long_list = *long_dialog.Report();
        EXPECT_LE(long_dialog.GetSize().GetWidth(), 1280);
        EXPECT_GE(long_list.GetColumnWidth(2), long_list.GetTextExtent(long_list.Cell(0, 2)).GetWidth());
    }
    {
        CSavedPstFilesDlg dialog(&Frame(), "/media/backup", ChooseCompletion(SaveOutputType::kPst, false, report).text,
                                 report);
        EXPECT_LE(dialog.GetSize().GetWidth(), 1280);
        EXPECT_LE(dialog.GetSize().GetHeight(), 720);
        dialog.Show();
        gui::SaveScreenshot("saved-pst-files-not-all-saved");
    }
}

// A read-only destination: a folder that could not be made is a row of its
// own, told from its items' rows, as is a source whose save never started;
// the headline counts them apart.
TEST(FrameCommands, TheSavedFilesDialogTellsAFolderNotMadeFromItsItems) {
    SaveReport report;
    report.AddSaved("Inbox\\", "Message 1", "1.eml");
    report.AddFolderFailed("Projects\\", SaveFailureReason::kFolderNotCreated,
                           "/media/backup/Recovered mail/Projects: Read-only file system");
    for (int i = 1; i <= 2; ++i) {
        report.AddFailed("Projects\\", "Plan " + std::to_string(i), SaveFailureReason::kFolderNotCreated,
                         "/media/backup/Recovered mail/Projects: Read-only file system");
    }
    // A second source that could not be scanned: its save never started.
    report.AddSaveFailed("/media/mail/notes.pst", SaveFailureReason::kSourceNotOpened,
                         "the file is not a PST, OST or NST file");
    const Completion completion = ChooseCompletion(SaveOutputType::kEml, false, report);
    EXPECT_TRUE(completion.failed);
    EXPECT_EQ(completion.text.rfind("Not all items were saved: 1 item(s) saved, 2 item(s) not saved; 1 folder(s) could "
                                    "not be made; the save of 1 source file(s) could not be started.",
                                    0),
              0u)
        << completion.text;
    CSavedFilesDlg dialog(&Frame(), "/media/backup/Recovered mail", completion.text, report);
    CSaveReportList& list = *dialog.Report();
    EXPECT_EQ(list.Cell(1, 0), "Projects");
    EXPECT_EQ(list.Cell(1, 1), "");
    EXPECT_EQ(list.Cell(1, 2), "Folder not made: the output folder could not be created "
                               "(/media/backup/Recovered mail/Projects: Read-only file system)");
    EXPECT_EQ(list.Cell(2, 2), "Not saved: the output folder could not be created "
                               "(/media/backup/Recovered mail/Projects: Read-only file system)");
    EXPECT_EQ(list.Cell(4, 0), "/media/mail/notes.pst");
    EXPECT_EQ(list.Cell(4, 2), "Save not started: the file could not be opened (the file is not a PST, OST or NST file)");
    dialog.Show();
    gui::SaveScreenshot("saved-files-folder-not-made");
}

TEST(FrameCommands, TheStoresOfAPstSaveAreListedLastFirstAsTheyAreOnDisk) {
    SaveReport report;
    // The engine reports the files' full paths: on a case-sensitive file
    // system only the path as written names the file.
    report.stores = {{"/home/Ann/Saved Mail/New_ARCHIVE.PST", "Store one"},
                     {"/home/Ann/Saved Mail/New_ARCHIVE_2.PST", "Store two"}};
    CSavedPstFilesDlg dialog(&Frame(), "/home/Ann/Saved Mail", "Saved: 0 item(s).", report);
    ASSERT_EQ(dialog.Files()->GetItemCount(), 2);
    EXPECT_EQ(dialog.Files()->GetItemText(0, 0), "/home/Ann/Saved Mail/New_ARCHIVE_2.PST");
    EXPECT_EQ(dialog.Files()->GetItemText(0, 1), "Store two");
    EXPECT_EQ(dialog.Files()->GetItemText(1, 0), "/home/Ann/Saved Mail/New_ARCHIVE.PST");
    dialog.Show();
    gui::SaveScreenshot("saved-pst-files-dialog");
}

}  // namespace
}  // namespace pst
