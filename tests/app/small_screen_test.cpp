// The window on an ordinary screen (1280x720, the small-screen run gives
// the tests one): the item list's columns fill the list and its last column
// stays in sight, the task pane scrolls instead of being cut, a source's
// root shows its file's name with the whole path as tooltip, and a newly
// scanned file is selected and in sight; a message whose own properties
// were damaged, listed from its folder's table, previews with its subject
// and says it was read in part.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <wx/display.h>

#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "ui/command_ids.h"
#include "ui/link_button.h"
#include "app/task_pane.h"
#include "export/listing/item_rows.h"
#include "ui/mail_preview_view.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// The frame over the whole screen, or 1280x720 on a larger one.
void SmallWindow() {
    const wxRect screen = wxDisplay(0u).GetClientArea();
    Frame().SetSize(wxRect(0, 0, std::min(1280, screen.width), std::min(720, screen.height)));
    Frame().Show();
    gui::Settle();
}

TEST(SmallScreen, TheListsColumnsFillItAndTheLastStaysInSight) {
    SmallWindow();
    TreeItem inbox = kNoTreeItem;
    ASSERT_NO_FATAL_FAILURE(gui::ScanAndFindFolder(testing::FixturePath("unicode-exchange.ost"), "Inbox", inbox));
    Frame().RequestFolderItems(inbox);
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == inbox && !Frame().Busy().AnyJobRunning(); }));
    gui::Settle();

    ItemGrid& grid = *Frame().ListView()->Grid();
    const int columns = grid.GetColumnCount();
    int right = 0;
    for (int i = 0; i < columns; ++i) right += grid.GetColumnWidth(i);
    const int width = grid.GetClientSize().x;
    // The last column ("Lost/Deleted") ends inside the list, and the columns
    // leave no empty band (a scroll bar's width at most).
    EXPECT_LE(right, width) << "the last column ends off the list";
    EXPECT_GE(right, width - 24) << "an empty band right of the columns";
    // The status column holds its word whole.
    EXPECT_GE(grid.GetColumnWidth(columns - 1), grid.GetTextExtent("Lost/Deleted").x);
    // The list itself is within the window.
    EXPECT_LE(grid.GetScreenRect().GetRight(), Frame().GetScreenRect().GetRight());
    gui::SaveScreenshot("small-screen-list-1280x720");
}

TEST(SmallScreen, TheTaskPaneScrollsToItsLastTask) {
    SmallWindow();
    CSavingTasksPane& pane = *Frame().TaskPane();
    const wxRect frame = Frame().GetClientRect();
    const wxRect shown(Frame().ClientToScreen(frame.GetTopLeft()), frame.GetSize());
    // The pane ends inside the window...
    EXPECT_LE(pane.GetScreenRect().GetBottom(), shown.GetBottom() + 1) << "the task pane is cut at the window's edge";
    // ...and what does not fit scrolls into sight.
    wxWindow* last = wxWindow::FindWindowById(kCmdReportInteraction, &pane);
    ASSERT_NE(last, nullptr);
    if (pane.GetVirtualSize().y > pane.GetClientSize().y) {
        pane.Scroll(0, pane.GetVirtualSize().y);
        gui::Settle();
    }
    const wxRect link = last->GetScreenRect();
    EXPECT_TRUE(pane.GetScreenRect().Contains(link)) << "the last task cannot be reached";
    gui::SaveScreenshot("small-screen-task-pane-1280x720");
}

TEST(SmallScreen, SourcesShowTheirFileNameAndANewScanIsSelected) {
    SmallWindow();
    // Two copies of one name in different folders.
    testing::ScratchFolder first, second;
    const std::filesystem::path a = first.Path() / "mailbox.pst";
    const std::filesystem::path b = second.Path() / "mailbox.pst";
    std::filesystem::copy_file(testing::FixturePath("ansi-small.pst"), a);
    std::filesystem::copy_file(testing::FixturePath("ansi-small.pst"), b);
    CPelgravFolderView& tree = *Frame().FolderView();
    TreeItem roots[2] = {kNoTreeItem, kNoTreeItem};
    int i = 0;
    for (const std::filesystem::path& file : {a, b}) {
        Frame().ScanSingleFile(file, std::filesystem::temp_directory_path(), 0);
        ASSERT_FALSE(Frame().Sessions().empty());
        const TreeItem root = Frame().Sessions().back()->RootItem();
        roots[i++] = root;
        EXPECT_EQ(tree.LabelOf(root), "mailbox.pst");
        EXPECT_EQ(tree.GetText(root), file.string()) << "the root's text is the whole path";
        EXPECT_EQ(tree.ToolTipOf(root), file.string());
        // Selected and in sight.
        const wxTreeItemId id = tree.ToWx(root);
        EXPECT_EQ(tree.Tree()->GetSelection(), id);
        EXPECT_TRUE(tree.Tree()->IsVisible(id));
    }
    EXPECT_NE(tree.ToolTipOf(roots[0]), tree.ToolTipOf(roots[1]));
    // The tooltip event of the tree gives the path.
    wxTreeEvent tip(wxEVT_TREE_ITEM_GETTOOLTIP, tree.Tree(), tree.ToWx(roots[1]));
    tree.Tree()->GetEventHandler()->ProcessEvent(tip);
    EXPECT_EQ(tip.GetToolTip().utf8_string(), b.string());
    gui::SaveScreenshot("small-screen-sources-1280x720");
}

TEST(SmallScreen, AMessageListedFromItsFolderRowPreviewsReadInPart) {
    SmallWindow();
    // The small sample file with its calendar message's heap header zeroed
    // (the listing fuzz corpus's input after its two leading bytes).
    const std::vector<std::uint8_t> input =
        testing::ReadAllBytes(PSTR_TEST_TOOLS_DIR "/../fuzz/corpus/listing/ansi-small-message-header-zeroed");
    ASSERT_GT(input.size(), 2u);
    testing::ScratchFolder scratch;
    const std::filesystem::path damaged =
        scratch.Write("header-zeroed.pst", std::vector<std::uint8_t>(input.begin() + 2, input.end()));
    TreeItem calendar = kNoTreeItem;
    ASSERT_NO_FATAL_FAILURE(gui::ScanAndFindFolder(damaged, "Calendar", calendar));
    Frame().RequestFolderItems(calendar);
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == calendar && !Frame().Busy().AnyJobRunning(); }));
    ItemGrid& grid = *Frame().ListView()->Grid();
    const ItemRowStore& store = grid.Store();
    ASSERT_EQ(store.ShownCount(), 1u);
    const ItemRowView row = store.Row(store.RowIndexAt(0));
    EXPECT_EQ(row.Text(item_list_column::kLostDeleted), "Existing (damaged)");
    EXPECT_EQ(row.Text(item_list_column::kSubject), "Updated: Olympus training for new hires");
    // The status column shows the whole status, not a cut one.
    gui::Settle();
    const auto& shown = ItemGrid::ShownColumns();
    const int status_column = static_cast<int>(
        std::find(shown.begin(), shown.end(), item_list_column::kLostDeleted) - shown.begin());
    EXPECT_GE(grid.GetColumnWidth(status_column), grid.GetTextExtent("Existing (damaged)").x + 8);
    grid.SelectPosition(0);
    ASSERT_TRUE(gui::WaitFor([&] { return !Frame().PreviewView()->ReadInPartNote().empty(); }));
    EXPECT_EQ(Frame().PreviewView()->ReadInPartNote(),
              "Read in part: the item's data is damaged; its header comes from its folder's table");
    // The whole reason is drawn, wrapped to the header's width on lines of
    // its own; it is also the header's tooltip, and it goes with the item.
    EXPECT_EQ(Frame().PreviewView()->GetToolTipText().ToStdString(), Frame().PreviewView()->ReadInPartNote());
    const CPelgravMailPreviewView& preview = *Frame().PreviewView();
    wxString drawn;
    const wxFont bold = preview.GetFont().Bold();
    for (const wxString& line : preview.ReadInPartLines()) {
        drawn += (drawn.empty() ? "" : " ") + line;
        int width = 0, height = 0;
        preview.GetTextExtent(line, &width, &height, nullptr, nullptr, &bold);
        EXPECT_LE(width, preview.GetClientSize().x - 42) << line;
    }
    EXPECT_EQ(drawn, preview.ReadInPartNote());
    gui::SaveScreenshot("small-screen-item-read-in-part-1280x720");
}

}  // namespace
}  // namespace pst
