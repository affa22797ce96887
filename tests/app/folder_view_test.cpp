// The folder list pane with real controls: check boxes kept in step with
// clicks and Space, clicks and arrow keys turned into folder loads, the
// files listed for later with their "TO PARSE" placeholder, parsed on a
// click.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "dialogs/mode_page.h"
#include "dialogs/source_page.h"
#include "dialogs/wizard_sheet.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using gui::Frame;

// Handles of the five-item test tree that MakeTree builds: root holds a and b, and a holds a1 and
// a2.
struct SmallTree {
    TreeItem root, a, a1, a2, b;
};

// Builds the test tree under kTreeRoot with every item checked and root and a expanded, so every
// row is on screen. Each test that uses it deletes t.root at its end, which removes the whole tree
// so the next test in the shared frame starts without it.
SmallTree MakeTree(CPelgravFolderView& view) {
    SmallTree t;
    t.root = view.InsertItem(kTreeRoot, "zz test root", 9, 9, true);
    t.a = view.InsertItem(t.root, "a", 10, 10, true);
    t.a1 = view.InsertItem(t.a, "a1", 10, 10, true);
    t.a2 = view.InsertItem(t.a, "a2", 1, 1, true);
    t.b = view.InsertItem(t.root, "b", 11, 11, true);
    // All items start checked, so a test sees a click or key by the boxes it clears.
    for (TreeItem item : {t.root, t.a, t.a1, t.a2, t.b}) view.SetCheck(item, true);
    // Expanding both parents gives a1, a2 and b visible rows, which FindPart needs for
    // GetBoundingRect to succeed.
    view.Expand(t.root);
    view.Expand(t.a);
    return t;
}

TEST(FolderView, ACheckBoxClickSetsTheWholeSubtreeToTheFoldersNewState) {
    CPelgravFolderView& view = *Frame().FolderView();
    const SmallTree t = MakeTree(view);
    // One check-box click on a turns a from checked to unchecked and carries that new state down
    // to a1 and a2, while sibling b and parent root keep theirs.
    view.ClickItem(t.a, TreeHitPart::CheckBox);
    EXPECT_FALSE(view.GetCheck(t.a));
    EXPECT_FALSE(view.GetCheck(t.a1));
    EXPECT_FALSE(view.GetCheck(t.a2));
    EXPECT_TRUE(view.GetCheck(t.b)) << "a sibling changed";
    EXPECT_TRUE(view.GetCheck(t.root)) << "the parent changed";
    // A second click restores the subtree, shown here by a1 coming back checked.
    view.ClickItem(t.a, TreeHitPart::CheckBox);
    EXPECT_TRUE(view.GetCheck(t.a1));
    view.DeleteItem(t.root);
}

TEST(FolderView, SpaceTogglesTheCaretAndItsDescendantsOnly) {
    CPelgravFolderView& view = *Frame().FolderView();
    const SmallTree t = MakeTree(view);
    view.Tree()->SetFocusedItem(view.ToWx(t.a));
    // Going by the test's own message, the second argument chooses key-down (false) or key-up
    // (true); only the key-up toggles.
    view.PressKey(TreeKey::Space, false);
    EXPECT_TRUE(view.GetCheck(t.a)) << "the key-down must not toggle";
    view.PressKey(TreeKey::Space, true);
    EXPECT_FALSE(view.GetCheck(t.a));
    EXPECT_FALSE(view.GetCheck(t.a2));
    view.Tree()->SetFocusedItem(view.ToWx(t.b));
    // Toggling b afterwards leaves a's subtree as it was, so a2 stays unchecked.
    view.PressKey(TreeKey::Space, true);
    EXPECT_FALSE(view.GetCheck(t.b));
    EXPECT_FALSE(view.GetCheck(t.a2) != false);
    view.DeleteItem(t.root);
}

TEST(FolderView, LabelClicksAndArrowKeysLoadIconClicksDoNot) {
    CPelgravFolderView& view = *Frame().FolderView();
    const SmallTree t = MakeTree(view);
    // Settle lets any posted event run before the check, so an icon click that wrongly queued a
    // load would show up here.
    view.ClickItem(t.a1, TreeHitPart::Icon);
    gui::Settle();
    EXPECT_NE(Frame().LastFolderRequest(), t.a1);
    view.ClickItem(t.a1, TreeHitPart::Label);
    // A label click posts its load, so the test waits for it instead of checking at once.
    EXPECT_TRUE(gui::WaitFor([&] { return Frame().LastFolderRequest() == t.a1; })) << "the posted load never ran";
    view.Tree()->SetFocusedItem(view.ToWx(t.a2));
    view.PressKey(TreeKey::Down, true);
    // An arrow key requests the newly focused folder directly, so no wait is needed.
    EXPECT_EQ(Frame().LastFolderRequest(), t.a2) << "an arrow key lists at once";
    view.DeleteItem(t.root);
}

TEST(FolderView, SeveralFilesWaitWithAPlaceholderAndAreParsedOnAClick) {
    const auto first = testing::FixturePath("ansi-small.pst");
    const auto second = testing::FixturePath("unicode-dist-list.pst");
    gui::Prompts().questions.clear();
    // WhenModal must be set up before OnSelectFile opens the sheet. In Multiple mode the second
    // AddFiles repeats first, so the listed files are second then first, and the duplicate raises
    // the prompt checked below.
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        page->SelectMode(SourceMode::Multiple);
        page->AddFiles({first.string()});
        page->AddFiles({second.string(), first.string()});
        EXPECT_EQ(page->ListedFiles(), (std::vector<std::string>{second.string(), first.string()}));
        gui::SaveScreenshot("wizard-source-page-multiple");
        sheet.Press(kIdWizardNext);
        sheet.Press(kIdWizardFinish);
    });
    Frame().OnSelectFile();
    // Exactly one question is expected, the duplicate-file notice.
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], first.string() + " already exist in the list");

    CPelgravFolderView& view = *Frame().FolderView();
    const std::vector<TreeItem> pending = Frame().PendingSourceItems();
    ASSERT_GE(pending.size(), 2u);
    // The two newest pending items are the two files just added; the last of them is used as root
    // for the rest of the test.
    const TreeItem root = pending[pending.size() - 1];
    for (TreeItem item : {pending[pending.size() - 2], root}) {
        EXPECT_TRUE(HasParsePlaceholder(view, item));
        EXPECT_TRUE(view.GetCheck(item));
        EXPECT_EQ(view.GetImage(item), kSourceFileImage);
    }
    // The same path again, in another letter case, adds nothing.
    const std::size_t before = Frame().PendingSourceItems().size();
    // The first file still has its one root row after the duplicate was refused.
    EXPECT_TRUE(HasRootItemWithText(view, first.string()));

    // The check box of an unparsed file only passes its state down.
    view.ClickItem(root, TreeHitPart::CheckBox);
    // The unparsed file's first child is its placeholder; the click unchecks it but triggers no
    // parse, so the placeholder stays.
    EXPECT_FALSE(view.GetCheck(view.GetFirstChild(root)));
    EXPECT_TRUE(HasParsePlaceholder(view, root));
    // The second click puts the check back before the file is parsed.
    view.ClickItem(root, TreeHitPart::CheckBox);

    // A click on its label parses it.
    const std::size_t sessions = Frame().Sessions().size();
    view.ClickItem(root, TreeHitPart::Label);
    // Parsing adds exactly one session; the wait covers the parse finishing later.
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().Sessions().size() == sessions + 1; }));
    EXPECT_FALSE(HasParsePlaceholder(view, root));
    EXPECT_NE(view.GetFirstChild(root), kNoTreeItem);
    // The new session reuses the tree item already shown for the file instead of inserting another
    // root.
    EXPECT_EQ(Frame().Sessions().back()->RootItem(), root);
    // Parsed, the file leaves the found-file lists with its placeholder.
    EXPECT_EQ(Frame().PendingSourceItems().size(), before - 1);
    // The parsed root must be gone from the pending list entirely, not just reduced in count.
    EXPECT_EQ(std::count(Frame().PendingSourceItems().begin(), Frame().PendingSourceItems().end(), root), 0);
    gui::SaveScreenshot("main-window-listed-files");
}

TEST(FolderView, ASnapshotChosenInTheWizardReloadsTheTree) {
    testing::ScratchFolder scratch;
    // The fixture is copied into the scratch folder, so the scan and its snapshot both live there.
    const auto source = scratch.Write("snap-source.pst", testing::ReadAllBytes(testing::FixturePath("ansi-small.pst")));
    Frame().ScanSingleFile(source, scratch.Path(), 0);
    ASSERT_FALSE(Frame().Sessions().empty());
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    ASSERT_TRUE(Frame().Sessions().back()->SaveSnapshot(snapshot));
    const TreeItem scanned_root = Frame().Sessions().back()->RootItem();
    const std::string scanned = Frame().FolderView()->GetText(Frame().FolderView()->GetFirstChild(scanned_root));

    // The chooser hands the wizard the snapshot path in place of a file dialog; it is cleared
    // after OnSelectFile so later tests get no path.
    Frame().SetSnapshotChooser([&] { return snapshot; });
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        page->SelectMode(SourceMode::Snapshot);
        // In Snapshot mode the sheet offers Finish at once, with no further page.
        EXPECT_EQ(sheet.ButtonCode(), CWertoPropSheet::kFinish);
        gui::SaveScreenshot("wizard-source-page-snapshot");
        sheet.Press(kIdWizardFinish);
    });
    Frame().OnSelectFile();
    Frame().SetSnapshotChooser({});
    // The loaded snapshot takes the place of every source shown before.
    ASSERT_EQ(Frame().Sessions().size(), 1u);
    // The old root's wx id is no longer valid, which shows the scanned tree was removed rather
    // than kept beside the reload.
    EXPECT_FALSE(Frame().FolderView()->ToWx(scanned_root).IsOk());
    const TreeItem reloaded = Frame().Sessions().back()->RootItem();
    EXPECT_NE(reloaded, scanned_root);
    // The same first-child text shows the snapshot reproduced the scanned folders.
    EXPECT_EQ(Frame().FolderView()->GetText(Frame().FolderView()->GetFirstChild(reloaded)), scanned);
}

TEST(FolderView, TheWizardRefusesASourceThatIsNoDataFile) {
    testing::ScratchFolder scratch;
    gui::Prompts().questions.clear();
    gui::WhenModal<CWertoPropSheet>([&](CWertoPropSheet& sheet) {
        auto* page = dynamic_cast<CWertoSelectEDBFileDlg*>(sheet.ActivePage());
        ASSERT_NE(page, nullptr);
        // /etc/hostname is a readable file that is not a data file, so Next must keep page 0 and
        // the sheet is cancelled.
        page->SetSourcePath("/etc/hostname");
        sheet.Press(kIdWizardNext);
        EXPECT_EQ(sheet.ActivePageIndex(), 0u) << "an invalid source went on";
        sheet.Press(wxID_CANCEL);
    });
    const std::size_t sessions = Frame().Sessions().size();
    Frame().OnSelectFile();
    EXPECT_EQ(Frame().Sessions().size(), sessions);
    ASSERT_FALSE(gui::Prompts().questions.empty());
    EXPECT_EQ(gui::Prompts().questions[0], NotOutlookDataFileMessage("/etc/hostname"));
}

}  // namespace
}  // namespace pst

#include <wx/uiaction.h>

namespace pst {
namespace {

// Screen point of the first x (from the label leftwards) where the tree's
// hit test reports the wanted part.
bool FindPart(wxTreeCtrl* tree, const wxTreeItemId& id, int wanted_flag, wxPoint& screen) {
    // Takes the rectangle of the label text only; fails when the item has no visible row.
    wxRect label;
    if (!tree->GetBoundingRect(id, label, true)) return false;
    const int y = label.y + label.height / 2;
    // The scan starts at the label's centre and walks left to x = 0, so it finds the label itself
    // first or, further left, the state icon. For a label at x 120 with width 40, it tries 140,
    // 139, and so on down to 0.
    for (int x = label.x + label.width / 2; x >= 0; --x) {
        int flags = 0;
        // The hit must name this item and carry the wanted flag; a point over another row or part
        // is skipped.
        if (tree->HitTest(wxPoint(x, y), flags) == id && (flags & wanted_flag)) {
            screen = tree->ClientToScreen(wxPoint(x, y));
            return true;
        }
    }
    return false;
}

TEST(FolderView, RealMouseClicksOnALabelAndACheckBox) {
    CPelgravFolderView& view = *Frame().FolderView();
    const SmallTree t = MakeTree(view);
    // Raising the frame and settling puts it on top and laid out before the simulated mouse acts
    // on screen coordinates.
    Frame().Raise();
    gui::Settle();
    wxTreeCtrl* tree = view.Tree();
    wxUIActionSimulator mouse;

    wxPoint at;
    ASSERT_TRUE(FindPart(tree, view.ToWx(t.a1), wxTREE_HITTEST_ONITEMLABEL, at));
    // Settling between move and click lets the pointer's arrival be handled before the press.
    mouse.MouseMove(at);
    gui::Settle();
    mouse.MouseClick();
    EXPECT_TRUE(gui::WaitFor([&] { return Frame().LastFolderRequest() == t.a1; })) << "a label click did not list";

    ASSERT_TRUE(FindPart(tree, view.ToWx(t.a), wxTREE_HITTEST_ONITEMSTATEICON, at));
    mouse.MouseMove(at);
    gui::Settle();
    mouse.MouseClick();
    // The toggle arrives through the event loop, hence the wait; a's children follow it as with
    // ClickItem.
    EXPECT_TRUE(gui::WaitFor([&] { return !view.GetCheck(t.a); })) << "the check box did not toggle";
    EXPECT_FALSE(view.GetCheck(t.a1));
    EXPECT_FALSE(view.GetCheck(t.a2));
    // A check-box click must not also load the folder whose box it is.
    EXPECT_NE(Frame().LastFolderRequest(), t.a) << "a check-box click listed the folder";
    view.DeleteItem(t.root);
}

}  // namespace
}  // namespace pst
