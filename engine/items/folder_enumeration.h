// The messages of one folder, found by walking the node B-tree. The tree is
// keyed by NID, not by parent, so listing a folder reads every reachable page
// of the tree once.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/items/item_ref.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"

namespace pst {

// Every message (NID type 4) whose parent is folder_nid, with status 0, in
// the order the entries stand in their pages (depth first from the page at
// root; callers pass the node B-tree root). Damaged pages are skipped with
// everything below them; a stop request (the context's abort poll) ends the
// walk with what it has found. The list is bounded by the entries of the
// pages the file holds. Found (possibly empty) when every page was read;
// damaged, with the messages of the pages that were, when pages were
// refused.
ReadResult<std::vector<ItemRef>> EnumFolderChildren(ReadingContext& context, std::uint64_t root,
                                                    std::uint64_t folder_nid);
// The same, with the pages the walk has read in visited.
ReadResult<std::vector<ItemRef>> EnumFolderChildren(ReadingContext& context, std::uint64_t root,
                                                    std::uint64_t folder_nid, PageSet& visited);

}  // namespace pst
