// The save wizard with real pages: the output types, the filters, the split
// and prefix, the destination and the MBOX client page, their messages,
// where Next and Back lead for each type, and a screenshot of every page.
#include <gtest/gtest.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/logic/folder_tree_rules.h"
#include "app/main_frame.h"
#include "app/logic/save_output_types.h"
#include "dialogs/ghostscript_info_dialog.h"
#include "dialogs/logic/save_page_checks.h"
#include "dialogs/save_destination_page.h"
#include "dialogs/save_filter_page.h"
#include "dialogs/save_mbox_page.h"
#include "dialogs/save_split_page.h"
#include "dialogs/save_type_page.h"
#include "dialogs/select_oe_folder_dialog.h"
#include "dialogs/wizard_sheet.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "support/output_type_captions.h"

namespace pst {
namespace {

using gui::Frame;

// Returns the first page of the sheet whose dynamic type is Page, scanning in page order; throws
// when no page has that type, so a missing page fails the test loudly instead of yielding a null
// reference.
template <typename Page>
Page& PageOf(CWertoPropSheet& sheet) {
    for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
        if (auto* page = dynamic_cast<Page*>(sheet.PageAt(i))) return *page;
    }
    throw std::runtime_error("no such page");
}

// The questions asked since the last call.
std::vector<std::string> TakeQuestions() {
    // The vector is cleared after the move because a moved-from vector is valid but unspecified,
    // and later calls must see only questions asked since this one.
    std::vector<std::string> asked = std::move(gui::Prompts().questions);
    gui::Prompts().questions.clear();
    return asked;
}

// The scanned session stays on the shared frame across tests, so the fixture is scanned at most
// once per run; the ASSERT inside this void helper only returns from the helper, not from the
// calling test.
void ScanSmallFixture() {
    if (!Frame().Sessions().empty()) return;
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
}

// Walks one wizard through the type, filter, split, destination and MBOX pages, checking each
// page's refusal messages, where Next and Back lead for PST, EML, DBX and MBOX, and saving
// screenshots along the way.
TEST(SaveWizard, EveryPageInTurnWithItsChecksAndScreenshots) {
    ScanSmallFixture();
    testing::ScratchFolder destination;
    // Non-default values are stored first so the checks after the wizard opens can show that
    // opening it resets them.
    Frame().Profile().SetInt("saveDeleteditems", "saveDeleteditems", 3);
    Frame().Profile().SetString("strFolderRoot", "strFolderRoot", "Old root");
    bool walked = false;
    // The lambda drives the sheet once OnSaveCommand below opens it; walked proves it actually
    // ran.
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        walked = true;
        TakeQuestions();
        auto& type_page = PageOf<CDlgSaving1>(sheet);
        auto& filter_page = PageOf<CDlgSaving2>(sheet);
        auto& split_page = PageOf<CDlgSaving2_1>(sheet);
        auto& destination_page = PageOf<CDlgSaving3>(sheet);
        auto& mbox_page = PageOf<CDlgSavingInMBOX>(sheet);
        gui::Settle();

        // The output types: opened from Save, no row is chosen.
        EXPECT_EQ(sheet.GetTitle(), "Select Output Type");
        // The first page offers only Next, with no Back or Finish.
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kNext);
        EXPECT_EQ(type_page.SelectedCaption(), "");
        // The count includes group caption rows such as row 0, which are not choices.
        EXPECT_EQ(type_page.Grid()->GetItemCount(), 25);
        // The profile values of the later pages start afresh.
        EXPECT_EQ(Frame().Profile().GetInt("saveDeleteditems", "saveDeleteditems", 0), 1);
        EXPECT_EQ(Frame().Profile().GetString("strFolderRoot", "strFolderRoot", ""), "");
        gui::SaveScreenshot("save-wizard-output-type");
        sheet.Press(kIdWizardNext);
        // With no row chosen, Next asks one question and the sheet stays on page index 0.
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseSelectSaveType});
        EXPECT_EQ(sheet.ActivePageIndex(), 0u);
        // A group caption is no choice either.
        type_page.Grid()->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        gui::Settle();
        EXPECT_EQ(type_page.SelectedCaption(), "");

        // PDF without Ghostscript, or with a configuration that cannot be
        // written: the notice, and the page stays.
        ASSERT_TRUE(type_page.SelectRow(testing::TargetRowOf("PDF file")));
        // Both values here make the check report a problem, so each must show the notice and keep
        // the sheet on the first page.
        for (const int found : {0, -1}) {
            SCOPED_TRACE(found);
            // The Ghostscript lookup is replaced by a lambda with a fixed result, so the outcome
            // does not depend on the machine running the test.
            type_page.SetGhostscriptCheck([found] { return found; });
            bool noticed = false;
            gui::WhenModal<CGhostscriptInfoDlg>([&](CGhostscriptInfoDlg& notice) {
                noticed = true;
                EXPECT_EQ(notice.GetTitle(), "Information");
                gui::SaveScreenshot("save-wizard-ghostscript-notice");
                // Ending the notice lets the modal loop opened by the Next press return.
                notice.EndModal(wxID_OK);
            });
            sheet.Press(kIdWizardNext);
            EXPECT_TRUE(noticed);
            EXPECT_EQ(sheet.ActivePageIndex(), 0u);
        }
        // With Ghostscript found, PDF goes on to the filters.
        int searches = 0;
        // The comma operator counts each call and still returns 1; the count then proves Next runs
        // the check exactly once.
        type_page.SetGhostscriptCheck([&searches] { return ++searches, 1; });
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(searches, 1);
        EXPECT_EQ(sheet.GetTitle(), "Select Filter(s)");
        sheet.Press(kIdWizardBack);

        // PST: filters, "Manage Recovered PST", destination.
        ASSERT_TRUE(type_page.SelectRow(testing::TargetRowOf("PST file ( MS Outlook )")));
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(sheet.GetTitle(), "Select Filter(s)");
        // Middle pages offer both Back and Next.
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kBackNext);
        // An incomplete tab is shown with its message.
        filter_page.TextTab(0)->SetMode(1);
        filter_page.ItemTypeTab()->SetMode(1);
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseAddItem});
        EXPECT_EQ(filter_page.Tabs()->GetSelection(), 0);
        filter_page.TextTab(0)->SetWords({"Anna", "BOB"});
        gui::SaveScreenshot("save-wizard-filters-from");
        // With tab 0 filled, the next incomplete tab is the item-type tab at index 4, which is
        // then selected.
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseSelectItem});
        EXPECT_EQ(filter_page.Tabs()->GetSelection(), 4);
        filter_page.ItemTypeTab()->SelectKind("Email", true);
        filter_page.ItemTypeTab()->SelectKind("Calendar", true);
        gui::SaveScreenshot("save-wizard-filters-item-type");
        // A date range through its dialog.
        filter_page.Tabs()->SetSelection(5);
        filter_page.DateTab()->SetMode(1);
        gui::WhenModal<CSelectDateRangeDlg>([&](CSelectDateRangeDlg& dialog) {
            // An end day before the start day is refused by Accept, and that refusal produces the
            // kFirstDateBeforeSecond question checked after the dialog closes.
            dialog.SetDays(OleDateTime::FromParts(2024, 3, 2, 0, 0, 0), OleDateTime::FromParts(2024, 3, 1, 0, 0, 0));
            EXPECT_FALSE(dialog.Accept());
            dialog.SetDays(OleDateTime::FromParts(2024, 3, 1, 0, 0, 0), OleDateTime::FromParts(2024, 3, 31, 0, 0, 0));
            gui::SaveScreenshot("save-wizard-date-range-dialog");
            // The dialog is ended only when Accept passes, so only the valid March range is added.
            if (dialog.Accept()) dialog.EndModal(wxID_OK);
        });
        // The button event is sent straight to the date tab's control with id 1034, which opens
        // the date range dialog handled above.
        wxCommandEvent add(wxEVT_BUTTON, 1034);
        filter_page.DateTab()->FindWindow(1034)->GetEventHandler()->ProcessEvent(add);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kFirstDateBeforeSecond});
        ASSERT_EQ(filter_page.DateTab()->Ranges()->GetItemCount(), 1);
        // Column 1 holds the range's end, stored as the last second of the end day.
        EXPECT_EQ(filter_page.DateTab()->Ranges()->GetItemText(0, 1), "2024-03-31 23:59:59");
        // The same range again is refused.
        EXPECT_FALSE(filter_page.DateTab()->AddRange(MakeDateRange(OleDateTime::FromParts(2024, 3, 1, 0, 0, 0),
                                                                   OleDateTime::FromParts(2024, 3, 31, 0, 0, 0))));
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kRangeAlreadyPresent});
        gui::SaveScreenshot("save-wizard-filters-date-range");
        // All tabs are now complete, so Next asks nothing and the collected filters keep the words
        // as typed, including their case.
        sheet.Press(kIdWizardNext);
        EXPECT_TRUE(TakeQuestions().empty());
        EXPECT_EQ(filter_page.Filters().from.words, (std::vector<std::string>{"Anna", "BOB"}));
        EXPECT_EQ(filter_page.Filters().item_type.kinds, (std::vector<std::string>{"Email", "Calendar"}));
        EXPECT_EQ(filter_page.Filters().date_range.first_dates.size(), 1u);
        EXPECT_TRUE(filter_page.SingleStore());

        // For PST the filters lead to the split and prefix page.
        EXPECT_EQ(sheet.GetTitle(), "Manage Recovered PST");
        EXPECT_EQ(sheet.ActivePage(), &split_page);
        gui::SaveScreenshot("save-wizard-split-prefix");
        split_page.AttachPrefix()->SetValue(true);
        // The handler is called directly because SetValue on a wx check box sends no event, and it
        // is what enables the prefix field.
        split_page.OnAttachPrefix();
        EXPECT_TRUE(split_page.PrefixField()->IsEnabled());
        // Each prefix is refused in turn: empty, holding a '?', and 11 characters long; the three
        // messages arrive in that order.
        for (const char* prefix : {"", "why?", "ABCDEFGHIJK"}) {
            split_page.PrefixField()->ChangeValue(prefix);
            sheet.Press(kIdWizardNext);
        }
        EXPECT_EQ(TakeQuestions(), (std::vector<std::string>{kPleaseProvidePrefix, kPrefixCharacters, kPrefixTooLong}));
        split_page.PrefixField()->ChangeValue("Box 1");
        split_page.SplitList()->SetSelection(3);
        // A valid prefix and split choice pass, and the page reports both back.
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(split_page.Prefix(), "Box 1");
        EXPECT_EQ(split_page.SplitIndex(), 3);

        EXPECT_EQ(sheet.ActivePage(), &destination_page);
        EXPECT_EQ(sheet.GetTitle(), "Select Destination Path");
        // The destination page is the last one for PST, so it offers Back and Finish.
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kBackFinish);
        EXPECT_EQ(destination_page.Heading(), "Select the desired location to save PST file.");
        // A relative path is refused with kNetworkPathNotAllowed and the path field is left empty.
        destination_page.AcceptBrowsedFolder("relative/folder");
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kNetworkPathNotAllowed});
        EXPECT_EQ(destination_page.PathField()->GetValue(), "");
        destination_page.AcceptBrowsedFolder(destination.Path().string());
        gui::SaveScreenshot("save-wizard-destination");
        // Back to the split page for PST; the path must be chosen again.
        sheet.Press(kIdWizardBack);
        EXPECT_EQ(sheet.ActivePage(), &split_page);
        sheet.Press(kIdWizardBack);
        // Two more Backs go from the split page through the filters to the output types.
        sheet.Press(kIdWizardBack);
        EXPECT_EQ(sheet.ActivePage(), &type_page);

        // EML: straight from the filters to the destination, and back again.
        ASSERT_TRUE(type_page.SelectRow(testing::TargetRowOf("EML file")));
        // EML has no split page, so two Nexts reach the destination, whose path is empty even
        // though one was chosen under PST.
        sheet.Press(kIdWizardNext);
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(sheet.ActivePage(), &destination_page);
        EXPECT_EQ(destination_page.PathField()->GetValue(), "");
        EXPECT_EQ(destination_page.Heading(), "Select the desired location to save EML file(s).");
        EXPECT_EQ(destination_page.Hint(), "Click Browse and select a location to save EML file(s)");
        // Finish with an empty path asks for a destination and stays.
        sheet.Press(kIdWizardFinish);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseProvideDestination});
        // Back from the EML destination returns to the filters, skipping the split page.
        sheet.Press(kIdWizardBack);
        EXPECT_EQ(sheet.ActivePage(), &filter_page);
        sheet.Press(kIdWizardBack);

        // DBX: Browse picks the store folder, then its folder in "Select
        // Outlook Express Folder"; a Cancel there leaves the field empty.
        ASSERT_TRUE(type_page.SelectRow(testing::TargetRowOf("DBX file ( Outlook Express )")));
        sheet.Press(kIdWizardNext);
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(sheet.ActivePage(), &destination_page);
        EXPECT_EQ(destination_page.Heading(), "Select the Outlook Express folder to save items.");
        EXPECT_EQ(destination_page.Hint(), "Click Browse and select Outlook Express folder to save items");
        bool picker_shown = false;
        // Cancelling the folder picker leaves the path field empty even though a folder was
        // browsed.
        gui::WhenModal<CSelectOEFolderDlg>([&](CSelectOEFolderDlg& dialog) {
            picker_shown = true;
            dialog.Press(wxID_CANCEL);
        });
        destination_page.AcceptBrowsedFolder(destination.Path().string());
        EXPECT_TRUE(picker_shown);
        EXPECT_EQ(destination_page.PathField()->GetValue(), "");
        sheet.Press(kIdWizardFinish);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseProvideDestination});
        // Choosing the tree's root and OK fills the field with the text OeFolderText builds from
        // that folder name and the browsed path.
        gui::WhenModal<CSelectOEFolderDlg>([&](CSelectOEFolderDlg& dialog) {
            dialog.Tree()->SelectItem(dialog.Tree()->GetRootItem());
            dialog.Press(wxID_OK);
        });
        destination_page.AcceptBrowsedFolder(destination.Path().string());
        EXPECT_EQ(destination_page.PathField()->GetValue(),
                  CDlgSaving3::OeFolderText("Outlook Express", destination.Path().string()));
        sheet.Press(kIdWizardBack);
        EXPECT_EQ(sheet.ActivePage(), &filter_page);
        sheet.Press(kIdWizardBack);

        // MBOX: its own page.
        ASSERT_TRUE(type_page.SelectRow(testing::TargetRowOf("MBOX file")));
        sheet.Press(kIdWizardNext);
        sheet.Press(kIdWizardNext);
        // For MBOX the second Next opens the mail-client page instead of the destination page.
        EXPECT_EQ(sheet.ActivePage(), &mbox_page);
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kBackFinish);
        // Finish checks the client first and the destination second, one question per press.
        sheet.Press(kIdWizardFinish);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseSelectMailClient});
        ASSERT_TRUE(mbox_page.SelectClient("Thunderbird"));
        sheet.Press(kIdWizardFinish);
        EXPECT_EQ(TakeQuestions(), std::vector<std::string>{kPleaseProvideDestination});
        mbox_page.AcceptBrowsedFolder(destination.Path().string());
        mbox_page.ExcludeDeletedBox()->SetValue(true);
        gui::SaveScreenshot("save-wizard-mbox-client");
        sheet.Press(kIdWizardBack);
        EXPECT_EQ(sheet.ActivePage(), &filter_page);
        // Cancel from the filters ends the wizard with nothing saved.
        sheet.Press(wxID_CANCEL);
    });
    Frame().OnSaveCommand();
    EXPECT_TRUE(walked);
    // A cancelled wizard saves nothing and leaves the profile values reset.
    EXPECT_EQ(Frame().LastSaveReport(), nullptr);
    // The value reset when the wizard opened stays at 1 after the cancel instead of going back to
    // 3.
    EXPECT_EQ(Frame().Profile().GetInt("saveDeleteditems", "saveDeleteditems", 0), 1);
}

// Covers opening the wizard from a task-pane command with its row preselected, and Save refusing
// when no folder is checked.
TEST(SaveWizard, ATaskPaneTargetSelectsItsRowAndNothingCheckedIsRefused) {
    ScanSmallFixture();
    wxString selected;
    // The handler only records which row the sheet opened with and then cancels.
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        gui::Settle();
        selected = PageOf<CDlgSaving1>(sheet).SelectedCaption();
        sheet.Press(wxID_CANCEL);
    });
    // The task-pane command opens the wizard with the Google Apps row already chosen.
    wxCommandEvent task(wxEVT_MENU, kCmdGoogleApps);
    Frame().ProcessWindowEvent(task);
    EXPECT_EQ(selected, "Google Apps");
    // After that wizard the stored preset reads 0.
    EXPECT_EQ(Frame().LastSaveTargetPreset(), 0);

    // With every folder unchecked, Save only says so.
    CPelgravFolderView& view = *Frame().FolderView();
    // The root of the newest session and everything below it are unchecked so that no folder is
    // left to save.
    const TreeItem root = Frame().Sessions().back()->RootItem();
    view.SetCheck(root, false);
    SetSubtreeCheck(view, root, false);
    // Earlier questions are dropped so that only what this Save asks is compared.
    TakeQuestions();
    Frame().OnSaveCommand();
    // Save asks this one question and nothing else.
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{"Please select folder(s) to save."});
}

}  // namespace
}  // namespace pst
