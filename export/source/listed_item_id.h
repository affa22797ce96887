// Which item a row of the window's lists names: the item list's rows and the
// find results' rows carry, hidden, the item's node id and the blocks of its
// data and of its subnode tree. The window keeps this handle for a row and
// gives it back to the source that listed it (RecoverySource) to open the
// item or to save it; what it holds is the source's own business.
#pragma once

#include <cstdint>

#include "engine/items/item_locator.h"
#include "platform/folder_tree_model.h"

namespace pst {

struct ItemRow;

class ListedItemId {
public:
    ListedItemId() = default;
    // From a row's hidden ids: its node id, its data block id and its
    // subnode block id (0 for none).
    ListedItemId(std::uint64_t nid, std::uint64_t bid_data, std::uint64_t bid_sub)
        : locator_{NodeId{nid}, BlockId{bid_data}, BlockId{bid_sub}} {}
    // The item a row of the item list names (0 for an id column the row
    // lacks).
    static ListedItemId OfRow(const ItemRow& row);

    bool operator==(const ListedItemId&) const = default;

private:
    friend class RecoverySource;
    ItemLocator locator_;
};

// An item chosen for saving, with the tree item of the folder it was listed
// from (its rows are saved into that folder's own destination).
struct ChosenItem {
    TreeItem folder = kNoTreeItem;
    ListedItemId item;
};

}  // namespace pst
