// The processing dialog and the drive search with real controls.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ui/command_ids.h"
#include "dialogs/drive_search_dialog.h"
#include "dialogs/history_combo.h"
#include "dialogs/processing_dialog.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

TEST(ProcessingDialog, TheMessageLineBlinksWhileSkipIsOfferedAndTheWindowHidesWhenLetGo) {
    CProcessingDlg& dialog = *Frame().ProcessingDialog();
    dialog.ClearStatus();
    dialog.SetKeepShown(true);
    dialog.Show();
    dialog.SetStepLine("Step 2 of 6");
    dialog.SetMessageLine("Searching for Lost/Deleted folder(s) and item(s). If you do not want to recover "
                          "lost/deleted data then you can skip this process.");
    dialog.OfferSkip(true);
    EXPECT_EQ(dialog.CancelCaption(), "Skip");
    dialog.Tick();
    const wxColour first = dialog.MessageColour();
    dialog.Tick();
    const wxColour second = dialog.MessageColour();
    EXPECT_NE(first, second);
    EXPECT_TRUE(first == *wxRED || second == *wxRED);
    EXPECT_TRUE(dialog.IsShown()) << "a held window hid itself";
    gui::SaveScreenshot("processing-dialog-blinking");
    dialog.OfferSkip(false);
    EXPECT_EQ(dialog.CancelCaption(), "Cancel");
    dialog.Tick();
    EXPECT_EQ(dialog.MessageColour(), *wxBLACK);
    dialog.SetKeepShown(false);
    dialog.Tick();
    EXPECT_FALSE(dialog.IsShown());
}

// The second line of the scan's step 2 is a whole sentence: it must be read
// whole, not shortened in its middle ("recover los... then you can skip").
// Each row shown fits the line's width and height; a folder name without
// blanks that is too long keeps its start and its end.
TEST(ProcessingDialog, TheDetailLineShowsASentenceWholeAndShortensOnlyLongNames) {
    CProcessingDlg& dialog = *Frame().ProcessingDialog();
    dialog.ClearStatus();
    dialog.SetKeepShown(true);
    dialog.Show();
    auto* line = dynamic_cast<wxStaticText*>(dialog.FindWindow(kIdProcessingDetailLine));
    ASSERT_NE(line, nullptr);
    const auto rows_fit = [&] {
        const wxArrayString rows = wxSplit(dialog.ShownDetailLine(), '\n', '\0');
        for (const wxString& row : rows) {
            EXPECT_LE(line->GetTextExtent(row).x, dialog.DetailLineWidth()) << row;
        }
        EXPECT_LE(static_cast<int>(rows.size()) * line->GetCharHeight(), dialog.DetailLineHeight());
        return rows;
    };
    const std::string hint = "If you do not want to recover lost/deleted data then you can skip this process.";
    dialog.SetDetailLine(hint);
    gui::Settle();
    EXPECT_EQ(dialog.DetailLine(), wxString::FromUTF8(hint));
    EXPECT_EQ(wxJoin(rows_fit(), ' ', '\0'), wxString::FromUTF8(hint)) << "words are missing";
    gui::SaveScreenshot("processing-dialog-skip-hint");

    const std::string name = "Very_long_folder_name_without_any_blank_" + std::string(80, 'x') + "_END";
    dialog.SetDetailLine(name);
    const wxString shown = dialog.ShownDetailLine();
    EXPECT_EQ(rows_fit().size(), 1u);
    EXPECT_TRUE(shown.StartsWith("Very_long")) << shown;
    EXPECT_TRUE(shown.EndsWith("_END")) << shown;

    dialog.SetDetailLine("Inbox");
    EXPECT_EQ(dialog.ShownDetailLine(), "Inbox");
    dialog.ClearStatus();
    EXPECT_EQ(dialog.ShownDetailLine(), "");
    dialog.SetKeepShown(false);
    dialog.Hide();
}

TEST(ProcessingDialog, CancelAsksAndOnlyYesStopsTheJob) {
    CProcessingDlg& dialog = *Frame().ProcessingDialog();
    Frame().Busy().ClearAbort();
    gui::Prompts().questions.clear();
    gui::Prompts().answers = {PromptAnswer::No};
    dialog.AskToStop();
    EXPECT_FALSE(Frame().Busy().IsAbortRequested());
    gui::Prompts().answers = {PromptAnswer::Yes};
    dialog.AskToStop();
    EXPECT_TRUE(Frame().Busy().IsAbortRequested());
    EXPECT_EQ(gui::Prompts().questions, (std::vector<std::string>{kReallyStopQuestion, kReallyStopQuestion}));
    // The close box asks the same and never closes the window.
    dialog.SetKeepShown(true);
    dialog.Show();
    gui::Prompts().answers = {PromptAnswer::No};
    dialog.Close();
    EXPECT_TRUE(dialog.IsShown());
    EXPECT_EQ(gui::Prompts().questions.size(), 3u);
    dialog.SetKeepShown(false);
    dialog.Hide();
    Frame().Busy().ClearAbort();
}

TEST(DriveSearch, FindsTheFilesLatestFirstAndHandsBackTheChosenOne) {
    testing::ScratchFolder scratch;
    std::filesystem::create_directories(scratch.Path() / "sub");
    std::ofstream(scratch.Path() / "top.pst") << "x";
    std::ofstream(scratch.Path() / "sub" / "Inner.PST") << "x";
    std::ofstream(scratch.Path() / "other.txt") << "x";
    gui::Prompts().questions.clear();
    std::string chosen;
    gui::WhenModal<CSearchPstFilesDlg>([&](CSearchPstFilesDlg& search) {
        search.SetFolder("");
        search.OnSearch();
        search.SetFolder(wxString::FromUTF8(scratch.Path().string()));
        search.OnSearch();
        wxListCtrl* list = search.ResultList();
        ASSERT_EQ(list->GetItemCount(), 2);
        EXPECT_EQ(list->GetItemText(0).utf8_string(), (scratch.Path() / "top.pst").string());
        EXPECT_EQ(list->GetItemText(1).utf8_string(), (scratch.Path() / "sub" / "Inner.PST").string());
        gui::SaveScreenshot("drive-search");
        search.OnOk();  // nothing selected yet
        list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        search.OnOk();
    });
    CSearchPstFilesDlg dialog(&Frame(), Frame().Prompts());
    EXPECT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.ChosenPath(), (scratch.Path() / "sub" / "Inner.PST").string());
    EXPECT_EQ(gui::Prompts().questions, (std::vector<std::string>{"Please select path using Browse button.",
                                                                   "Please select file from list."}));
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

TEST(HistoryCombo, ShowsTheSavedHistoryAndCompletesWhatIsTyped) {
    Frame().Profile().SetString("Combo Test", "Path0", "/home/user/Mail/old.pst");
    Frame().Profile().SetString("Combo Test", "Path1", "/srv/archive.pst");
    Frame().Profile().SetString("Combo Test", "Path", "/srv/archive.pst");
    wxDialog host(&Frame(), wxID_ANY, "combo");
    CHistoryCombo combo(&host, wxID_ANY, Frame().Profile());
    combo.LoadHistory("Combo Test", "Path");
    ASSERT_EQ(combo.GetCount(), 2u);
    EXPECT_EQ(combo.GetString(0), "/home/user/Mail/old.pst");
    EXPECT_EQ(combo.GetValue(), "/srv/archive.pst") << "the last current text is restored";

    // Typing "/HOME/u" completes to the entry, the completed tail selected.
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = 'U';
    combo.ProcessWindowEvent(key);
    combo.SetValue("/HOME/u");
    EXPECT_EQ(combo.GetValue(), "/home/user/Mail/old.pst");
    long from = 0, to = 0;
    combo.GetSelection(&from, &to);
    EXPECT_EQ(from, 7);
    EXPECT_EQ(to, static_cast<long>(combo.GetValue().length()));

    // After Backspace no completion happens.
    wxKeyEvent back(wxEVT_KEY_DOWN);
    back.m_keyCode = WXK_BACK;
    combo.ProcessWindowEvent(back);
    combo.SetValue("/srv/a");
    EXPECT_EQ(combo.GetValue(), "/srv/a");

    combo.SetValue("/new/typed.pst");
    combo.SaveHistory(true);
    EXPECT_EQ(Frame().Profile().GetString("Combo Test", "Path0", ""), "/new/typed.pst");
    EXPECT_EQ(Frame().Profile().GetString("Combo Test", "Path", ""), "/new/typed.pst");
}

}  // namespace
}  // namespace pst
