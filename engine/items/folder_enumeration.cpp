/*
 * Lists one folder's messages by walking the whole node B-tree and keeping the leaf entries of
 * normal messages whose parent matches, in page order. The three-argument form starts the walk
 * with an empty page set; the four-argument form walks with the caller's set.
 */
#include "engine/items/folder_enumeration.h"

#include "engine/ndb/btree_walker.h"

namespace pst {

ReadResult<std::vector<ItemRef>> EnumFolderChildren(ReadingContext& context, std::uint64_t root,
                                                    std::uint64_t folder_nid) {
    PageSet visited;
    return EnumFolderChildren(context, root, folder_nid, visited);
}

ReadResult<std::vector<ItemRef>> EnumFolderChildren(ReadingContext& context, std::uint64_t root,
                                                    std::uint64_t folder_nid, PageSet& visited) {
    std::vector<ItemRef> items;
    const PageRules rules = context.Rules();
    const auto collect = [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count; ++i) {
            // Returning false ends the walk; the items found so far are still returned, and the
            // status then depends only on refused pages.
            if (PollAbort(context.abort_poll)) return false;
            // NIDs are 32-bit (a Unicode entry's upper half is not read), so
            // a folder NID with a non-zero high half matches nothing.
            const NbtEntry entry = ReadNbtLeafEntry(page, rules, info, i);
            if (entry.parent_nid != folder_nid ||
                NidType(static_cast<std::uint32_t>(entry.nid)) != kNidTypeNormalMessage) {
                continue;
            }
            items.push_back({{NodeId{entry.nid}, BlockId{entry.bid_data}, BlockId{entry.bid_sub}}, 0});
        }
        return true;
    };
    // A positive count of refused pages makes the result damaged, still carrying the messages of
    // the pages that were read.
    if (WalkBTree(context, root, BTreeWalk{}, collect, visited) > 0) {
        return ReadResult<std::vector<ItemRef>>::Damaged(ReadDamage::kDamagedPages, std::move(items));
    }
    return ReadResult<std::vector<ItemRef>>::Found(std::move(items));
}

}  // namespace pst
