// Property contexts (one bag of properties) and table contexts (one bag per
// row) read from a node's data, parsed from its heap-on-node.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Parses node data: a property context fills bag; a table context (only with
// table and rows given) appends one bag per row. With headers_only, values
// kept in subnodes are skipped except the transport headers. In a table, a
// heap item or subnode named by more than one cell is the value of the first
// of them only. A value kept in a subnode is held in memory when it is 9
// bytes to 1 MiB long and the context (a property context, or all the rows
// of a table) holds no more than HeldSubnodeBytesPerContext() such bytes
// with it; any other goes to a ".Bin" file of the context's value folder
// (left out when it cannot be made). Damaged (kNotHeap) when the data has no heap header or page
// map, or is neither a property nor a table context; damaged
// (kMissingBlock), with the other values, when a property context names a
// value kept in a subnode that the map lacks (also one headers_only skips)
// or whose data cannot be read whole; damaged (kMissingRows), with the rows
// that could be read, when a table's row matrix does not hold whole every
// row its row index counts (its subnode cannot be read whole, it cannot be
// located, or it ends inside a row). With only_columns given, a table's
// rows hold just the values of those property ids (a caller that looks up a
// few columns of every row); the other cells still take the heap items and
// subnodes they name, so every value kept is the one a full read gives.
// noise_hit: the data's block failed its checksum; a property context's
// text values that show noise (TextShowsNoise) are dropped (damaged,
// kInvalidProperties).
// The bytes of values kept in subnodes that one context holds in memory at
// most: 16 MiB. Tests only: SetHeldSubnodeBytesPerContextForTests changes
// it for the whole process (0: the default again).
std::size_t HeldSubnodeBytesPerContext();
void SetHeldSubnodeBytesPerContextForTests(std::size_t bytes);

ReadStatus ParseHeapOnNode(ReadingContext& context, std::span<const std::uint8_t> data, CPropertyBag& bag,
                           const CSubnodeMap& subnodes, std::vector<CPropertyBag>* rows, const CDataBlockMap* blocks,
                           bool headers_only, bool table, std::span<const std::uint16_t> only_columns = {},
                           bool noise_hit = false);

}  // namespace pst
