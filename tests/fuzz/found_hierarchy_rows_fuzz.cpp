// The rows of folders' hierarchy tables read from table contexts found by
// their blocks, over an image, and each asked folder's own table read
// through the node B-tree.
//
// Input: an image (see fuzz::ImageFromInput). Every data block is read as a
// found table-context block, and offered as a copy of a row matrix whose
// subnode cannot be read.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/node_ids.h"
#include "engine/recovery/found_block_lists.h"
#include "engine/recovery/found_hierarchy_rows.h"
#include "engine/recovery/found_row_matrices.h"
#include "engine/recovery/spill_list.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

// The blocks one iteration reads at most.
constexpr std::size_t kMaxBlocks = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<std::uint64_t> bids = image.bids;
        std::vector<NbtEntry> nodes = image.nodes;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (image.raw) {
            bids = fuzz::SomeBlockIds(*session, kMaxBlocks);
            nodes = fuzz::SomeNodes(*session, kMaxBlocks);
        }
        if (bids.size() > kMaxBlocks) bids.resize(kMaxBlocks);
        // The folders asked for: the nodes' NIDs and parents.
        std::vector<std::uint64_t> asked;
        for (const NbtEntry& node : nodes) asked.insert(asked.end(), {node.nid, node.parent_nid});

        CSpillList table_blocks(8, "SONListTC");
        for (std::uint64_t bid : bids) table_blocks.AppendU64(bid);
        // The blocks as the whole-file scan would have found them.
        CFoundBlockLists found;
        for (std::uint64_t bid : bids) {
            std::uint64_t offset = 0, block_size = 0;
            if (FindBlock(session->reader, bid, offset, block_size).IsFound() && block_size <= UINT16_MAX) {
                found.Append(bid, offset, static_cast<std::uint16_t>(block_size));
            }
        }
        FoundRowMatrices matrices(session->reader, found);
        const FoundHierarchyRows rows = FoundHierarchyRows::Read(session->reader, table_blocks, &matrices);
        // Whatever the blocks hold, a row found names a folder by a name, and
        // its table lists it.
        for (const std::uint64_t nid : asked) {
            const FoundHierarchyRows::Row* row = rows.Find(nid);
            if (row == nullptr) continue;
            FUZZ_CHECK(NidType(static_cast<std::uint32_t>(nid)) == kNidTypeNormalFolder);
            FUZZ_CHECK(!row->display_name.empty());
            const std::vector<std::uint64_t>& siblings = rows.Siblings(*row);
            FUZZ_CHECK(std::find(siblings.begin(), siblings.end(), nid) != siblings.end());
        }
        // Each folder a row names is listed once, in the order tables came.
        std::vector<std::uint64_t> named = rows.NamedFolders();
        for (const std::uint64_t nid : named) FUZZ_CHECK(rows.Find(nid) != nullptr);
        std::sort(named.begin(), named.end());
        FUZZ_CHECK(std::adjacent_find(named.begin(), named.end()) == named.end());
        // A folder's own table names folders, each by a name.
        for (const std::uint64_t nid : asked) {
            const auto subfolders = FoundHierarchyRows::ReadOwnTable(session->reader, nid, &matrices);
            for (const FoundHierarchyRows::Subfolder& subfolder : subfolders) {
                FUZZ_CHECK(NidType(static_cast<std::uint32_t>(subfolder.nid)) == kNidTypeNormalFolder);
                FUZZ_CHECK(!subfolder.display_name.empty());
            }
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
