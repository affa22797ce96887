// The window's smaller parts with the real frame: the About box, the help
// links of both wizards and F1, the splitter bars the user may not drag, the
// item list's status colours and contact-card tips, the property view's
// filter row, kept previews and detachable tabs, the start-up splash and
// first preview page, the mode page's heading and the task pane's labels.
#include <fstream>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/rearrangectrl.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include "ui/command_ids.h"
#include "app/contact_card_view.h"
#include "ui/desktop_open.h"
#include "app/detachable_notebook.h"
#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/save_output_types.h"
#include "app/logic/toolbar_layout.h"
#include "ui/body_preview.h"
#include "ui/mail_preview_view.h"
#include "ui/color_label.h"
#include "app/hex_view.h"
#include "app/preview_tabs.h"
#include "app/property_view.h"
#include "app/splash_window.h"
#include "app/task_pane.h"
#include "dialogs/mode_page.h"
#include "app/main_frame.h"
#include "ui/resources.h"
#include "ui/title_tip.h"
#include "dialogs/about_dialog.h"
#include "dialogs/save_type_page.h"
#include "dialogs/wizard_sheet.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "support/output_type_captions.h"


namespace pst {
namespace {

using gui::Frame;

// Records what the desktop would have opened.
class PartsLaunchRecorder {
public:
    // Replaces the desktop launcher with one that records argv[1] (or an empty string when argv
    // has nothing after the program) and reports success, so no link really opens.
    PartsLaunchRecorder() {
        SetDesktopLauncher([this](const std::vector<std::string>& argv) {
            targets.push_back(argv.size() > 1 ? argv[1] : std::string());
            return true;
        });
    }
    // An empty function hands the launcher back. The recorder must outlive every click it should
    // see, since the lambda holds this.
    ~PartsLaunchRecorder() { SetDesktopLauncher({}); }
    std::vector<std::string> targets;
};

// The full path of a help page as a string, the form that the launcher's targets are compared
// with.
std::string PartsHelpPage(const std::string& name) { return (ResourcePath("help") / name).string(); }

// A real mouse click on the middle of a window.
void PartsClickOn(wxWindow* window) {
    wxUIActionSimulator mouse;
    const wxRect rect = window->GetScreenRect();
    mouse.MouseMove(rect.GetLeft() + rect.GetWidth() / 2, rect.GetTop() + rect.GetHeight() / 2);
    // Settling after the move lets the window see the pointer over it before the button goes down.
    gui::Settle();
    mouse.MouseClick();
    gui::Settle();
}

void ScanPartsFixture() {
    // Scans only when no session is open, so several tests share one scan of the fixture.
    if (!Frame().Sessions().empty()) return;
    Frame().ScanSingleFile(testing::FixturePath("ansi-small.pst"), std::filesystem::temp_directory_path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
}

TEST(WindowParts, TheAboutBoxShowsItsTextAndOpensItsLinks) {
    PartsLaunchRecorder launcher;
    bool shown = false;
    // The handler is registered before the menu event opens the dialog modally; shown then proves
    // that the handler ran.
    gui::WhenModal<CAboutDlg>([&](CAboutDlg& about) {
        shown = true;
        gui::SaveScreenshot("about-box");
        EXPECT_EQ(about.GetTitle(), "About PST Recovery 15.9");
        auto* text = about.FindWindow(1053);
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->GetLabel().StartsWith("PST Recovery\nVersion 15.9\n")) << text->GetLabel();
        // A missing window gives an empty label, so the checks below fail instead of dereferencing
        // null.
        const auto label = [&](int id) { return about.FindWindow(id) ? about.FindWindow(id)->GetLabel() : wxString(); };
        EXPECT_EQ(label(1095), "Software Homepage");
        const wxString sales = label(1093);
        const wxString support = label(1096);
        // Only an "@" is required here; the addresses themselves are not fixed by the test.
        EXPECT_TRUE(sales.Contains("@")) << sales;
        EXPECT_TRUE(support.Contains("@")) << support;
        // Each click must add one target. WaitFor gives the launch time to arrive after the click
        // is handled.
        for (int id : {1095, 1093, 1096, 1094}) {
            const std::size_t before = launcher.targets.size();
            PartsClickOn(about.FindWindow(id));
            EXPECT_TRUE(gui::WaitFor([&] { return launcher.targets.size() > before; })) << "link " << id;
        }
        // The targets come in click order: the homepage as an https address, the two addresses as
        // mailto links, and for the last window its own label as it stands.
        ASSERT_EQ(launcher.targets.size(), 4u);
        EXPECT_TRUE(launcher.targets[0].starts_with("https://")) << launcher.targets[0];
        EXPECT_EQ(launcher.targets[1], "mailto:" + sales.utf8_string());
        EXPECT_EQ(launcher.targets[2], "mailto:" + support.utf8_string());
        EXPECT_EQ(launcher.targets[3], label(1094).utf8_string());
        about.EndModal(wxID_OK);
    });
    // The About command is sent straight to the frame as a menu event.
    wxCommandEvent about(wxEVT_MENU, wxID_ABOUT);
    Frame().ProcessWindowEvent(about);
    EXPECT_TRUE(shown);
}

// The help link of the sheet's active page, clicked: the page it opened.
std::string PartsClickHelpLink(CWertoPropSheet& sheet, PartsLaunchRecorder& launcher) {
    const std::size_t before = launcher.targets.size();
    // The link is where the last page's link was: a pause longer than a
    // double click's, so that this click is a click of its own.
    gui::Pump(600);
    PartsClickOn(sheet.FindWindow(kIdWizardHelpLink));
    // The result of WaitFor is not checked here; a missing launch shows up as "(nothing opened)"
    // in the caller's comparison.
    gui::WaitFor([&] { return launcher.targets.size() > before; });
    return launcher.targets.size() > before ? launcher.targets.back() : std::string("(nothing opened)");
}

TEST(WindowParts, EachSaveWizardPageOpensTheHelpOfItsTarget) {
    ScanPartsFixture();
    PartsLaunchRecorder launcher;
    struct Case {
        const char* row;
        const char* help_after_filters;
    };
    // Each row gives the help expected after the filter page. Pages 0 and 1 always open the same
    // two pages, which the loop checks for every row.
    const Case cases[] = {
        {"PST file ( MS Outlook )", "topic-1503.html"},
        {"MSG file", "topic-1504.html"},
        {"DBX file ( Outlook Express )", "topic-1506.html"},
        {"EML file", "topic-1522.html"},
        {"Gmail", "topic-1522.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        bool walked = false;
        // A fresh handler per row, since each OnSaveCommand opens a new sheet.
        gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
            walked = true;
            gui::Settle();
            EXPECT_EQ(PartsClickHelpLink(sheet, launcher), PartsHelpPage("topic-1520.html"));
            auto* type_page = dynamic_cast<CDlgSaving1*>(sheet.PageAt(0));
            ASSERT_NE(type_page, nullptr);
            // Rows are found by caption through the fixture helper, so a renamed row fails here.
            ASSERT_TRUE(type_page->SelectRow(testing::TargetRowOf(c.row)));
            sheet.Press(kIdWizardNext);
            ASSERT_EQ(sheet.ActivePageIndex(), 1u);
            EXPECT_EQ(PartsClickHelpLink(sheet, launcher), PartsHelpPage("topic-1521.html"));
            sheet.Press(kIdWizardNext);
            ASSERT_GE(sheet.ActivePageIndex(), 2u);
            EXPECT_EQ(PartsClickHelpLink(sheet, launcher), PartsHelpPage(c.help_after_filters));
            // Only the PST row has one more page before Cancel, and that page shows the same help.
            if (std::string(c.row) == "PST file ( MS Outlook )") {
                // The split page, then the destination: the same help.
                sheet.Press(kIdWizardNext);
                EXPECT_EQ(PartsClickHelpLink(sheet, launcher), PartsHelpPage(c.help_after_filters));
                gui::SaveScreenshot("save-wizard-help-destination");
            }
            // Cancel leaves the wizard without saving, so the next row starts from a fresh sheet.
            sheet.Press(wxID_CANCEL);
        });
        Frame().OnSaveCommand();
        EXPECT_TRUE(walked);
    }
    // The pages exist: none of them fell back to the contents.
    for (const char* page : {"topic-1503.html", "topic-1504.html", "topic-1506.html", "topic-1522.html"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(PartsHelpPage(page))) << page;
    }
}

TEST(WindowParts, TheRecoveryWizardOpensTheSourceAndScanHelp) {
    PartsLaunchRecorder launcher;
    bool walked = false;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        walked = true;
        gui::Settle();
        // The recovery wizard's first page opens the same help as the first save page.
        EXPECT_EQ(PartsClickHelpLink(sheet, launcher), PartsHelpPage("topic-1520.html"));
        // F1 in the wizard opens the help too.
        const std::size_t before = launcher.targets.size();
        // Clicking the source combo puts the focus inside the sheet, so the F1 key goes to the
        // wizard and not to the frame.
        PartsClickOn(sheet.FindWindow(kIdSourceCombo));
        wxUIActionSimulator keys;
        keys.Char(WXK_F1);
        EXPECT_TRUE(gui::WaitFor([&] { return launcher.targets.size() > before; })) << "F1 in the wizard";
        if (launcher.targets.size() > before) {
            EXPECT_EQ(launcher.targets.back(), PartsHelpPage("index.html"));
        }
        // SetActivePage jumps straight to the mode page.
        sheet.SetActivePage(1);
        EXPECT_EQ(PartsClickHelpLink(sheet, launcher), PartsHelpPage("topic-1521.html"));
        gui::SaveScreenshot("recovery-wizard-mode-page");
        sheet.Press(wxID_CANCEL);
    });
    Frame().OnSelectFile();
    EXPECT_TRUE(walked);
}

// F1 pressed once the page with Finish is in front, the focus having been
// on Next (which Finish replaces): the page opened, or "(nothing opened)".
std::string PartsF1OnFinishPage(CWertoPropSheet& sheet, PartsLaunchRecorder& launcher,
                                const std::function<void()>& go_to_finish_page) {
    // Raised so that the simulated key reaches the sheet.
    sheet.Raise();
    // Focus is put on Next before the page change, which is the case where Next is hidden while it
    // holds the focus.
    sheet.FindWindow(kIdWizardNext)->SetFocus();
    gui::Settle();
    go_to_finish_page();
    gui::Settle();
    // Confirms that the page shown is one where Finish took Next's place; otherwise that case
    // would not be covered.
    EXPECT_FALSE(sheet.FindWindow(kIdWizardNext)->IsShown());
    const std::size_t before = launcher.targets.size();
    wxUIActionSimulator keys;
    keys.Char(WXK_F1);
    gui::WaitFor([&] { return launcher.targets.size() > before; });
    return launcher.targets.size() > before ? launcher.targets.back() : std::string("(nothing opened)");
}

TEST(WindowParts, F1WorksOnThePagesWhereFinishTakesNextsPlace) {
    PartsLaunchRecorder launcher;
    bool walked = false;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        walked = true;
        gui::Settle();
        // In the recovery wizard the mode page is such a page, and F1 there opens the index.
        EXPECT_EQ(PartsF1OnFinishPage(sheet, launcher, [&] { sheet.SetActivePage(1); }), PartsHelpPage("index.html"))
            << "the mode page";
        sheet.Press(wxID_CANCEL);
    });
    Frame().OnSelectFile();
    EXPECT_TRUE(walked);

    ScanPartsFixture();
    // For these two targets, one press of Next from page 1 reaches a page where Next is hidden, as
    // PartsF1OnFinishPage checks.
    for (const char* row : {"EML file", "MBOX file"}) {
        SCOPED_TRACE(row);
        walked = false;
        gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
            walked = true;
            gui::Settle();
            auto* type_page = dynamic_cast<CDlgSaving1*>(sheet.PageAt(0));
            ASSERT_NE(type_page, nullptr);
            ASSERT_TRUE(type_page->SelectRow(testing::TargetRowOf(row)));
            sheet.Press(kIdWizardNext);
            ASSERT_EQ(sheet.ActivePageIndex(), 1u);
            EXPECT_EQ(PartsF1OnFinishPage(sheet, launcher, [&] { sheet.Press(kIdWizardNext); }),
                      PartsHelpPage("index.html"));
            // The screenshot name takes its suffix from the row's first letter: "E" gives eml,
            // anything else gives mbox.
            gui::SaveScreenshot(std::string("save-wizard-finish-page-") + (row[0] == 'E' ? "eml" : "mbox"));
            sheet.Press(wxID_CANCEL);
        });
        Frame().OnSaveCommand();
        EXPECT_TRUE(walked);
    }
}

TEST(WindowParts, F1OpensTheHelp) {
    PartsLaunchRecorder launcher;
    // Raised, and then the status bar is clicked, so the frame has the focus when F1 is pressed.
    Frame().Raise();
    gui::Settle();
    PartsClickOn(Frame().GetStatusBar());
    wxUIActionSimulator keys;
    keys.Char(WXK_F1);
    EXPECT_TRUE(gui::WaitFor([&] { return !launcher.targets.empty(); }));
    // Exactly one launch: one F1 press opens one page.
    ASSERT_EQ(launcher.targets.size(), 1u);
    EXPECT_EQ(launcher.targets[0], PartsHelpPage("index.html"));
}

// Drags a splitter's bar by dy (or dx for a vertical split); the bar's
// position afterwards.
int PartsDragSash(wxSplitterWindow* splitter, int delta) {
    wxUIActionSimulator mouse;
    // With a horizontal split the panes are stacked and the bar lies across them, so the drag goes
    // up or down; otherwise it goes sideways.
    const bool horizontal = splitter->GetSplitMode() == wxSPLIT_HORIZONTAL;
    // The bar's centre along the drag axis: a sash at 200 with a size of 6 gives 203.
    const int middle = splitter->GetSashPosition() + splitter->GetSashSize() / 2;
    const wxSize size = splitter->GetClientSize();
    // The drag starts halfway across the other axis. For an 800x600 client with the sash at 200
    // and size 6, it starts at client (400, 203); a delta of -80 ends at (400, 123) and passes
    // 183, 163 and 143 on the way.
    const wxPoint start = splitter->ClientToScreen(horizontal ? wxPoint(size.x / 2, middle) : wxPoint(middle, size.y / 2));
    const wxPoint end = start + (horizontal ? wxPoint(0, delta) : wxPoint(delta, 0));
    // Each step handled by the window before the next.
    mouse.MouseMove(start);
    gui::Settle();
    mouse.MouseDown();
    gui::Settle();
    for (int step = 1; step <= 4; ++step) {
        // Four steps, so the window sees moves in between and not a single jump.
        mouse.MouseMove(start + (end - start) * step / 4);
        gui::Settle();
    }
    mouse.MouseUp();
    gui::Settle();
    // The position after the drag, which callers compare with the one from before.
    return splitter->GetSashPosition();
}

TEST(WindowParts, TheFolderListBarCannotBeDraggedTheColumnBarCan) {
    Frame().Raise();
    gui::Settle();
    wxSplitterWindow* left = Frame().LeftSplitter();
    const int left_before = left->GetSashPosition();
    // The left splitter's bar stays where it was after the drag.
    EXPECT_EQ(PartsDragSash(left, -80), left_before);
    // The column bar is the user's: the same drag moves it, so the drag
    // itself reached the window.
    wxSplitterWindow* columns = Frame().MainSplitter();
    const int columns_before = columns->GetSashPosition();
    EXPECT_NE(PartsDragSash(columns, 60), columns_before);
    // Put back so later tests see the original layout.
    columns->SetSashPosition(columns_before);
    // The item list's bar moves over the preview, but not while the list
    // takes the whole height.
    wxSplitterWindow* right = Frame().RightSplitter();
    const int right_before = right->GetSashPosition();
    const int moved = PartsDragSash(right, -50);
    EXPECT_NE(moved, right_before);
    // ExpandListPane gives the list the whole height; the bar must then stay put even when
    // dragged.
    Frame().ExpandListPane();
    gui::Settle();
    const int full = right->GetSashPosition();
    EXPECT_EQ(PartsDragSash(right, -120), full);
    gui::SaveScreenshot("splitters-after-drags");
    // Back to the normal height for the other tests.
    Frame().RestoreListPaneHeight();
    gui::Settle();
}

TEST(WindowParts, TheColumnBarNeverTakesAColumnAway) {
    Frame().Raise();
    gui::Settle();
    wxSplitterWindow* columns = Frame().MainSplitter();
    const int before = columns->GetSashPosition();
    // Both panes must remain in the split and shown; an unsplit or hidden pane means a column
    // went.
    const auto both_shown = [&] {
        return columns->IsSplit() && columns->GetWindow1() == Frame().LeftSplitter() &&
               columns->GetWindow2() == Frame().RightSplitter() && Frame().LeftSplitter()->IsShown() &&
               Frame().RightSplitter()->IsShown();
    };
    // A double-click on the bar.
    wxUIActionSimulator mouse;
    const wxSize size = columns->GetClientSize();
    // The double-click lands on the bar's centre, halfway down.
    mouse.MouseMove(columns->ClientToScreen(wxPoint(before + columns->GetSashSize() / 2, size.y / 2)));
    gui::Settle();
    mouse.MouseDblClick();
    gui::Settle();
    EXPECT_TRUE(both_shown()) << "a double-click on the column bar removed a column";
    // The bar dragged to either edge: each column keeps some width.
    struct Drag {
        const char* where;
        int delta;
    };
    // Each drag goes twice the width past an edge, so only the splitter's own limits can stop it.
    for (const Drag drag : {Drag{"left", -2 * size.x}, Drag{"right", 2 * size.x}}) {
        SCOPED_TRACE(drag.where);
        // Re-splits if an earlier step unsplit it, then starts from the same position, so each
        // drag is judged on its own.
        if (!columns->IsSplit()) columns->SplitVertically(Frame().LeftSplitter(), Frame().RightSplitter(), before);
        columns->SetSashPosition(before);
        gui::Settle();
        const int position = PartsDragSash(columns, drag.delta);
        EXPECT_TRUE(both_shown()) << "dragged to the " << drag.where << " edge, a column went";
        // At least 100 pixels stay on each side: with a width of 900 the bar ends between 100 and
        // 800.
        EXPECT_GE(position, 100);
        EXPECT_LE(position, size.x - 100);
        gui::SaveScreenshot(std::string("column-bar-at-the-") + drag.where + "-edge");
    }
    // Restored for later tests even if the last drag unsplit the window.
    if (!columns->IsSplit()) columns->SplitVertically(Frame().LeftSplitter(), Frame().RightSplitter(), before);
    columns->SetSashPosition(before);
    gui::Settle();
}


// The first folder below root whose name is name (depth first).
TreeItem PartsFindFolder(CPelgravFolderView& view, TreeItem parent, const std::string& name) {
    // Pre-order depth first: an item is checked, then everything below it, then its next sibling;
    // the first match in that order wins.
    for (TreeItem item = view.GetFirstChild(parent); item != kNoTreeItem; item = view.GetNextSibling(item)) {
        if (view.GetText(item) == name) return item;
        // A match found deeper is returned at once, so the siblings after it are not searched.
        if (const TreeItem below = PartsFindFolder(view, item, name); below != kNoTreeItem) return below;
    }
    return kNoTreeItem;
}

TreeItem PartsScanAndFind(const std::string& fixture, const std::string& folder) {
    // Every call scans the fixture again. The search runs from the newest session's root item, so
    // folders of earlier sessions are not found.
    Frame().ScanSingleFile(testing::FixturePath(fixture), std::filesystem::temp_directory_path(), 0);
    // With no session there is nothing to search.
    if (Frame().Sessions().empty()) return kNoTreeItem;
    return PartsFindFolder(*Frame().FolderView(), Frame().Sessions().back()->RootItem(), folder);
}

// The screen as it is painted now (saved as the screenshot name).
wxImage PartsScreenPixels(const std::string& name) {
    // The screenshot is saved first and the same PNG is read back, so the pixels are those of the
    // saved picture.
    gui::SaveScreenshot(name);
    wxImage image;
    // A missing or unreadable file leaves the image not OK, which callers check.
    image.LoadFile(wxString::FromUTF8(std::string(PSTR_SCREENSHOT_DIR) + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
    return image;
}

int PartsPixelsOfColour(const wxImage& image, const wxRect& rect, const wxColour& colour) {
    int count = 0;
    // The rectangle is clamped to the image. GetBottom and GetRight are inclusive, hence the +1.
    for (int y = std::max(0, rect.y); y < std::min(image.GetHeight(), rect.GetBottom() + 1); ++y) {
        for (int x = std::max(0, rect.x); x < std::min(image.GetWidth(), rect.GetRight() + 1); ++x) {
            // A pixel counts when each channel is within 39 of the colour. (50, 170, 80) against
            // (34, 177, 76) differs by 16, 7 and 4 and counts; (80, 177, 76) differs by 46 in red
            // and does not.
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 40 && std::abs(image.GetGreen(x, y) - colour.Green()) < 40 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 40) {
                ++count;
            }
        }
    }
    return count;
}

TEST(WindowParts, TheStatusCellOfAnExistingItemIsGreen) {
    const TreeItem folder = PartsScanAndFind("unicode-enron.pst", "Systems");
    ASSERT_NE(folder, kNoTreeItem);
    // Fills the list with the folder's items.
    Frame().RequestFolderItems(folder);
    ItemGrid& grid = *Frame().ListView()->Grid();
    ASSERT_GT(grid.GetItemCount(), 0);
    // The first row shown is an existing item, whose status cell is the one checked for green.
    ASSERT_EQ(grid.Store().Shown(0).Text(item_list_column::kLostDeleted), "Existing");
    const auto& shown = ItemGrid::ShownColumns();
    // Column indexes are found by searching the shown columns rather than assumed.
    const int status_column = static_cast<int>(
        std::find(shown.begin(), shown.end(), item_list_column::kLostDeleted) - shown.begin());
    const int from_column =
        static_cast<int>(std::find(shown.begin(), shown.end(), item_list_column::kFrom) - shown.begin());
    // The columns are fitted to the list's width once its size settles (the
    // status column always keeps room for its word): the cells are measured
    // after that.
    gui::Settle();
    ASSERT_GE(grid.GetColumnWidth(status_column), grid.GetTextExtent("Existing").x);
    grid.Select(0, false);
    wxRect status, from;
    ASSERT_TRUE(grid.GetSubItemRect(0, status_column, status));
    ASSERT_TRUE(grid.GetSubItemRect(0, from_column, from));
    // Refreshed so that the screenshot shows the current paint.
    grid.Refresh();
    const wxImage pixels = PartsScreenPixels("item-list-existing-green");
    ASSERT_TRUE(pixels.IsOk());
    // The cell rectangles are in the grid's client coordinates while the picture is of the screen,
    // so both are moved to screen coordinates.
    status.SetPosition(grid.ClientToScreen(status.GetPosition()));
    from.SetPosition(grid.ClientToScreen(from.GetPosition()));
    const wxColour green(34, 177, 76);
    // Some green must appear in the status cell and none at all in the sender's cell.
    EXPECT_GT(PartsPixelsOfColour(pixels, status, green), 5) << "the word Existing is not green";
    EXPECT_EQ(PartsPixelsOfColour(pixels, from, green), 0) << "the sender is black";
}

TEST(WindowParts, AContactCardShowsItsWholeTextInTheTitleTip) {
    const TreeItem contacts = PartsScanAndFind("unicode-dist-list.pst", "Contacts");
    ASSERT_NE(contacts, kNoTreeItem);
    Frame().RequestFolderItems(contacts);
    CContactCardView& cards = *Frame().ListView()->Cards();
    // The contacts folder shows as cards, not as rows.
    ASSERT_TRUE(Frame().ListView()->IsContactsShown());
    ASSERT_GT(cards.CardCount(), 0u);
    gui::Settle();
    // The first card's first cell holds the text that the tip must show.
    const std::string& text = cards.Cells()[0][0];
    wxUIActionSimulator mouse;
    // Two moves over the card, so the view sees the pointer moving on it.
    mouse.MouseMove(cards.ClientToScreen(wxPoint(60, 70)));
    gui::Settle();
    mouse.MouseMove(cards.ClientToScreen(wxPoint(70, 80)));
    ASSERT_TRUE(gui::WaitFor([&] { return cards.Tip()->IsShown(); })) << "no title tip over the card";
    EXPECT_EQ(cards.GetToolTip(), nullptr) << "the card's text is in the title tip, not a tooltip";
    // Every line of the card, each on a line of its own.
    wxString expected = wxString::FromUTF8(text);
    // Carriage returns are dropped and both ends are stripped before comparing, so only the lines
    // themselves must match.
    expected.Replace("\r", "");
    EXPECT_EQ(cards.Tip()->Text().Strip(wxString::both), expected.Strip(wxString::both));
    // Taller than 45 pixels (15 times 3).
    EXPECT_GT(cards.Tip()->GetSize().y, 15 * 3) << "the tip is tall enough for the card's lines";
    gui::SaveScreenshot("contact-card-title-tip");
    // Moving over the tip, still within the card, keeps it.
    const wxPoint over_tip = cards.Tip()->GetScreenRect().GetTopLeft() + wxPoint(30, 30);
    // The point must lie on the card as well, so the pointer stays over the card when it moves
    // there.
    ASSERT_TRUE(cards.GetScreenRect().Contains(over_tip));
    mouse.MouseMove(over_tip);
    gui::Settle();
    EXPECT_TRUE(cards.Tip()->IsShown());
    // A click on the tip hides it and reaches the card below.
    mouse.MouseClick();
    // The click goes through to the card underneath: the selected card is the one at that point.
    EXPECT_TRUE(gui::WaitFor([&] { return cards.SelectedCard().has_value(); })) << "the click stopped at the tip";
    EXPECT_FALSE(cards.Tip()->IsShown());
    EXPECT_EQ(cards.SelectedCard(), cards.CardAt(cards.ScreenToClient(over_tip)));
    // Away from every card the tip goes.
    mouse.MouseMove(cards.ClientToScreen(wxPoint(80, 90)));
    gui::Settle();
    // The pointer leaves by way of the card view's bottom-right corner, a few pixels inside it, so
    // the tip must go.
    mouse.MouseMove(cards.ClientToScreen(wxPoint(cards.GetClientSize().x - 3, cards.GetClientSize().y - 3)));
    gui::Settle();
    mouse.MouseMove(cards.ClientToScreen(wxPoint(cards.GetClientSize().x - 2, cards.GetClientSize().y - 2)));
    EXPECT_TRUE(gui::WaitFor([&] { return !cards.Tip()->IsShown(); }));
}

TEST(WindowParts, TheStartShowsTheSplashThenTheFirstPage) {
    // The splash is created at start-up; by now it must have been shown and then hidden.
    CSplashDlg* splash = Frame().Splash();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->WasShown());
    EXPECT_TRUE(gui::WaitFor([&] { return !splash->IsShown(); })) << "the splash stays over the window";
    // Before any folder is chosen the preview shows the first page.
    EXPECT_EQ(Frame().PreviewView()->ShownPage(), "selfolder.html");
    // The first page shown, selfolder.html, must exist as a resource file.
    EXPECT_TRUE(std::filesystem::is_regular_file(ResourcePath("selfolder.html")));
    EXPECT_TRUE(gui::WaitUntilDrawn(*Frame().PreviewView()->Body())) << "the first page is not drawn";
    gui::SaveScreenshot("first-page-before-any-folder");
    // The splash itself, shown again for its picture.
    splash->Show();
    // The splash is shown again only for this picture, then hidden.
    gui::SaveScreenshot("start-up-splash");
    splash->Hide();
}

TEST(WindowParts, TheModePageHasItsHeadingAndTheTaskPaneNamesTheWizardsRows) {
    bool walked = false;
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        walked = true;
        // The mode page is page 1, and its heading is found by window id.
        sheet.SetActivePage(1);
        gui::Settle();
        auto* heading = dynamic_cast<CColorLabel*>(sheet.PageAt(1)->FindWindow(1067));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(heading->GetText(), kModePageHeading);
        // It names the files the program reads, and no other kind.
        const std::string text = heading->GetText().utf8_string();
        // Each of the three kinds must appear in the heading, and EDB must not.
        for (const char* kind : {"PST", "OST", "NST"}) EXPECT_NE(text.find(kind), std::string::npos) << text;
        EXPECT_EQ(text.find("EDB"), std::string::npos) << text;
        gui::SaveScreenshot("mode-page-heading");
        sheet.Press(wxID_CANCEL);
    });
    Frame().OnSelectFile();
    EXPECT_TRUE(walked);

    // Each saving target of the task pane selects the wizard's row of the
    // same words.
    ScanPartsFixture();
    // Only commands from kCmdSavePst on open the save wizard.
    for (const TaskEntry& task : TaskEntries()) {
        if (task.command < kCmdSavePst) continue;  // the reports
        SCOPED_TRACE(task.text);
        auto* link = Frame().TaskPane()->FindWindow(task.command);
        ASSERT_NE(link, nullptr);
        // The pane's link shows the same words as its entry.
        EXPECT_EQ(link->GetLabel().utf8_string(), task.text);
        wxString selected;
        gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
            gui::Settle();
            // The wizard must open with the task's target already selected on its first page.
            selected = dynamic_cast<CDlgSaving1&>(*sheet.PageAt(0)).SelectedCaption();
            sheet.Press(wxID_CANCEL);
        });
        wxCommandEvent command(wxEVT_MENU, task.command);
        // Sent as a menu event carrying the task's command.
        Frame().ProcessWindowEvent(command);
        EXPECT_EQ(selected.utf8_string(), task.text);
    }
}

TEST(WindowParts, ThePropertyPreviewsKeepTheLastValueWhenAnotherItemOpens) {
    CAdvancePropertyView& view = *Frame().PropertyView();
    testing::ScratchFolder scratch;
    // Writes the bytes exactly as given, NULs included, in binary mode.
    const auto value_file = [&](const std::string& name, const std::string& bytes) {
        const std::filesystem::path path = scratch.Path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    // The bytes "A\0B\0" read as UTF-16LE give "AB". The 8-bit preview shows "A", and the hex view
    // holds all 4 bytes.
    const std::string first_value("A\0B\0", 4);
    view.Clear();
    view.AddRow({"Subject", "0x0037001F", "PT_UNICODE", "A B", value_file("first.bin", first_value)}, true);
    view.SelectRow(0);
    gui::Settle();
    // Selecting the row reads its file into the previews.
    ASSERT_EQ(view.UnicodeText(), "AB");
    // The next item's rows: the grid is emptied and refilled, the previews stay.
    view.Clear();
    view.AddRow({"Body", "0x1000001F", "PT_UNICODE", "C", value_file("second.bin", std::string("C\0", 2))}, true);
    gui::Settle();
    // Clear empties the grid and the new row is added, but the previews still hold the first
    // value.
    EXPECT_EQ(view.UnicodeText(), "AB");
    EXPECT_EQ(view.EightBitText(), "A");
    EXPECT_EQ(view.HexView()->Data().size(), 4u);
    // The first selection among the new rows reads its file.
    view.SelectRow(0);
    gui::Settle();
    // Only a selection reads a file: "C\0" read as UTF-16LE is "C".
    EXPECT_EQ(view.UnicodeText(), "C");
}

TEST(WindowParts, ThePropertyFilterRowKeepsTheRowsHoldingItsWords) {
    CAdvancePropertyView& view = *Frame().PropertyView();
    view.Clear();
    // These rows have no value file; only their shown text is filtered.
    view.AddRow({"Subject", "0x0037001F", "PT_UNICODE", "Quarterly report", {}}, false);
    view.AddRow({"Sender name", "0x0C1A001F", "PT_UNICODE", "Ann", {}}, false);
    view.AddRow({"Message size", "0x0E080003", "PT_LONG", "2048", {}}, true);
    ASSERT_NE(view.FilterBox(0), nullptr);
    // Each column has its own filter box above it, with this hint.
    EXPECT_EQ(view.FilterBox(0)->GetHint(), "<FILTER>");
    const auto shown_names = [&] {
        std::vector<std::string> names;
        for (long i = 0; i < view.Grid()->GetItemCount(); ++i) names.push_back(view.Grid()->GetItemText(i, 0).utf8_string());
        return names;
    };
    // Typed as a user types: in small letters, part of a word.
    view.FilterBox(2)->SetValue("unicode");
    // "unicode" matches "PT_UNICODE" in column 2, so matching ignores case and accepts part of a
    // word; the PT_LONG row drops out.
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"Subject", "Sender name"}));
    // Filters on two columns combine: only Subject has both "unicode" and "report", as in
    // "Quarterly report".
    view.FilterBox(3)->SetValue("REPORT");
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"Subject"}));
    // A row added while filtering shows only when it passes.
    view.AddRow({"Body", "0x1000001F", "PT_UNICODE", "see the report", {}}, true);
    view.AddRow({"Importance", "0x00170003", "PT_LONG", "1", {}}, true);
    // Body passes both filters and shows; Importance, a PT_LONG row, is kept but hidden.
    EXPECT_EQ(shown_names(), (std::vector<std::string>{"Subject", "Body"}));

    // The window at 1280x720 with the property tab in front.
    const wxRect frame_rect = Frame().GetRect();
    // The old rectangle was saved above, so the frame can be put back after the picture.
    Frame().SetSize(0, 0, 1280, 720);
    Frame().PreviewTabs()->Tabs()->SetSelection(1);
    gui::Settle();
    const wxRect box = view.FilterBox(1)->GetScreenRect();
    EXPECT_GT(box.width, 40) << "the filter box follows its column";
    // Filter box 1's left edge is where column 0 ends, so the box starts where its column starts.
    EXPECT_EQ(box.GetLeft(), view.Grid()->ClientToScreen(wxPoint(view.Grid()->GetColumnWidth(0), 0)).x);
    gui::SaveScreenshot("property-view-filter-row-1280x720");
    Frame().PreviewTabs()->Tabs()->SetSelection(0);
    Frame().SetSize(frame_rect);

    // Emptying both filters shows all five rows again, including the two added while filtering.
    view.FilterBox(2)->SetValue("");
    view.FilterBox(3)->SetValue("");
    EXPECT_EQ(shown_names().size(), 5u);
}

TEST(WindowParts, APreviewTabDraggedOutFloatsAndComesBackWhenClosed) {
    CAdvancePropertyView& view = *Frame().PropertyView();
    Frame().PreviewTabs()->Tabs()->SetSelection(1);
    Frame().Raise();
    gui::Settle();
    CDetachableNotebook& previews = *view.Previews();
    // Three preview tabs, with "Txt Preview" at index 1.
    ASSERT_EQ(previews.GetPageCount(), 3u);
    wxWindow* page = previews.GetPage(1);
    ASSERT_EQ(previews.GetPageText(1), "Txt Preview");
    // The "Txt Preview" tab: found along the tab row.
    wxPoint tab(-1, -1);
    // The tab row is searched by hit-testing points 3 pixels apart down to y 40 and 4 apart
    // across, until one lands on tab 1. The press goes 10 pixels right and 3 down from that first
    // hit, inside the tab.
    for (int y = 2; y < 40 && tab.x < 0; y += 3) {
        for (int x = 2; x < previews.GetClientSize().x; x += 4) {
            if (previews.HitTest(wxPoint(x, y)) == 1) {
                tab = wxPoint(x + 10, y + 3);
                // This ends only the inner loop; the outer loop stops through the tab.x condition.
                break;
            }
        }
    }
    ASSERT_GE(tab.x, 0) << "no tab found";
    // Pressed on the tab, let go over the property grid.
    wxUIActionSimulator mouse;
    // The button is pressed on the tab and held for the drag.
    mouse.MouseMove(previews.ClientToScreen(tab));
    gui::Settle();
    mouse.MouseDown();
    gui::Settle();
    const wxPoint drop = view.Grid()->GetScreenRect().GetTopLeft() + wxPoint(60, 40);
    for (int step = 1; step <= 5; ++step) {
        // Five steps from the tab to the drop point, so the drag is seen as a series of moves and
        // not a jump.
        mouse.MouseMove(previews.ClientToScreen(tab) + (drop - previews.ClientToScreen(tab)) * step / 5);
        gui::Settle();
    }
    mouse.MouseUp();
    // The floating frame appears once the release is handled; WaitFor gives it time to do so.
    ASSERT_TRUE(gui::WaitFor([&] { return previews.FloatingFrameOf(page) != nullptr; })) << "the tab did not come off";
    wxFrame* floating = previews.FloatingFrameOf(page);
    EXPECT_EQ(floating->GetTitle(), "Txt Preview");
    EXPECT_TRUE(floating->IsShown());
    // The page itself is moved into the frame, and the notebook has one tab fewer.
    EXPECT_EQ(page->GetParent(), floating);
    EXPECT_EQ(previews.GetPageCount(), 2u);
    // The floating preview still follows the selected property.
    testing::ScratchFolder scratch;
    // A PT_STRING8 row whose file holds the text; selecting it must update the floating preview.
    const std::filesystem::path value = scratch.Path() / "value.bin";
    std::ofstream(value, std::ios::binary) << "Floating text";
    view.Clear();
    view.AddRow({"Subject", "0x0037001E", "PT_STRING8", "Floating text", value}, true);
    view.SelectRow(0);
    gui::Settle();
    EXPECT_EQ(view.EightBitText(), "Floating text");
    gui::SaveScreenshot("property-preview-tab-floating");
    // Closed, it is a tab again where it was.
    floating->Close();
    // Closing the frame puts the page back at its old index with its title.
    ASSERT_TRUE(gui::WaitFor([&] { return previews.GetPageCount() == 3u; }));
    EXPECT_EQ(previews.GetPage(1), page);
    EXPECT_EQ(previews.GetPageText(1), "Txt Preview");
    EXPECT_EQ(previews.FloatingFrameOf(page), nullptr);
    // A press and release on a tab within the notebook only selects it.
    mouse.MouseMove(previews.ClientToScreen(tab));
    gui::Settle();
    // A click without movement only selects the tab; no page comes off.
    mouse.MouseClick();
    gui::Settle();
    EXPECT_EQ(previews.GetPageCount(), 3u);
    // Tab 0 goes back in front for the other tests.
    Frame().PreviewTabs()->Tabs()->SetSelection(0);
}

// The toolbar's commands, in the order shown (separators as 0).
std::vector<int> PartsToolbarCommands() {
    std::vector<int> commands;
    wxToolBar* bar = Frame().GetToolBar();
    // Tools are read by position, so the list follows the shown order.
    for (std::size_t i = 0; i < bar->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
        commands.push_back(tool->IsSeparator() ? 0 : tool->GetId());
    }
    return commands;
}

TEST(WindowParts, TheToolbarIsCustomisedFromItsContextMenuAndKeepsItsArrangement) {
    const std::vector<int> original = PartsToolbarCommands();
    // Six commands and two separators make eight entries, the count the layout is later rebuilt
    // with.
    ASSERT_EQ(original, (std::vector<int>{kCmdSelectFile, kCmdSave, 0, kCmdSaveSnapshot, kCmdLoadSnapshot, 0,
                                          kCmdFindMessage, kCmdSoftwareHelp}));
    bool customised = false;
    // The handler is set first; the dialog opens from the toolbar's context menu below.
    gui::WhenModal<wxRearrangeDialog>([&](wxRearrangeDialog& dialog) {
        customised = true;
        wxRearrangeList* list = dialog.GetList();
        ASSERT_EQ(list->GetCount(), 8u);
        EXPECT_EQ(list->GetString(6), "Find Message");
        gui::SaveScreenshot("toolbar-customize");
        // Find Message hidden, Software Help moved to the front.
        list->Check(6, false);
        // Index 6 is Find Message, as checked just above. Software Help at index 7 reaches the
        // front after seven moves up.
        list->SetSelection(7);
        for (int i = 0; i < 7; ++i) list->MoveCurrentUp();
        dialog.EndModal(wxID_OK);
    });
    // From the menu of a right click on a button of the toolbar.
    wxToolBar* bar = Frame().GetToolBar();
    Frame().Raise();
    gui::Settle();
    // The menu's one item, chosen by the keys once the menu is up.
    const int menus = gui::MenusOpened();
    // MenusOpened is read before the right click, so only a menu opened after it sets off the
    // keys.
    gui::WhenReady([menus] { return gui::MenusOpened() > menus; }, [] {
        gui::SaveScreenshot("toolbar-context-menu");
        wxUIActionSimulator keys;
        keys.Char(WXK_DOWN);
        keys.Char(WXK_RETURN);
    });
    wxUIActionSimulator mouse;
    // The first button, "Select File", starts the toolbar.
    mouse.MouseMove(bar->ClientToScreen(wxPoint(40, bar->GetClientSize().y / 2)));
    gui::Settle();
    mouse.MouseClick(wxMOUSE_BTN_RIGHT);
    // customised becomes true only once the dialog handler has run.
    ASSERT_TRUE(gui::WaitFor([&] { return customised; })) << "no customisation from the toolbar's menu";
    gui::Settle();
    EXPECT_EQ(PartsToolbarCommands(),
              (std::vector<int>{kCmdSoftwareHelp, kCmdSelectFile, kCmdSave, 0, kCmdSaveSnapshot, kCmdLoadSnapshot, 0}));
    // The saved order lists original positions: 7 (Software Help), then 0 to 5 with the separators
    // at 2 and 5. Position 6, Find Message, is left out because it is unchecked.
    EXPECT_EQ(Frame().Profile().GetString("Toolbar", "Buttons", ""), "7,0,1,2,3,4,5");
    gui::SaveScreenshot("toolbar-customised");
    // Back to the program's own order for the other tests.
    Frame().Profile().SetString("Toolbar", "Buttons", "");
    // An empty setting and a default layout of 8 entries bring back the program's own order.
    Frame().FillToolBar(DefaultToolbarLayout(8));
    EXPECT_EQ(PartsToolbarCommands(), original);
}

TEST(WindowParts, EveryToolbarButtonHiddenTheMenuStillOffersCustomize) {
    const std::vector<int> original = PartsToolbarCommands();
    // Runs one customisation: choose sets the checks, then the dialog is closed with OK.
    const auto customise = [&](const std::function<void(wxRearrangeList&)>& choose) {
        bool shown = false;
        gui::WhenModal<wxRearrangeDialog>([&](wxRearrangeDialog& dialog) {
            shown = true;
            choose(*dialog.GetList());
            dialog.EndModal(wxID_OK);
        });
        // From the View menu: the toolbar itself may have nothing left to click.
        wxMenuBar* menus = Frame().GetMenuBar();
        // The View menu is looked up by its title.
        wxMenu* view = menus->GetMenu(static_cast<std::size_t>(menus->FindMenu("View")));
        ASSERT_NE(view, nullptr);
        ASSERT_NE(view->FindItem(kCmdCustomizeToolbar), nullptr) << "the View menu has no Customize";
        // Sent straight to the frame as a menu event with the Customize command.
        wxCommandEvent command(wxEVT_MENU, kCmdCustomizeToolbar);
        Frame().ProcessWindowEvent(command);
        EXPECT_TRUE(shown);
    };
    customise([](wxRearrangeList& list) {
        // Every entry unchecked, so the toolbar keeps no tool, separators included.
        for (unsigned i = 0; i < list.GetCount(); ++i) list.Check(i, false);
    });
    gui::Settle();
    EXPECT_EQ(Frame().GetToolBar()->GetToolsCount(), 0u);
    gui::SaveScreenshot("toolbar-every-button-hidden");
    // And back.
    customise([](wxRearrangeList& list) {
        // Every entry checked again must give the original order back.
        for (unsigned i = 0; i < list.GetCount(); ++i) list.Check(i, true);
    });
    EXPECT_EQ(PartsToolbarCommands(), original);
    // The setting is reset and the default layout rebuilt for the other tests, as in the previous
    // test.
    Frame().Profile().SetString("Toolbar", "Buttons", "");
    Frame().FillToolBar(DefaultToolbarLayout(8));
}

}  // namespace
}  // namespace pst
