// The rows of hierarchy tables found by their blocks (found_hierarchy_rows.h).
#include "engine/recovery/found_hierarchy_rows.h"

#include <algorithm>
#include <stdexcept>

#include "engine/ltp/property_context.h"
#include "engine/ltp/property_record_check.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/node_ids.h"
#include "engine/recovery/spill_list.h"
#include "platform/abort_poll.h"
#include "platform/failure_reason.h"

namespace pst {

FoundHierarchyRows FoundHierarchyRows::Read(ReadingContext& context, CSpillList& table_blocks,
                                            RowMatrixCandidates* matrices) {
    FoundHierarchyRows found;
    std::vector<std::uint64_t> bids;
    bids.reserve(static_cast<std::size_t>(table_blocks.GetCount()));
    table_blocks.BeginRead();
    for (std::uint64_t bid = 0; table_blocks.GetNext(&bid);) bids.push_back(bid);
    std::sort(bids.begin(), bids.end(), std::greater<>());
    bids.erase(std::unique(bids.begin(), bids.end()), bids.end());

    static constexpr std::uint16_t kColumns[] = {kPropDisplayName, kPropContainerClass, kPropLtpRowId};
    std::vector<std::uint8_t> data;
    std::vector<CPropertyBag> rows;
    for (const std::uint64_t bid : bids) {
        if (PollAbort(context.abort_poll)) break;
        data.clear();
        rows.clear();
        CDataBlockMap blocks;
        const ReadStatus read = ReadNode(context, bid, data, &blocks);
        if (data.empty()) continue;
        try {
            // A table whose row matrix is cut short still gives the rows
            // before the cut.
            const PropertyContextOptions not_a_table{.headers_only = true,
                                                     .noise_hit = read.Damage() == ReadDamage::kChecksumMismatch};
            (void)ParseTableContextData(context, data, CSubnodeMap{}, &blocks, rows,
                                        {.only_columns = kColumns,
                                         .as_property_context = not_a_table,
                                         .matrix_candidates = matrices});
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            continue;  // a table that cannot be read names nothing
        }
        std::vector<std::uint64_t> folders;
        for (const CPropertyBag& row : rows) {
            const std::uint64_t nid = row.GetLong(kPropLtpRowId);
            if (row.Find(kPropLtpRowId) == nullptr || NidType(static_cast<std::uint32_t>(nid)) != kNidTypeNormalFolder) {
                continue;
            }
            folders.push_back(nid);
        }
        // A contents table's rows are messages: a table none of whose rows
        // is a folder is no hierarchy table.
        if (folders.empty()) continue;
        const std::size_t table = found.tables_.size();
        for (const CPropertyBag& row : rows) {
            const std::uint64_t nid = row.GetLong(kPropLtpRowId);
            if (NidType(static_cast<std::uint32_t>(nid)) != kNidTypeNormalFolder) continue;
            const CPropertyNode* name = row.Find(kPropDisplayName);
            // Noise in a damaged block shows in its text: such a name is
            // none of the folder's.
            if (name == nullptr || TextShowsNoise(name->type, name->Value())) continue;
            std::string display_name = row.GetString(kPropDisplayName);
            if (display_name.empty()) continue;
            const CPropertyNode* container = row.Find(kPropContainerClass);
            std::string container_class;
            if (container != nullptr && !TextShowsNoise(container->type, container->Value())) {
                container_class = row.GetString(kPropContainerClass);
            }
            found.rows_.try_emplace(nid, Row{std::move(display_name), std::move(container_class), table});
        }
        found.tables_.push_back(std::move(folders));
    }
    return found;
}

const FoundHierarchyRows::Row* FoundHierarchyRows::Find(std::uint64_t folder_nid) const {
    const auto at = rows_.find(folder_nid);
    return at == rows_.end() ? nullptr : &at->second;
}

}  // namespace pst
