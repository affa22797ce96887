// Property contexts (one bag of properties) and table contexts (one bag per
// row) read from a node's data, parsed from its heap-on-node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_bag.h"
#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"
#include "engine/ndb/subnode_map.h"

namespace pst {

// One record of a property context: identifier, type, and the value itself
// or the HNID of the value (2 + 2 + 4 bytes).
inline constexpr std::size_t kPcRecordSize = 8;

// True for the property types whose value sits in a property-context record
// or table cell itself rather than behind an HNID.
bool IsInlineType(std::uint16_t type);

// Reads a node's data: its first block (ReadCheckedBlock's outcome; data
// untouched unless found or only its CRC failed), then through ReadNodeData
// (damaged when the data is no heap, blocks of its tree are missing or
// their CRCs fail; the rest is in data).
ReadStatus ReadNode(ReadingContext& context, std::uint64_t bid_data, std::vector<std::uint8_t>& data,
                    CDataBlockMap* map);

// Reads the property context of a node into bag: ReadNode's outcome, or
// damaged when the data is no property or table context (bag untouched).
ReadStatus ReadPropertyContext(ReadingContext& context, std::uint64_t bid_data, CPropertyBag& bag,
                               const CSubnodeMap& subnodes, CDataBlockMap& blocks);

// The bytes of values kept in subnodes that one context holds in memory at
// most: 16 MiB. Tests only: SetHeldSubnodeBytesPerContextForTests changes
// it for the whole process (0: the default again).
std::size_t HeldSubnodeBytesPerContext();
void SetHeldSubnodeBytesPerContextForTests(std::size_t bytes);

// How ParsePropertyContextData reads a property context.
struct PropertyContextOptions {
    // Values kept in subnodes are skipped, except the transport headers
    // (a caller that lists rather than opens).
    bool headers_only = false;
    // The data's block failed its checksum: text values that show noise
    // (TextShowsNoise) are dropped (damaged, kInvalidProperties), and records
    // whose page map noise took are still read from where they stand.
    bool noise_hit = false;
};
// The read of a caller that lists rather than opens.
inline constexpr PropertyContextOptions kHeadersOnlyParse{.headers_only = true, .noise_hit = false};

// Parses node data that is a property context into bag. A value kept in a
// subnode is held in memory when it is 9 bytes to 1 MiB long and the context
// holds no more than HeldSubnodeBytesPerContext() such bytes with it; any
// other goes to a ".Bin" file of the context's value folder (left out when
// it cannot be made). blocks: where each block of joined data starts, for
// the heap items past the first block (none for data of one block).
// Found, bag untouched, when the data is a table context. Damaged (kNotHeap)
// when the data has no heap header or page map, or is neither a property nor
// a table context; damaged (kMissingBlock), with the other values, when the
// context names a value kept in a subnode that the map lacks (also one
// headers_only skips) or whose data cannot be read whole.
ReadStatus ParsePropertyContextData(ReadingContext& context, std::span<const std::uint8_t> data, CPropertyBag& bag,
                                    const CSubnodeMap& subnodes, const CDataBlockMap* blocks,
                                    PropertyContextOptions options = {});

// The blocks the whole-file scan found that may stand in for a table's row
// matrix whose subnode cannot be read whole (its subnode tree was cut).
class RowMatrixCandidates {
public:
    virtual ~RowMatrixCandidates() = default;
    // Calls visit with the BID and bytes of each found data block of exactly
    // size bytes, newest BID first, until visit returns true.
    virtual void Visit(std::size_t size,
                       const std::function<bool(std::uint64_t bid, std::span<const std::uint8_t> bytes)>& visit) = 0;
};

// How ParseTableContextData reads a table context.
struct TableContextOptions {
    // When not empty, the rows hold just the values of these property ids (a
    // caller that looks up a few columns of every row); the other cells still
    // take the heap items and subnodes they name, so every value kept is the
    // one a full read gives.
    std::span<const std::uint16_t> only_columns;
    // Data that is a property context instead is parsed as one with these
    // options, for its outcome alone (its values are dropped).
    PropertyContextOptions as_property_context;
    // A row matrix kept in a subnode that cannot be read whole is taken from
    // the newest candidate of exactly rows x row width bytes whose every row
    // starts with the row id the row index gives for its position; none
    // such, the rows its blocks still gave, and none at all when they gave
    // nothing (no rows are guessed from the heap). An older copy of fewer
    // rows, or one of another table, is never taken.
    RowMatrixCandidates* matrix_candidates = nullptr;
};

// Parses node data that is a table context, appending one bag per row. A
// heap item or subnode named by more than one cell is the value of the first
// of them only; values kept in subnodes are held in memory or written to
// files as ParsePropertyContextData does, counting all the rows of the table
// as one context. Damaged (kNotHeap) when the data has no heap header or
// page map, or is neither a property nor a table context; damaged
// (kMissingRows), with the rows that could be read, when the row matrix does
// not hold whole every row the row index counts (its subnode cannot be read
// whole, it cannot be located, or it ends inside a row) or a page of the row
// index is not in the heap; damaged (kMissingRows) with no rows when the
// table's header cannot be read (its table info or row index is not in the
// heap or is not one, or the index is deeper than any). Found with no rows
// only for a table of no rows: its row index's root is 0 or holds no records.
ReadStatus ParseTableContextData(ReadingContext& context, std::span<const std::uint8_t> data,
                                 const CSubnodeMap& subnodes, const CDataBlockMap* blocks,
                                 std::vector<CPropertyBag>& rows, TableContextOptions options = {});

}  // namespace pst
