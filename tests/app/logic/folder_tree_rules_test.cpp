/*
 * Checks the folder-tree rules against fake trees: SetSubtreeCheck, the pending-source helpers,
 * and the DecideTreeClick and DecideTreeKey tables that turn a click or key into actions. The
 * rules reach the tree only through the FolderTreeModel interface. OrderTree wraps a
 * RecordingFolderTree and logs each SetCheck, which shows the order in which check boxes change.
 */
#include "app/logic/folder_tree_rules.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"

namespace pst {
namespace {

using testing::RecordingFolderTree;

// Records the order in which check boxes are set.
class OrderTree : public FolderTreeModel {
public:
    TreeItem InsertItem(TreeItem p, std::string_view t, int i, int s, bool sorted) override {
        return inner.InsertItem(p, t, i, s, sorted);
    }
    void DeleteItem(TreeItem item) override { inner.DeleteItem(item); }
    void DeleteChildren(TreeItem item) override { inner.DeleteChildren(item); }
    std::string GetText(TreeItem item) const override { return inner.GetText(item); }
    int GetImage(TreeItem item) const override { return inner.GetImage(item); }
    void SetBold(TreeItem item, bool bold) override { inner.SetBold(item, bold); }
    bool GetCheck(TreeItem item) const override { return inner.GetCheck(item); }
    // The item's text is logged before the call is passed on, so the log holds each box set in
    // call order.
    void SetCheck(TreeItem item, bool checked) override {
        order.push_back(inner.GetText(item));
        inner.SetCheck(item, checked);
    }
    void Expand(TreeItem item) override { inner.Expand(item); }
    TreeItem GetFirstChild(TreeItem item) const override { return inner.GetFirstChild(item); }
    TreeItem GetNextSibling(TreeItem item) const override { return inner.GetNextSibling(item); }
    TreeItem GetParent(TreeItem item) const override { return inner.GetParent(item); }

    // inner holds the tree itself. order collects item texts from SetCheck calls, so tests clear
    // it once the tree is built.
    RecordingFolderTree inner;
    std::vector<std::string> order;
};

TEST(SetSubtreeCheck, SetsEveryDescendantChildrenFirstAndLeavesTheItem) {
    OrderTree tree;
    const TreeItem root = tree.InsertItem(kTreeRoot, "root", 9, 9, false);
    const TreeItem a = tree.InsertItem(root, "a", 10, 10, false);
    tree.InsertItem(a, "a1", 10, 10, false);
    const TreeItem a2 = tree.InsertItem(a, "a2", 10, 10, false);
    tree.InsertItem(a2, "a2x", 10, 10, false);
    tree.InsertItem(root, "b", 10, 10, false);
    // The log is cleared so that only the calls made by SetSubtreeCheck are counted.
    tree.order.clear();

    SetSubtreeCheck(tree, root, true);
    // The order is post-order: a1, then a2x before its parent a2, then a, then b. The root's own
    // box is left alone.
    EXPECT_EQ(tree.order, (std::vector<std::string>{"a1", "a2x", "a2", "a", "b"}));
    EXPECT_FALSE(tree.GetCheck(root));
    EXPECT_TRUE(tree.GetCheck(a2));

    tree.order.clear();
    // Starting at a2, only its child a2x changes, and a2 keeps the check from the previous call.
    SetSubtreeCheck(tree, a2, false);
    EXPECT_EQ(tree.order, (std::vector<std::string>{"a2x"})) << "a leaf's own box is the tree's business";
    EXPECT_TRUE(tree.GetCheck(a2));
}

TEST(SetSubtreeCheck, ADeepChainDoesNotExhaustTheStack) {
    RecordingFolderTree tree;
    TreeItem item = tree.InsertItem(kTreeRoot, "root", 9, 9, false);
    const TreeItem root = item;
    // The chain is 100000 levels deep, so the test passes only if SetSubtreeCheck reaches the
    // deepest item without running out of stack.
    for (int i = 0; i < 100000; ++i) item = tree.InsertItem(item, "f", 10, 10, false);
    SetSubtreeCheck(tree, root, true);
    EXPECT_TRUE(tree.GetCheck(item));
}

TEST(PendingSource, ARootWithThePlaceholderAndACaseBlindLookup) {
    RecordingFolderTree tree;
    // A pending source is added as a checked root with the source-file image and a placeholder
    // child that marks it as not yet parsed.
    const TreeItem root = InsertPendingSource(tree, "/data/Mail.PST");
    EXPECT_TRUE(HasParsePlaceholder(tree, root));
    EXPECT_TRUE(tree.GetCheck(root));
    EXPECT_EQ(tree.GetImage(root), kSourceFileImage);
    // The lookup compares whole root texts ignoring case, so a name with an added suffix does not
    // match.
    EXPECT_TRUE(HasRootItemWithText(tree, "/DATA/mail.pst"));
    EXPECT_FALSE(HasRootItemWithText(tree, "/data/mail.pst.bak"));
    // The placeholder child itself carries no placeholder.
    EXPECT_FALSE(HasParsePlaceholder(tree, tree.GetFirstChild(root)));
}

TEST(DecideTreeClick, TheClickTable) {
    struct Case {
        const char* name;
        bool ready, hit;
        TreeHitPart part;
        bool placeholder, checked;
        bool wait, parse, load, propagate, state;
    };
    using P = TreeHitPart;
    // The fields after the name are: ready, hit, part, placeholder and checked, then the expected
    // wait, parse, load, propagate and state. When busy, a hit only shows the wait message. A
    // label loads its folder, while the icon and the button do nothing. A check box sets the
    // subtree to the opposite of the box's current state. An unparsed file is parsed from its
    // label or icon.
    const Case cases[] = {
        {"busy, on an item", false, true, P::Label, false, false, true, false, false, false, false},
        {"busy, off items", false, false, P::None, false, false, false, false, false, false, false},
        {"label loads", true, true, P::Label, false, false, false, false, true, false, false},
        {"icon does not load", true, true, P::Icon, false, false, false, false, false, false, false},
        {"button does not load", true, true, P::Button, false, false, false, false, false, false, false},
        {"check box of a checked folder", true, true, P::CheckBox, false, true, false, false, false, true, false},
        {"check box of an unchecked folder", true, true, P::CheckBox, false, false, false, false, false, true, true},
        {"unparsed file, label", true, true, P::Label, true, true, false, true, false, false, false},
        {"unparsed file, icon", true, true, P::Icon, true, true, false, true, false, false, false},
        {"unparsed file, check box", true, true, P::CheckBox, true, true, false, false, false, true, false},
        {"no item", true, false, P::None, false, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const TreeClickAction a = DecideTreeClick(c.ready, c.hit, c.part, c.placeholder, c.checked);
        EXPECT_EQ(a.show_wait_message, c.wait) << c.name;
        EXPECT_EQ(a.parse_found_file, c.parse) << c.name;
        EXPECT_EQ(a.load_folder, c.load) << c.name;
        EXPECT_EQ(a.set_subtree_check, c.propagate) << c.name;
        // The subtree state is compared only when propagation is expected, because otherwise its
        // value carries no meaning.
        if (c.propagate) { EXPECT_EQ(a.subtree_check, c.state) << c.name; }
    }
}

TEST(DecideTreeKey, KeysRespectTheReadyFlagLikeClicks) {
    struct Case {
        const char* name;
        bool ready;
        TreeKey key;
        bool up, placeholder;
        bool swallow, wait, toggle, parse, load;
    };
    using K = TreeKey;
    // The fields are: ready, key, key-up and placeholder, then the expected swallow, wait, toggle,
    // parse and load. Space is swallowed on key-down and toggles on key-up. An arrow's key-down
    // passes so the caret moves, and its key-up lists the folder or parses an unparsed file. When
    // busy, key-ups show the wait message instead, and other keys always pass.
    const Case cases[] = {
        {"space down is swallowed", true, K::Space, false, false, true, false, false, false, false},
        {"space up toggles", true, K::Space, true, false, true, false, true, false, false},
        {"space up while busy", false, K::Space, true, false, true, true, false, false, false},
        {"arrow down moves the caret", true, K::Down, false, false, false, false, false, false, false},
        {"arrow up key-up lists", true, K::Up, true, false, true, false, false, false, true},
        {"arrow onto an unparsed file", true, K::Down, true, true, true, false, false, true, false},
        {"arrow while busy lists nothing", false, K::Down, true, false, true, true, false, false, false},
        {"arrow onto an unparsed file while busy", false, K::Up, true, true, true, true, false, false, false},
        {"other keys pass", false, K::Other, true, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const TreeKeyAction a = DecideTreeKey(c.ready, c.key, c.up, true, c.placeholder);
        EXPECT_EQ(a.swallow, c.swallow) << c.name;
        EXPECT_EQ(a.show_wait_message, c.wait) << c.name;
        EXPECT_EQ(a.toggle_check, c.toggle) << c.name;
        EXPECT_EQ(a.parse_found_file, c.parse) << c.name;
        EXPECT_EQ(a.load_folder, c.load) << c.name;
    }
}

}  // namespace
}  // namespace pst
