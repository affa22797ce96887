#include "export/listing/folder_listing.h"

#include <new>
#include <unordered_set>

#include "engine/ndb/btree_lookup.h"
#include "engine/items/folder_enumeration.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/contact_text.h"

namespace pst {
namespace {

// The messages the whole-file scan found for the folder, in the order found,
// each data block once per listing (an existing message listed before keeps
// its block in the guard, so its stale copies are not listed). An older
// version of a message the folder lists, found in a stale node record,
// whose data block is gone, is no lost item: the message itself is listed,
// so it is passed over rather than counted as unreadable.
void ListFoundMessages(CPstRecovery& session, ItemListing& listing, std::uint64_t folder_nid,
                       const std::unordered_set<std::uint64_t>& existing_nids) {
    FoundNodeLists& found = session.scanner.messages;
    const auto list_one = [&](std::uint64_t nid, std::uint64_t bid_data, std::uint64_t bid_sub, std::uint8_t flag) {
        if (listing.listed_block_guard.Contains(bid_data)) return;
        listing.listed_block_guard.Append(bid_data);
        std::uint64_t offset = 0, size = 0;
        if (existing_nids.contains(nid) && !FindBlock(session.reader, bid_data, offset, size).IsFound()) return;
        ProcessListedItem(session, listing,
                          {{NodeId{nid}, BlockId{bid_data}, BlockId{bid_sub}}, flag, (flag & kFoundDamagedBits) != 0});
    };
    if (session.all_in_one_mode) {
        found.BeginRead();
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        while (found.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            if (PollAbort(session.reader.abort_poll)) return;
            list_one(nid, bid_data, bid_sub, flag);
        }
        return;
    }
    // Each data block once: a later node naming a block listed before would
    // be passed over by the guard anyway. Listing an item appends nothing to
    // the found lists, so the span stays valid through the loop.
    for (const FoundNodeLists::Node& node : found.NodesWithParent(folder_nid)) {
        if (PollAbort(session.reader.abort_poll)) return;
        list_one(node.nid, node.bid_data, node.bid_sub, node.flag);
    }
}

}  // namespace

void ProcessListedItem(CPstRecovery& session, ItemListing& listing, const ItemRef& item) {
    if (PollAbort(session.reader.abort_poll)) return;
    std::uint64_t offset = 0, size = 0;
    const ReadStatus found = FindBlock(session.reader, item.bid_data.value, offset, size);
    ItemRowRequest request{item, offset, size};
    if (!found.IsFound()) {
        ++listing.missing_block_count;
        AddUnreadableItemRow(listing, request, found.IsDamaged() ? found.Damage() : ReadDamage::kMissingBlock);
        return;
    }
    try {
        LoadItemRow(session, listing, request);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A failure while one item is read lists it as unreadable.
        ++listing.unreadable_item_count;
        AddUnreadableItemRow(listing, request, ReadDamage::kUnreadableValues);
    }
}

namespace {

ListingCounts CountsOf(const ItemListing& listing, bool folder_pages_damaged) {
    return {listing.row_count,           listing.unread_row_count,   listing.missing_block_count,
            listing.unreadable_item_count, listing.damaged_item_count, folder_pages_damaged};
}

}  // namespace

ListingCounts ProcessFolderItems(CPstRecovery& session, TreeItem folder, const ListingViews& views, int folder_type,
                                 bool find_listing, ListingCriteria* criteria) {
    ItemListing listing;
    listing.item_list = views.item_list;
    listing.contact_cards = views.contact_cards;
    listing.planner = views.planner;
    listing.render_contact_text = views.render_contact_text;
    if (!listing.render_contact_text) {
        listing.render_contact_text = [&session, &listing](const CPropertyBag& bag, std::uint64_t bid_sub) {
            return RenderContactText(session, bag, bid_sub, listing.TextStyle());
        };
    }
    listing.folder_type = folder_type;
    listing.find_listing = find_listing;
    listing.criteria = criteria;
    if (views.item_list != nullptr) {
        if (session.folder_tree != nullptr) listing.folder_path_text = session.folder_tree->GetText(folder);
        if (!find_listing) {
            views.item_list->RemoveAllRows();
            if (views.contact_cards != nullptr) views.contact_cards->Reset();
        }
    }

    const long index = session.FindTreeItemIndex(folder);
    if (index < 0) return {};
    const std::uint64_t folder_nid = session.folders[static_cast<std::size_t>(index)].nid;

    const bool scanned = session.reader.found_block_fallback;
    if (scanned) session.read_block_guard.Clear();
    const ReadResult<std::vector<ItemRef>> children =
        EnumFolderChildren(session.reader, session.reader.nbt_root, folder_nid);
    const bool pages_damaged = children.status.IsDamaged();
    std::unordered_set<std::uint64_t> existing_nids;
    for (const ItemRef& item : children.value) {
        if (PollAbort(session.reader.abort_poll)) return CountsOf(listing, pages_damaged);
        if (scanned) {
            listing.listed_block_guard.Append(item.bid_data.value);
            existing_nids.insert(item.nid.value);
        }
        ProcessListedItem(session, listing, item);
    }
    if (scanned) ListFoundMessages(session, listing, folder_nid, existing_nids);
    return CountsOf(listing, pages_damaged);
}

}  // namespace pst
