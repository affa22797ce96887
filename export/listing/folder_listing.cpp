/*
 * Lists one folder. ProcessFolderItems builds an ItemListing from the views and empties them
 * unless a search is listing. It then walks the folder's items through ForEachFolderItem and hands
 * each one to ProcessListedItem. That step lists an item from its data block with LoadItemRow.
 * When the block is not found or reading it throws, it lists the item from the folder's
 * contents-table row instead, and only then as an unreadable row. The listing's counters become
 * the returned ListingCounts.
 */
#include "export/listing/folder_listing.h"

#include <new>
#include <optional>

#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_items.h"
#include "export/opening/contact_text.h"
#include "platform/failure_reason.h"

namespace pst {

void ProcessListedItem(CPstRecovery& session, ItemListing& listing, const ItemRef& item) {
    if (PollAbort(session.reader.abort_poll)) return;
    std::uint64_t offset = 0, size = 0;
    const ReadStatus found = FindBlock(session.reader, item.bid_data.value, offset, size);
    ItemRowRequest request{item, offset, size};
    // When the block is not found, the contents row is tried first. Only when it lends nothing is
    // the item counted as a missing block, with the lookup's own damage as the reason when it
    // reported one.
    if (!found.IsFound()) {
        if (ListFromContentsRow(session, listing, request)) return;
        ++listing.missing_block_count;
        AddUnreadableItemRow(session, listing, request, found.IsDamaged() ? found.Damage() : ReadDamage::kMissingBlock);
        return;
    }
    try {
        LoadItemRow(session, listing, request);
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A failure while one item is read lists it from its table row, or
        // as unreadable.
        if (ListFromContentsRow(session, listing, request)) return;
        ++listing.unreadable_item_count;
        AddUnreadableItemRow(session, listing, request, ReadDamage::kUnreadableValues);
    }
}

ListingCounts ProcessFolderItems(CPstRecovery& session, TreeItem folder, const ListingViews& views, int folder_type,
                                 bool find_listing, ListingCriteria* criteria) {
    ItemListing listing;
    listing.item_list = views.item_list;
    listing.contact_cards = views.contact_cards;
    listing.planner = views.planner;
    listing.render_contact_text = views.render_contact_text;
    // The default renderer captures session and listing by reference; it is stored inside listing,
    // so it never outlives what it refers to.
    if (!listing.render_contact_text) {
        listing.render_contact_text = [&session, &listing](const CPropertyBag& bag, std::uint64_t bid_sub) {
            return RenderContactText(SourceReader(session), bag, bid_sub, listing.TextStyle());
        };
    }
    listing.folder_type = folder_type;
    listing.find_listing = find_listing;
    const long index = session.FindTreeItemIndex(folder);
    // The rows live on this frame so that listing.contents_rows stays valid for the whole walk. A
    // folder not in the table gets none, and ListFromContentsRow then returns false for each item.
    std::optional<FolderContentsRows> contents_rows;
    if (index >= 0) {
        contents_rows.emplace(session.folders[static_cast<std::size_t>(index)].nid);
        listing.contents_rows = &*contents_rows;
    }
    listing.criteria = criteria;
    if (views.item_list != nullptr) {
        if (session.FolderTree() != nullptr) listing.folder_path_text = session.FolderTree()->GetText(folder);
        if (!find_listing) {
            views.item_list->RemoveAllRows();
            if (views.contact_cards != nullptr) views.contact_cards->Reset();
        }
    }

    const FolderItemsOutcome outcome = ForEachFolderItem(
        session, folder, FoundItems::kInclude, [&session] { return PollAbort(session.reader.abort_poll); },
        [&session, &listing](const ItemRef& item) { ProcessListedItem(session, listing, item); });
    return {listing.row_count,           listing.unread_row_count,   listing.missing_block_count,
            listing.unreadable_item_count, listing.damaged_item_count, outcome.pages_damaged};
}

}  // namespace pst
