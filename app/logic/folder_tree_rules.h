// The folder tree's rules that need no window: keeping the check boxes of a
// subtree in step, the "TO PARSE" placeholder of an unscanned source file,
// and what a click or a key on the tree leads to.
#pragma once

#include "platform/folder_tree_model.h"

namespace pst {

inline constexpr const char* kToParsePlaceholder = "TO PARSE";

// Tree image codes of the items the window inserts itself.
inline constexpr int kSourceFileImage = 9;

// Gives every descendant of item the check state; item itself keeps its own.
// Each child's subtree is set before the child.
void SetSubtreeCheck(FolderTreeModel& tree, TreeItem item, bool checked);

// True when item's first child is the placeholder of an unscanned file.
bool HasParsePlaceholder(const FolderTreeModel& tree, TreeItem item);

// A root item for a source file listed but not scanned yet: checked, with
// the placeholder child. Returns the root item.
TreeItem InsertPendingSource(FolderTreeModel& tree, std::string_view path);

// True when a top-level item's text equals path, compared without regard to
// letter case.
bool HasRootItemWithText(const FolderTreeModel& tree, std::string_view path);

// Where a mouse click landed on an item.
enum class TreeHitPart { None, Label, Icon, CheckBox, Button, Indent };

struct TreeClickAction {
    bool show_wait_message = false;  // "Please wait while current process finishes..."
    bool parse_found_file = false;   // remove the placeholder, then parse the file
    bool load_folder = false;        // list the folder's items
    bool set_subtree_check = false;  // give the descendants subtree_check
    bool subtree_check = false;
};

// ready: no scan runs. current_check: the hit item's check state before the
// tree toggles it.
TreeClickAction DecideTreeClick(bool ready, bool item_hit, TreeHitPart part, bool has_placeholder,
                                bool current_check);

enum class TreeKey { Space, Up, Down, Other };

struct TreeKeyAction {
    bool swallow = false;            // the tree must not handle the key itself
    bool show_wait_message = false;
    bool toggle_check = false;       // invert the caret item, then its subtree follows
    bool parse_found_file = false;
    bool load_folder = false;
};

// key_up: the key is released (the tree has moved its caret already).
// Keys respect the ready flag as clicks do: while a scan runs they only
// show the wait message and start nothing.
TreeKeyAction DecideTreeKey(bool ready, TreeKey key, bool key_up, bool caret_item, bool has_placeholder);

}  // namespace pst
