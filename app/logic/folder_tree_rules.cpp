/*
 * These are the folder tree's window-free helpers. They walk a subtree to set its check boxes,
 * insert and detect the placeholder child of an unscanned source file, and turn a click or key
 * into action flags that the window carries out. The decision functions take only booleans, so the
 * caller reads the tree state and the busy flag first and then applies the returned flags itself.
 */
#include "app/logic/folder_tree_rules.h"
#include "platform/ascii_text.h"

#include <cctype>
#include <string>
#include <vector>

namespace pst {
namespace {

}  // namespace

void SetSubtreeCheck(FolderTreeModel& tree, TreeItem item, bool checked) {
    // An explicit stack of (child, its subtree done) keeps deep trees off the
    // call stack while keeping the order: a child's subtree, then the child.
    struct Step {
        TreeItem item;
        bool children_done;
    };
    std::vector<Step> stack;
    auto push_children = [&](TreeItem parent) {
        std::vector<TreeItem> children;
        for (TreeItem c = tree.GetFirstChild(parent); c != kNoTreeItem; c = tree.GetNextSibling(c)) {
            children.push_back(c);
        }
        // Children are pushed in reverse so the first child is popped first, which keeps siblings
        // in tree order.
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
    };
    push_children(item);
    while (!stack.empty()) {
        // top refers into the vector, and push_children may reallocate it. Its flag is therefore
        // set before the push, and top is not used again after it.
        Step& top = stack.back();
        if (!top.children_done) {
            top.children_done = true;
            push_children(top.item);
            continue;
        }
        const TreeItem done = top.item;
        stack.pop_back();
        // A child is set only after all of its descendants have been popped and set. item itself
        // is never pushed, so it keeps its own check.
        tree.SetCheck(done, checked);
    }
}

bool HasParsePlaceholder(const FolderTreeModel& tree, TreeItem item) {
    const TreeItem child = tree.GetFirstChild(item);
    // Only the first child is examined; a placeholder text on a later child does not count.
    return child != kNoTreeItem && tree.GetText(child) == kToParsePlaceholder;
}

TreeItem InsertPendingSource(FolderTreeModel& tree, std::string_view path) {
    const TreeItem root = tree.InsertItem(kTreeRoot, path, kSourceFileImage, kSourceFileImage, true);
    tree.SetCheck(root, true);
    const TreeItem placeholder =
        tree.InsertItem(root, kToParsePlaceholder, kSourceFileImage, kSourceFileImage, true);
    tree.SetCheck(placeholder, true);
    return root;
}

bool HasRootItemWithText(const FolderTreeModel& tree, std::string_view path) {
    for (TreeItem item = tree.GetFirstChild(kTreeRoot); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        // A path that differs only in letter case counts as already present. Only top-level items
        // are compared, not their descendants.
        if (AsciiEqualNoCase(tree.GetText(item), path)) return true;
    }
    return false;
}

TreeClickAction DecideTreeClick(bool ready, bool item_hit, TreeHitPart part, bool has_placeholder,
                                bool current_check) {
    TreeClickAction action;
    // While a scan runs nothing starts. A click on empty space does nothing, and a click on an
    // item shows the wait message.
    if (!ready) {
        action.show_wait_message = item_hit;
        return action;
    }
    if (!item_hit) return action;
    const bool on_check_box = part == TreeHitPart::CheckBox;
    // For an unscanned source, any hit other than the check box, including the icon, button or
    // indent, parses the file instead of listing a folder.
    if (has_placeholder) {
        if (on_check_box) {
            action.set_subtree_check = true;
            // current_check is the state before the tree toggles it. For example, clicking an
            // unchecked box gives the descendants true.
            action.subtree_check = !current_check;
        } else {
            action.parse_found_file = true;
        }
        return action;
    }
    // Only a label hit lists the folder. A check-box hit sets the subtree, and icon, button or
    // indent hits do nothing.
    action.load_folder = part == TreeHitPart::Label;
    if (on_check_box) {
        action.set_subtree_check = true;
        action.subtree_check = !current_check;
    }
    return action;
}

TreeKeyAction DecideTreeKey(bool ready, TreeKey key, bool key_up, bool caret_item, bool has_placeholder) {
    TreeKeyAction action;
    if (key == TreeKey::Other) return action;
    if (key == TreeKey::Space) {
        // The tree never toggles a box itself; the key-up does it for the
        // item and its subtree.
        action.swallow = true;
        // Space is swallowed on both key-down and key-up, but only a key-up with a caret item goes
        // on to act.
        if (!key_up || !caret_item) return action;
        if (!ready) {
            action.show_wait_message = true;
            return action;
        }
        action.toggle_check = true;
        return action;
    }
    // Up and down: the key-down moves the caret as usual; the key-up acts.
    if (!key_up) return action;
    // Here only the key-up is swallowed, so the tree still moves its caret on key-down. As with
    // clicks, an unscanned source is parsed rather than listed.
    action.swallow = true;
    if (!caret_item) return action;
    if (!ready) {
        action.show_wait_message = true;
        return action;
    }
    if (has_placeholder) {
        action.parse_found_file = true;
    } else {
        action.load_folder = true;
    }
    return action;
}

}  // namespace pst
