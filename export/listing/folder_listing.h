// Listing one folder: each of its items as ForEachFolderItem hands them out
// (the messages the node B-tree holds under it, then the ones the whole-file
// scan found for it, as lost or deleted items) becomes a row, a card or a
// search result (LoadItemRow).
#pragma once

#include "engine/items/item_ref.h"
#include "export/listing/item_rows.h"
#include "platform/folder_tree_model.h"

namespace pst {

class CPstRecovery;

// What one listing did: the rows it added (or search results), how many of
// them are unread, and the items it could not list because their data block
// was not found or their reading failed. A caller adds these up to report
// the items lost. Beside them, what was read only in part: items whose data
// was damaged (listed from what could be read, or left out when that was
// not enough), and whether node B-tree pages the folder's messages may sit
// on were refused as damaged (so messages may be missing uncounted).
struct ListingCounts {
    std::int32_t rows = 0;
    std::int32_t unread_rows = 0;
    std::int32_t missing_blocks = 0;
    std::int32_t unreadable_items = 0;
    std::int32_t damaged_items = 0;
    bool damaged_folder_pages = false;
};

// The views a listing writes to.
struct ListingViews {
    // The item list, or the search results grid when the search dialog lists.
    ItemListSink* item_list = nullptr;
    ContactCardGrid* contact_cards = nullptr;
    PlannerSink* planner = nullptr;
    // The text of a contact's card; when empty, the contact renderer of
    // export/contact_text in the listing's style.
    ContactTextRenderer render_contact_text;
};

// Lists the items of the folder shown by the tree item. folder_type is the
// folder's tree image code (kContactsFolderType makes cards; the search
// dialog passes 0). Unless find_listing is set, the item list and the card
// grid are emptied first; with it, the rows of the folders searched before
// stay and criteria filter the rows or choose a report. A tree item that is
// not in the folder table lists nothing. A stop request ends it at the next
// item. Returns what the listing did, with the items it could not read.
ListingCounts ProcessFolderItems(CPstRecovery& session, TreeItem folder, const ListingViews& views, int folder_type,
                        bool find_listing, ListingCriteria* criteria);

// The per-item step of a listing: polls the stop request, finds the item's
// data block and lists it. An item whose block is not found, or whose
// reading fails, is counted and listed as an unreadable item (a row that
// says what was lost, AddUnreadableItemRow).
void ProcessListedItem(CPstRecovery& session, ItemListing& listing, const ItemRef& item);

}  // namespace pst
