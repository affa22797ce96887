#include "engine/items/folder_child_index.h"

#include <algorithm>

#include "engine/ndb/btree_page.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ndb/node_ids.h"

namespace pst {

static_assert(sizeof(FolderChildIndex::Entry) == 24, "an index entry stays 24 bytes");

FolderChildIndex FolderChildIndex::Build(ReadingContext& context, std::uint64_t root) {
    FolderChildIndex index;
    const PageRules rules = context.Rules();
    bool stopped = false;
    BTreeWalk walk;
    walk.stopped = &stopped;
    const auto collect = [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count; ++i) {
            if (PollAbort(context.abort_poll)) {
                stopped = true;
                return false;
            }
            // The entry readers give 32-bit NIDs and parents in every layout.
            const NbtEntry entry = ReadNbtLeafEntry(page, rules, info, i);
            if (NidType(static_cast<std::uint32_t>(entry.nid)) != kNidTypeNormalMessage) continue;
            index.entries_.push_back({static_cast<std::uint32_t>(entry.parent_nid),
                                      static_cast<std::uint32_t>(entry.nid), entry.bid_data, entry.bid_sub});
        }
        return true;
    };
    PageSet visited;
    index.pages_damaged_ = WalkBTree(context, root, walk, collect, visited) > 0;
    index.complete_ = !stopped;
    // Stable, so that each folder's messages keep the order of the pages.
    std::stable_sort(index.entries_.begin(), index.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.parent < b.parent; });
    index.entries_.shrink_to_fit();
    return index;
}

std::span<const FolderChildIndex::Entry> FolderChildIndex::ChildrenOf(std::uint64_t folder_nid) const {
    if (folder_nid > 0xFFFFFFFFull) return {};
    const auto parent = static_cast<std::uint32_t>(folder_nid);
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), parent,
                                        [](const Entry& entry, std::uint32_t nid) { return entry.parent < nid; });
    const auto last = std::upper_bound(first, entries_.end(), parent,
                                       [](std::uint32_t nid, const Entry& entry) { return nid < entry.parent; });
    return {first, last};
}

std::uint64_t FolderChildIndex::FolderOf(std::uint64_t nid, std::uint64_t bid_data) const {
    if (nid == 0 || nid > 0xFFFFFFFFull) return 0;
    // Kept by parent: a look-up reads every entry (only a damaged item
    // asks). A node two folders claim belongs to neither.
    std::uint64_t folder = 0;
    for (const Entry& entry : entries_) {
        if (entry.nid != nid || entry.bid_data != bid_data || entry.parent == folder) continue;
        if (folder != 0) return 0;
        folder = entry.parent;
    }
    return folder;
}

FolderChildIndexCache::TreeKey FolderChildIndexCache::KeyOf(ReadingContext& context) {
    return {context.source_file.Source(), context.source_file.Size(), context.nbt_root, context.format_kind,
            context.is_4k};
}

std::shared_ptr<const FolderChildIndex> FolderChildIndexCache::Get(ReadingContext& context) {
    const TreeKey key = KeyOf(context);
    if (index_ != nullptr && key_ == key) return index_;
    index_.reset();
    const std::uint64_t drops = drops_;
    auto index = std::make_shared<const FolderChildIndex>(FolderChildIndex::Build(context, key.root));
    if (index->Complete() && drops == drops_ && KeyOf(context) == key) {
        index_ = index;
        key_ = key;
    }
    return index;
}

void FolderChildIndexCache::Drop() {
    index_.reset();
    ++drops_;
}

}  // namespace pst
