// The rows of hierarchy tables found by their blocks, and of a folder's own
// table (found_hierarchy_rows.h).
#include "engine/recovery/found_hierarchy_rows.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "engine/ltp/property_context.h"
#include "engine/ltp/property_record_check.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/recovery/spill_list.h"
#include "platform/abort_poll.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

constexpr std::uint16_t kHierarchyColumns[] = {kPropDisplayName, kPropContainerClass, kPropLtpRowId};

// The NID of the folder a hierarchy table's row names; 0 when its row id is
// missing or no folder's.
std::uint64_t FolderNidOfRow(const CPropertyBag& row) {
    const std::uint64_t nid = row.GetLong(kPropLtpRowId);
    const bool names_a_folder =
        row.Find(kPropLtpRowId) != nullptr && NidType(static_cast<std::uint32_t>(nid)) == kNidTypeNormalFolder;
    return names_a_folder ? nid : 0;
}

// The subfolder a row names with its name and class; nothing when it names
// no folder or no name. Noise in a damaged block shows in its text: such a
// name is none of the folder's, such a class is left out.
std::optional<FoundHierarchyRows::Subfolder> SubfolderOfRow(const CPropertyBag& row) {
    const std::uint64_t nid = FolderNidOfRow(row);
    const CPropertyNode* name = row.Find(kPropDisplayName);
    if (nid == 0 || name == nullptr || TextShowsNoise(name->type, name->Value())) return std::nullopt;
    FoundHierarchyRows::Subfolder subfolder{nid, row.GetString(kPropDisplayName), {}};
    if (subfolder.display_name.empty()) return std::nullopt;
    const CPropertyNode* container = row.Find(kPropContainerClass);
    if (container != nullptr && !TextShowsNoise(container->type, container->Value())) {
        subfolder.container_class = row.GetString(kPropContainerClass);
    }
    return subfolder;
}

// Parses a table's data into rows of the hierarchy columns; false when it
// cannot be read (a table that cannot be read names nothing). A table whose
// row matrix is cut short still gives the rows before the cut.
bool ParseHierarchyRows(ReadingContext& context, std::span<const std::uint8_t> data, const CSubnodeMap& subnodes,
                        const CDataBlockMap* blocks, bool noise_hit, RowMatrixCandidates* matrices,
                        std::vector<CPropertyBag>& rows) {
    try {
        const PropertyContextOptions not_a_table{.headers_only = true, .noise_hit = noise_hit};
        (void)ParseTableContextData(context, data, subnodes, blocks, rows,
                                    {.only_columns = kHierarchyColumns,
                                     .as_property_context = not_a_table,
                                     .matrix_candidates = matrices});
        return true;
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return false;
    }
}

}  // namespace

FoundHierarchyRows FoundHierarchyRows::Read(ReadingContext& context, CSpillList& table_blocks,
                                            RowMatrixCandidates* matrices) {
    FoundHierarchyRows found;
    std::vector<std::uint64_t> bids;
    bids.reserve(static_cast<std::size_t>(table_blocks.GetCount()));
    table_blocks.BeginRead();
    for (std::uint64_t bid = 0; table_blocks.GetNext(&bid);) bids.push_back(bid);
    std::sort(bids.begin(), bids.end(), std::greater<>());
    bids.erase(std::unique(bids.begin(), bids.end()), bids.end());

    std::vector<std::uint8_t> data;
    std::vector<CPropertyBag> rows;
    for (const std::uint64_t bid : bids) {
        if (PollAbort(context.abort_poll)) break;
        data.clear();
        rows.clear();
        CDataBlockMap blocks;
        const ReadStatus read = ReadNode(context, bid, data, &blocks);
        if (data.empty()) continue;
        if (!ParseHierarchyRows(context, data, CSubnodeMap{}, &blocks,
                                read.Damage() == ReadDamage::kChecksumMismatch, matrices, rows)) {
            continue;
        }
        std::vector<std::uint64_t> folders;
        for (const CPropertyBag& row : rows) {
            if (const std::uint64_t nid = FolderNidOfRow(row); nid != 0) folders.push_back(nid);
        }
        // A contents table's rows are messages: a table none of whose rows
        // is a folder is no hierarchy table.
        if (folders.empty()) continue;
        const std::size_t table = found.tables_.size();
        for (const CPropertyBag& row : rows) {
            std::optional<Subfolder> subfolder = SubfolderOfRow(row);
            if (!subfolder) continue;
            const std::uint64_t nid = subfolder->nid;
            Row named{std::move(subfolder->display_name), std::move(subfolder->container_class), table};
            if (found.rows_.try_emplace(nid, std::move(named)).second) found.named_.push_back(nid);
        }
        found.tables_.push_back(std::move(folders));
    }
    // Tables go newest first: one that names a folder a table before it
    // names too was written over by that one, whether or not that row gave
    // a name.
    std::unordered_map<std::uint64_t, std::size_t> newest_table;
    found.superseded_.assign(found.tables_.size(), false);
    for (std::size_t table = 0; table < found.tables_.size(); ++table) {
        for (const std::uint64_t nid : found.tables_[table]) {
            if (newest_table.try_emplace(nid, table).first->second < table) found.superseded_[table] = true;
        }
    }
    return found;
}

std::vector<FoundHierarchyRows::Subfolder> FoundHierarchyRows::ReadOwnTable(ReadingContext& context,
                                                                            std::uint64_t folder_nid,
                                                                            RowMatrixCandidates* matrices) {
    std::vector<Subfolder> subfolders;
    const std::uint64_t table_nid = (folder_nid & ~std::uint64_t{0x1F}) | kNidTypeHierarchyTable;
    std::uint64_t bid_data = 0, bid_sub = 0;
    if (!FindNodeInNbt(context, context.nbt_root, table_nid, bid_data, bid_sub).IsFound() || bid_data == 0) {
        return subfolders;
    }
    std::vector<std::uint8_t> data;
    CDataBlockMap blocks;
    const ReadStatus read = ReadNode(context, bid_data, data, &blocks);
    if (data.empty()) return subfolders;
    CSubnodeMap subnodes;
    // A table whose subnode tree is cut may still find its matrix among
    // the candidates.
    (void)ReadSubnodeTree(context, bid_sub, subnodes);
    std::vector<CPropertyBag> rows;
    if (!ParseHierarchyRows(context, data, subnodes, &blocks, read.Damage() == ReadDamage::kChecksumMismatch,
                            matrices, rows)) {
        return subfolders;
    }
    for (const CPropertyBag& row : rows) {
        if (std::optional<Subfolder> subfolder = SubfolderOfRow(row)) subfolders.push_back(std::move(*subfolder));
    }
    return subfolders;
}

const FoundHierarchyRows::Row* FoundHierarchyRows::Find(std::uint64_t folder_nid) const {
    const auto at = rows_.find(folder_nid);
    return at == rows_.end() ? nullptr : &at->second;
}

}  // namespace pst
