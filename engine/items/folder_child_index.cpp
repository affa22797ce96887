/*
 * Builds, in one depth-first walk of the node B-tree, a sorted temporary store of every normal
 * message node with its parent, data block and subnode block, and answers per-folder questions
 * from it. Build fills the entries and sorts them by parent; ChildrenOf cuts one parent's run out
 * of them with two partition points. FolderOf, FolderHoldsBlock and FolderHoldsNode share two
 * further stores, sorted by NID and block and by parent and block, which the first of them builds
 * once under a mutex. FolderChildIndexCache keeps one built index keyed by the tree it came from,
 * and does not keep a walk that was stopped or overtaken by a drop.
 */
#include "engine/items/folder_child_index.h"

#include <algorithm>

#include "engine/ndb/btree_page.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ndb/node_ids.h"

namespace pst {

// The assert catches any change of the entry's layout, such as added padding or a new field, at
// compile time.
static_assert(sizeof(FolderChildIndex::Entry) == 24, "an index entry stays 24 bytes");

FolderChildIndex FolderChildIndex::Build(ReadingContext& context, std::uint64_t root) {
    FolderChildIndex index;
    // With kKeepInMemory the records stay in memory when the disk refuses the file; the run size
    // and merge limit are the store's own constants.
    auto entries = std::make_shared<Entries>("the folders' message index", Entries::kRunRecords, Entries::kMaxMergedRuns, 1,
                                            DiskRefusal::kKeepInMemory);
    const PageRules rules = context.Rules();
    // stopped is shared with the walker through walk.stopped, so an abort seen inside collect ends
    // the walk and also leaves the index not Complete.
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
            // Only normal messages are kept; folders and other nodes in the same leaves are
            // skipped.
            if (NidType(static_cast<std::uint32_t>(entry.nid)) != kNidTypeNormalMessage) continue;
            entries->Add({static_cast<std::uint32_t>(entry.parent_nid), static_cast<std::uint32_t>(entry.nid),
                          entry.bid_data, entry.bid_sub});
        }
        return true;
    };
    PageSet visited;
    // WalkBTree returns the count of refused pages; any at all marks the index damaged, as
    // EnumFolderChildren reports it.
    index.pages_damaged_ = WalkBTree(context, root, walk, collect, visited) > 0;
    index.complete_ = !stopped;
    // Sorted stably, so that each folder's messages keep the order of the
    // pages.
    entries->Finish();
    index.entries_ = std::move(entries);
    return index;
}

FolderChildIndex::Children FolderChildIndex::ChildrenOf(std::uint64_t folder_nid) const {
    if (folder_nid > 0xFFFFFFFFull) return {};
    const auto parent = static_cast<std::uint32_t>(folder_nid);
    // The two partition points bound the parent's run: first is the first entry with parent not
    // below the folder, last the first above it. For parents 5, 7, 7, 9 and folder 7 they give 1
    // and 3; for folder 6 both give 1, an empty range.
    const std::uint64_t first = entries_->PartitionPoint([parent](const Entry& entry) { return entry.parent < parent; });
    const std::uint64_t last = entries_->PartitionPoint([parent](const Entry& entry) { return entry.parent <= parent; });
    return {entries_, first, last};
}

FolderChildIndex::LookupFiles& FolderChildIndex::Lookups(std::unique_lock<std::mutex>& held) const {
    // The lock stays in the caller's held after the return, so racing threads never build the
    // stores twice or read one while it is being built.
    held = std::unique_lock(lookups_->lock);
    if (!lookups_->by_node) {
        // Only a scanned source or a damaged item asks, so these wait for
        // the first question.
        auto by_node = std::make_unique<NodeFolders>("the folders' message index by node", NodeFolders::kRunRecords,
                                                       NodeFolders::kMaxMergedRuns, 1, DiskRefusal::kKeepInMemory);
        auto by_block = std::make_unique<FolderBlocks>("the folders' message index by block", FolderBlocks::kRunRecords,
                                                        FolderBlocks::kMaxMergedRuns, 1, DiskRefusal::kKeepInMemory);
        // Both stores get the same triple for each entry; only their sort order differs.
        for (std::uint64_t k = 0; k < entries_->Count(); ++k) {
            const Entry entry = entries_->Read(k);
            by_node->Add({entry.nid, entry.parent, entry.bid_data});
            by_block->Add({entry.nid, entry.parent, entry.bid_data});
        }
        by_node->Finish();
        by_block->Finish();
        lookups_->by_node = std::move(by_node);
        lookups_->by_block = std::move(by_block);
    }
    return *lookups_;
}

std::uint64_t FolderChildIndex::FolderOf(std::uint64_t nid, std::uint64_t bid_data) const {
    if (nid == 0 || nid > 0xFFFFFFFFull) return 0;
    std::unique_lock<std::mutex> held;
    const NodeFolders& records = *Lookups(held).by_node;
    const NodeFolder key{static_cast<std::uint32_t>(nid), 0, bid_data};
    // A node two folders claim belongs to neither.
    std::uint64_t folder = 0;
    // The scan starts at the first record not below (nid, bid_data) and stops at the first with
    // another NID or block, so it sees only exact matches.
    for (std::uint64_t k = records.PartitionPoint([&key](const NodeFolder& node) { return ByNode{}(node, key); });
         k < records.Count(); ++k) {
        const NodeFolder node = records.Read(k);
        if (node.nid != key.nid || node.bid_data != bid_data) break;
        // Repeats under one parent count once, while a second, different parent gives 0: parents
        // 12, 12 give 12; parents 12, 34 give 0.
        if (node.parent == folder) continue;
        if (folder != 0) return 0;
        folder = node.parent;
    }
    return folder;
}

bool FolderChildIndex::FolderHoldsBlock(std::uint64_t folder_nid, std::uint64_t bid_data) const {
    if (folder_nid > 0xFFFFFFFFull) return false;
    std::unique_lock<std::mutex> held;
    const FolderBlocks& records = *Lookups(held).by_block;
    const NodeFolder key{0, static_cast<std::uint32_t>(folder_nid), bid_data};
    const std::uint64_t at =
        records.PartitionPoint([&key](const NodeFolder& node) { return ByParentThenBlock{}(node, key); });
    if (at == records.Count()) return false;
    const NodeFolder found = records.Read(at);
    // The partition point is the first record whose parent and block are not below the key, so a
    // match can only stand there.
    return found.parent == key.parent && found.bid_data == bid_data;
}

bool FolderChildIndex::FolderHoldsNode(std::uint64_t folder_nid, std::uint64_t nid) const {
    if (folder_nid > 0xFFFFFFFFull || nid > 0xFFFFFFFFull) return false;
    std::unique_lock<std::mutex> held;
    const NodeFolders& records = *Lookups(held).by_node;
    const auto wanted = static_cast<std::uint32_t>(nid);
    // The records are sorted by NID first, so all parents of one NID sit together and the loop
    // ends at the first other NID.
    for (std::uint64_t k = records.PartitionPoint([wanted](const NodeFolder& node) { return node.nid < wanted; });
         k < records.Count(); ++k) {
        const NodeFolder node = records.Read(k);
        if (node.nid != wanted) break;
        if (node.parent == folder_nid) return true;
    }
    return false;
}

std::size_t FolderChildIndex::MemoryBytes() const {
    std::size_t bytes = entries_->MemoryBytes();
    // Another thread may be building the look-up stores, so the lock is taken before they are
    // looked at.
    const std::lock_guard lock(lookups_->lock);
    // Testing by_node alone is enough: Lookups sets both stores together.
    if (lookups_->by_node) bytes += lookups_->by_node->MemoryBytes() + lookups_->by_block->MemoryBytes();
    return bytes;
}

FolderChildIndexCache::TreeKey FolderChildIndexCache::KeyOf(ReadingContext& context) {
    return {context.source_file.Source(), context.source_file.Size(), context.nbt_root, context.format_kind,
            context.is_4k};
}

std::shared_ptr<const FolderChildIndex> FolderChildIndexCache::Get(ReadingContext& context) {
    const TreeKey key = KeyOf(context);
    // The kept index is reused only while the context still names the same source, size, root,
    // format kind and 4K flag.
    if (index_ != nullptr && key_ == key) return index_;
    // The old index is released before the walk, so a throwing Build leaves nothing stale kept.
    index_.reset();
    // The drop count is read before the walk because the walk's abort poll can call Drop; a
    // changed count means the result was made for a tree that is no longer current.
    const std::uint64_t drops = drops_;
    auto index = std::make_shared<const FolderChildIndex>(FolderChildIndex::Build(context, key.root));
    // Kept only when the walk was complete, no drop came in between and the context is unchanged;
    // otherwise it is handed to this caller alone.
    if (index->Complete() && drops == drops_ && KeyOf(context) == key) {
        index_ = index;
        key_ = key;
    }
    return index;
}

void FolderChildIndexCache::Drop() {
    index_.reset();
    // The counter lets a Get whose walk is still running see that a drop happened meanwhile.
    ++drops_;
}

}  // namespace pst
