// The find dialog's own copy of the main folder tree: every folder of every
// scanned source, in the main tree's order, with its text, images and bold
// state. Sources listed but not scanned yet (a root whose first child is the
// "TO PARSE" placeholder) are left out: there is nothing in them to search.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder_tree_model.h"

namespace pst {

inline constexpr std::size_t kNoCopiedParent = static_cast<std::size_t>(-1);

struct CopiedFolder {
    TreeItem source = kNoTreeItem;       // the item of the main tree
    std::size_t parent = kNoCopiedParent; // index of the parent's copy; none for a root
    std::string text;
    int image = 0;
    bool bold = false;
};

// The copies in pre-order (an item's children before its next sibling), so a
// parent always comes before its children. Empty when the main tree has no
// root or its first root has no text. is_bold may be empty (nothing bold).
std::vector<CopiedFolder> CopyFolderTree(const FolderTreeModel& tree, const std::function<bool(TreeItem)>& is_bold);

}  // namespace pst
