// The Outlook Express folder picker over a real store folder.
#include <gtest/gtest.h>

#include <wx/treectrl.h>

#include "dialogs/select_oe_folder_dialog.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "writer/dbx_store.h"

namespace pst {
namespace {

// The tree's items as "path=id" lines, depth first.
void Collect(wxTreeCtrl& tree, wxTreeItemId item, const std::string& prefix, std::vector<std::string>& out) {
    // Each child's line is its parent's path plus its own text, and the recursion passes that path
    // with "/" so every folder is listed right before its children. The item passed in is not
    // listed itself, so the tree's root never appears.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie)) {
        const std::string path = prefix + tree.GetItemText(child).utf8_string();
        out.push_back(path);
        Collect(tree, child, path + "/", out);
    }
}

// Depth first, the item itself is checked before its children, and the first exact text match is
// returned. When nothing matches, the default wxTreeItemId is returned, which is not IsOk.
wxTreeItemId FindItem(wxTreeCtrl& tree, wxTreeItemId item, const wxString& text) {
    if (tree.GetItemText(item) == text) return item;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree.GetFirstChild(item, cookie); child.IsOk(); child = tree.GetNextChild(item, cookie))
        if (auto found = FindItem(tree, child, text); found.IsOk()) return found;
    return {};
}

TEST(SelectOeFolderDialog, ShowsTheStoresFoldersAndReturnsThePickedFoldersOwnId) {
    testing::ScratchFolder scratch;
    OeFolderId sub = 0;
    {
        // The store lives only in this block, so it is gone before the dialog reads the same
        // folder. Flush must succeed for the folders to be there to read.
        DbxStore store(scratch.Path());
        ASSERT_TRUE(store.Initialize());
        const auto inbox = store.CreateFolder(kOeRootFolder, "Inbox");
        // The id kept here is the one the dialog must hand back for this folder; the name holds
        // UTF-8 bytes.
        sub = *store.CreateFolder(*inbox, "Recovered \xC3\xA9t\xC3\xA9");
        // A sibling whose name differs from its parent's only in case; the expected list keeps it
        // as a folder of its own.
        store.CreateFolder(*inbox, "inbox");
        store.CreateFolder(kOeRootFolder, "Sent Items");
        ASSERT_TRUE(store.Flush());
    }
    // The check must be registered before ShowModal below, since it runs only once this dialog is
    // modal.
    gui::WhenModal<CSelectOEFolderDlg>([&](CSelectOEFolderDlg& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Select Outlook Express Folder");
        EXPECT_TRUE(dialog.ErrorText().empty()) << dialog.ErrorText();
        wxTreeCtrl& tree = *dialog.Tree();
        std::vector<std::string> items;
        Collect(tree, tree.GetRootItem(), "", items);
        EXPECT_EQ(items, (std::vector<std::string>{"Inbox", "Inbox/Recovered \xC3\xA9t\xC3\xA9", "Inbox/inbox",
                                                   "Sent Items"}));
        // The tree holds wxString text, so the UTF-8 name is converted before it is compared.
        const wxTreeItemId item = FindItem(tree, tree.GetRootItem(), wxString::FromUTF8("Recovered \xC3\xA9t\xC3\xA9"));
        ASSERT_TRUE(item.IsOk());
        tree.SelectItem(item);
        gui::SaveScreenshot("select-oe-folder-dialog");
        dialog.Press(wxID_OK);
    });
    CSelectOEFolderDlg dialog(&gui::Frame(), scratch.Path(), gui::Prompts());
    ASSERT_EQ(dialog.ShowModal(), wxID_OK);
    EXPECT_EQ(dialog.ChosenFolderId(), static_cast<int>(sub));
    EXPECT_EQ(dialog.ChosenFolderName(), "Recovered \xC3\xA9t\xC3\xA9");
}

TEST(SelectOeFolderDialog, WithoutAStoreTheTreeIsEmptyAndOkAsksForAFolder) {
    testing::ScratchFolder scratch;
    // Cleared so the one question expected at the end can only have come from this test.
    gui::Prompts().questions.clear();
    gui::WhenModal<CSelectOEFolderDlg>([&](CSelectOEFolderDlg& dialog) {
        EXPECT_EQ(dialog.Tree()->GetCount(), 0u);
        EXPECT_NE(dialog.ErrorText().find("Fail to create oe instance"), std::string::npos);
        gui::SaveScreenshot("select-oe-folder-dialog-no-store");
        dialog.Press(wxID_OK);
        // OK with no folder chosen leaves the dialog open and records the prompt checked at the
        // end; only Cancel closes it.
        EXPECT_TRUE(dialog.IsModal()) << "OK closed the dialog without a folder";
        dialog.Press(wxID_CANCEL);
    });
    CSelectOEFolderDlg dialog(&gui::Frame(), scratch.Path() / "no store here", gui::Prompts());
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
    EXPECT_TRUE(dialog.ChosenFolderName().empty());
    EXPECT_EQ(gui::Prompts().questions, std::vector<std::string>{"Please select folder"});
}

}  // namespace
}  // namespace pst
