// The items of one folder, the one answer the listing and the save share:
// every message the node B-tree still holds under the folder, in the order
// it holds them, then, once the whole-file scan has run, the messages the
// scan found for the folder (every found message in the all-in-one mode),
// in the order found. Each data block is handed out once: a found copy of a
// message listed before is passed over, and so is an older version of a
// listed message, found in a stale node record, whose data block is gone
// (the message itself is there, so the copy is no lost item).
#pragma once

#include <functional>

#include "engine/items/item_ref.h"
#include "platform/folder_tree_model.h"

namespace pst {

class CPstRecovery;

// Whether a walk hands out the messages the whole-file scan found, or only
// the ones the node B-tree holds.
enum class FoundItems { kInclude, kLeaveOut };

// What a walk learned of the folder besides its items (a tree item that is
// not in the folder table has none and learns nothing).
struct FolderItemsOutcome {
    // Node B-tree pages the folder's messages may sit on were refused as
    // damaged, so messages may be missing.
    bool pages_damaged = false;
};

// Walks the items of the folder shown by the tree item. The existing
// messages come from the session's index of the node B-tree
// (engine/items/folder_child_index.h), which the first walk after the tree
// changed makes for all folders. stopped is asked
// before each item is considered (a true answer ends the walk); visit gets
// each item in turn. A found message's status is its scan flag, and it is
// marked damaged when the scan found it without its subnodes or from a
// damaged copy. visit must not add to the scan's lists.
FolderItemsOutcome ForEachFolderItem(CPstRecovery& session, TreeItem folder, FoundItems found,
                                     const std::function<bool()>& stopped,
                                     const std::function<void(const ItemRef&)>& visit);

}  // namespace pst
