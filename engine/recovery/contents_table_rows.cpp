// The rows of a folder's contents table (contents_table_rows.h).
#include "engine/recovery/contents_table_rows.h"

#include "engine/ltp/property_context.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/recovery/deleted_item_scanner.h"
#include "engine/recovery/found_row_matrices.h"

namespace pst {

std::vector<CPropertyBag> ReadContentsTableRows(ReadingContext& context, CDeletedItemScanner& scanner,
                                                std::uint64_t folder_nid,
                                                std::span<const std::uint16_t> only_columns) {
    std::vector<CPropertyBag> rows;
    const std::uint64_t table_nid = (folder_nid & ~std::uint64_t{0x1F}) | kNidTypeContentsTable;
    std::uint64_t bid_data = 0, bid_sub = 0;
    if (!FindNodeInNbt(context, context.nbt_root, table_nid, bid_data, bid_sub).IsFound() || bid_data == 0) {
        // The node B-tree no longer leads to it: its newest node the
        // whole-file scan met in a leaf page.
        const auto found = scanner.contents_tables.find(table_nid);
        if (found == scanner.contents_tables.end()) return rows;
        bid_data = found->second.bid_data;
        bid_sub = found->second.bid_sub;
    }
    std::vector<std::uint8_t> data;
    CDataBlockMap blocks;
    // A damaged table still gives the rows it could read.
    (void)ReadNode(context, bid_data, data, &blocks);
    if (data.empty()) return rows;
    CSubnodeMap subnodes;
    (void)ReadSubnodeTree(context, bid_sub, subnodes);
    // A row matrix whose subnode tree was cut is taken from a found copy.
    FoundRowMatrices found_matrices(context, scanner.found_blocks);
    (void)ParseTableContextData(context, data, subnodes, &blocks, rows,
                                {.only_columns = only_columns,
                                 .as_property_context = kHeadersOnlyParse,
                                 .matrix_candidates = &found_matrices});
    return rows;
}

}  // namespace pst
