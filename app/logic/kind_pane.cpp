#include "app/logic/kind_pane.h"

#include <utility>

namespace pst {

std::string KindFolderPath(const FolderTreeModel& tree, TreeItem item) {
    std::vector<std::string> levels;
    // Folder trees are shallow; the bound only guards a tree that loops.
    for (int depth = 0; item != kNoTreeItem && item != kTreeRoot && depth < 4096; ++depth) {
        const TreeItem parent = tree.GetParent(item);
        if (parent == kNoTreeItem || parent == kTreeRoot) break;  // the source's root is left out
        levels.push_back(tree.GetText(item));
        item = parent;
    }
    std::string path;
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        path += *level;
        path += '\\';
    }
    return path;
}

std::vector<KindFolder> ListKindFolders(const FolderTreeModel& tree, int image,
                                        const std::function<bool(TreeItem)>& is_bold) {
    std::vector<KindFolder> walk;
    for (TreeItem root = tree.GetFirstChild(kTreeRoot); root != kNoTreeItem; root = tree.GetNextSibling(root)) {
        // Depth first in sibling order, with an explicit stack of the next
        // sibling to visit at each level.
        std::vector<TreeItem> stack;
        if (TreeItem first = tree.GetFirstChild(root); first != kNoTreeItem) stack.push_back(first);
        while (!stack.empty()) {
            const TreeItem item = stack.back();
            stack.pop_back();
            if (tree.GetImage(item) == image) {
                walk.push_back({KindFolderPath(tree, item), item, is_bold ? is_bold(item) : false});
            }
            if (TreeItem next = tree.GetNextSibling(item); next != kNoTreeItem) stack.push_back(next);
            if (TreeItem child = tree.GetFirstChild(item); child != kNoTreeItem) stack.push_back(child);
        }
    }
    // Each entry went in at the top of the list.
    return {std::make_move_iterator(walk.rbegin()), std::make_move_iterator(walk.rend())};
}

}  // namespace pst
