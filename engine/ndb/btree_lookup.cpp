/*
 * Looks things up in the node and block B-trees. It also walks the whole node B-tree to gather
 * folder nodes. The two lookups descend with DescendBTree and scan only the leaves they reach,
 * using a lambda that writes through captured references and sets a found flag. A lookup that
 * finds nothing gives damaged if the descent refused any pages, and absent otherwise. Roots, page
 * rules, the abort poll and the index of found blocks all come from the shared ReadingContext.
 */
#include "engine/ndb/btree_lookup.h"

#include "engine/ndb/found_block_lookup.h"

namespace pst {
namespace {

// A lookup by NID descends one page per level; real node B-trees are a few
// levels deep, so a longer path is a damaged chain.
constexpr std::size_t kMaxNodeLookupDepth = 32;

// FindBlock over the tree from start; visited as DescendBTree takes it.
ReadStatus FindBlockFrom(ReadingContext& context, std::uint64_t start, std::uint64_t bid, std::uint64_t& offset,
                         std::uint64_t& size, PageSet* visited) {
    bool found = false;
    BTreeWalk walk;
    walk.page_type = kPageTypeBbt;
    // Unlike the node lookup, this descent is not set to poll for abort.
    walk.poll_abort = false;
    const PageRules rules = context.Rules();
    // Stops at the first matching entry in the leaf.
    const auto find_in_leaf = [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count; ++i) {
            const BbtEntry entry = ReadBbtLeafEntry(page, rules, info, i);
            if (entry.bid == bid) {
                offset = entry.offset;
                size = entry.size;
                found = true;
                return;
            }
        }
    };
    const std::size_t refused = DescendBTree(context, start, walk, bid, find_in_leaf, visited);
    if (found) return ReadStatus::Found();
    // The scan's found blocks are consulted only after the tree failed, and only when the fallback
    // is on and the index exists.
    if (context.found_block_fallback && context.found_blocks != nullptr &&
        context.found_blocks->FindFirst(bid, offset, size)) {
        return ReadStatus::Found();
    }
    // Refused pages make it damaged, because the BID may have been below them.
    return refused > 0 ? ReadStatus::Damaged(ReadDamage::kDamagedPages) : ReadStatus::Absent();
}

}  // namespace

ReadStatus FindBlock(ReadingContext& context, std::uint64_t start, std::uint64_t bid, std::uint64_t& offset,
                     std::uint64_t& size, PageSet& visited) {
    return FindBlockFrom(context, start, bid, offset, size, &visited);
}

ReadStatus FindBlock(ReadingContext& context, std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size) {
    // Starts at the context's block B-tree root without keeping a set of visited pages.
    return FindBlockFrom(context, context.bbt_root, bid, offset, size, nullptr);
}

ReadStatus FindNodeInNbt(ReadingContext& context, std::uint64_t root, std::uint64_t nid, std::uint64_t& bid_data,
                         std::uint64_t& bid_sub) {
    bid_data = 0;
    bid_sub = 0;
    if (nid > 0xFFFFFFFFull) return ReadStatus::Absent();
    bool found = false;
    BTreeWalk walk;
    // Caps the descent at 32 levels, so a page chain that loops ends.
    walk.max_depth = kMaxNodeLookupDepth;
    const PageRules rules = context.Rules();
    const auto find_in_leaf = [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count; ++i) {
            // An abort ends the scan of this leaf and keeps any match already taken.
            if (PollAbort(context.abort_poll)) break;
            const NbtEntry entry = ReadNbtLeafEntry(page, rules, info, i);
            // Only the low 32 bits of the stored NID are compared. The scan does not return on a
            // match, so later entries overwrite earlier ones.
            if ((entry.nid & 0xFFFFFFFFull) == nid) {
                bid_data = entry.bid_data;
                bid_sub = entry.bid_sub;
                found = true;
            }
        }
    };
    const std::size_t refused = DescendBTree(context, root, walk, nid, find_in_leaf);
    if (found) return ReadStatus::Found();
    return refused > 0 ? ReadStatus::Damaged(ReadDamage::kDamagedPages) : ReadStatus::Absent();
}

void CollectFolderNodes(ReadingContext& context, std::vector<NbtEntry>& nodes,
                        const std::function<void(int percent)>& progress) {
    BTreeWalk walk;
    walk.order = WalkOrder::BreadthFirst;
    if (progress) {
        walk.on_page = [&](std::size_t taken, std::size_t known) {
            // For example, 3 pages taken of 12 known gives 25. The figure can fall as more pages
            // become known.
            if (taken > 0) progress(static_cast<int>(taken * 100 / known));
        };
    }
    const PageRules rules = context.Rules();
    PageSet visited;
    WalkBTree(context, context.nbt_root, walk,
              [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
                  for (std::size_t i = 0; i < info.count; ++i) {
                      const NbtEntry node = ReadNbtLeafEntry(page, rules, info, i);
                      // The NID is truncated to 32 bits before its type is read.
                      if (NidType(static_cast<std::uint32_t>(node.nid)) == kNidTypeNormalFolder) {
                          nodes.push_back(node);
                      }
                  }
                  // Returning true keeps the walk going.
                  return true;
              },
              visited);
}

}  // namespace pst
