// The item list and the folder list agree: the list shows the items of the
// folder the tree shows selected, or nothing is selected over an empty list.
#include <gtest/gtest.h>

#include "app/folder_view.h"
#include "ui/command_ids.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/folder_tree_rules.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

TEST(ListAndTree, AnotherSourceScannedLaterLeavesNoFolderSelectedOverAnEmptyList) {
    TreeItem folder = kNoTreeItem;
    gui::ScanAndFindFolder(testing::FixturePath("unicode-enron.pst"), "Systems", folder);
    CPelgravFolderView& tree = *Frame().FolderView();
    tree.Tree()->SelectItem(tree.ToWx(folder));
    tree.ClickItem(folder, TreeHitPart::Label);
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == folder && Frame().ListView()->Grid()->GetItemCount() > 0; }));

    // A source listed for later and scanned now, as the find dialog and the
    // reports scan the files the user chooses.
    const std::size_t sessions = Frame().Sessions().size();
    const TreeItem pending = InsertPendingSource(tree, testing::FixturePath("ansi-small.pst").string());
    tree.DeleteItem(tree.GetFirstChild(pending));
    wxCommandEvent parse(UM_PARSE_FOUND_FILE);
    parse.SetExtraLong(static_cast<long>(pending));
    Frame().ProcessWindowEvent(parse);
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().Sessions().size() > sessions && !Frame().Busy().AnyJobRunning(); }));
    gui::Settle();

    const wxTreeItemId selected = tree.Tree()->GetSelection();
    const long rows = Frame().ListView()->Grid()->GetItemCount();
    if (rows == 0) {
        EXPECT_FALSE(selected.IsOk() && tree.FromWx(selected) == folder)
            << "the tree still shows " << tree.GetText(folder) << " selected over an empty list";
    } else {
        ASSERT_TRUE(selected.IsOk());
        EXPECT_EQ(tree.FromWx(selected), Frame().ListedFolder());
    }
    gui::SaveScreenshot("list-and-tree-after-another-scan");
}

}  // namespace
}  // namespace pst
