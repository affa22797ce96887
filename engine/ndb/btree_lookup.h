// Lookups in the node and block B-trees over the one walker: a block's place
// by its BID (with the fallback to the blocks the whole-file scan found), a
// node by its NID, and the folder nodes step 1 takes from the node B-tree.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/ndb/btree_walker.h"
#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"

namespace pst {

// Finds a block's file offset and size by its BID, from the page at start
// (the block B-tree root); while the found-block fallback is on, a block
// the tree cannot give is taken from the blocks the whole-file scan found.
// Outputs untouched when it is not found: absent, or damaged when the walk
// refused pages on the way (the block may have been below them). visited:
// the pages read so far; a page in it is not read again.
ReadStatus FindBlock(ReadingContext& context, std::uint64_t start, std::uint64_t bid, std::uint64_t& offset,
                     std::uint64_t& size, PageSet& visited);
ReadStatus FindBlock(ReadingContext& context, std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size);

// Finds a node by its NID in the node B-tree from the page at root,
// descending into the one child whose key range holds the NID. Gives the
// node's data and subnode BIDs (the later entry when a leaf names the NID
// twice). Not found, both are 0 and the node is absent, or damaged when the
// walk refused pages on the way. A NID above 32 bits is absent.
ReadStatus FindNodeInNbt(ReadingContext& context, std::uint64_t root, std::uint64_t nid, std::uint64_t& bid_data,
                         std::uint64_t& bid_sub);

// Step 1's walk of the node B-tree: appends every folder node (NID type 2)
// reachable from the root page, breadth-first, each page walked once.
// progress, when given, gets the percentage of the pages known so far.
void CollectFolderNodes(ReadingContext& context, std::vector<NbtEntry>& nodes,
                        const std::function<void(int percent)>& progress = {});

}  // namespace pst
