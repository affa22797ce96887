#include "dialogs/logic/folder_tree_copy.h"

#include <utility>

#include "app/logic/folder_tree_rules.h"

namespace pst {

std::vector<CopiedFolder> CopyFolderTree(const FolderTreeModel& tree, const std::function<bool(TreeItem)>& is_bold) {
    std::vector<CopiedFolder> copies;
    const TreeItem first_root = tree.GetFirstChild(kTreeRoot);
    if (first_root == kNoTreeItem || tree.GetText(first_root).empty()) return copies;

    // An explicit stack instead of recursion: a deep tree cannot overflow it.
    // Each entry is the next item to visit at one level and its parent's copy.
    std::vector<std::pair<TreeItem, std::size_t>> stack{{first_root, kNoCopiedParent}};
    while (!stack.empty()) {
        auto& [item, parent] = stack.back();
        if (item == kNoTreeItem) {
            stack.pop_back();
            continue;
        }
        const TreeItem current = item;
        const std::size_t current_parent = parent;
        item = tree.GetNextSibling(current);
        if (current_parent == kNoCopiedParent && HasParsePlaceholder(tree, current)) continue;

        copies.push_back({current, current_parent, tree.GetText(current), tree.GetImage(current),
                          is_bold ? is_bold(current) : false});
        stack.emplace_back(tree.GetFirstChild(current), copies.size() - 1);
    }
    return copies;
}

}  // namespace pst
