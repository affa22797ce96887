// The folder-kind pane's rules: its buttons and the tree image each lists,
// the folders of one kind gathered from the folder tree of every opened
// source, and the path text each is listed under. Display-free; the pane
// shows the list, the tree and the frame do the rest.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/folder_tree_model.h"

namespace pst {

struct KindButton {
    int id;
    int tree_image;          // the folders listed by the button
    const char* tooltip;
    const char* icon;        // res/icons name
};

// Calendar, Contacts, Task, Journal, Notes, in this order.
inline constexpr KindButton kKindButtons[] = {
    {1034, 1, "Calendar", "tree-calendar"}, {1035, 11, "Contacts", "tree-contacts"},
    {1036, 8, "Task", "tree-tasks"},        {1037, 4, "Journal", "tree-journal"},
    {1064, 5, "Notes", "tree-notes"},
};
inline constexpr int kKindToggleButton = 1066;

struct KindFolder {
    std::string path;   // "Inbox\", "Top\Calendar\"
    TreeItem item = kNoTreeItem;
    bool bold = false;  // the tree shows it in bold: it holds items
};

// The path text of a tree item: each level from below the source's root down
// to the item, each followed by "\".
std::string KindFolderPath(const FolderTreeModel& tree, TreeItem item);

// Every folder whose tree image is image, below every root of the tree, in
// the order the pane lists them: the reverse of a depth-first walk in
// sibling order. A folder of the kind below another is listed as well.
std::vector<KindFolder> ListKindFolders(const FolderTreeModel& tree, int image,
                                        const std::function<bool(TreeItem)>& is_bold);

// The toggle's face after a click: the pane grows while it shows "Down".
struct KindToggle {
    bool expanded = false;
    const char* tooltip() const { return expanded ? "Down" : "Up"; }
};

}  // namespace pst
