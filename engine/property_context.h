// Property contexts (one bag of properties) and table contexts (one bag per
// row) read from a node's data, parsed from its heap-on-node.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/heap_on_node.h"
#include "engine/property_bag.h"
#include "engine/reading_context.h"
#include "engine/subnode_map.h"

namespace pst {

// Reads a node's data: its first block through ReadNodeData. False when the
// first block cannot be read.
bool ReadNode(ReadingContext& context, std::uint64_t bid_data, std::vector<std::uint8_t>& data, CDataBlockMap* map);

// Reads the property context of a node into bag; nothing when the node's
// first block cannot be read.
void ReadPropertyContext(ReadingContext& context, std::uint64_t bid_data, CPropertyBag& bag,
                         const CSubnodeMap& subnodes, CDataBlockMap& blocks);

// Parses node data: a property context fills bag; a table context (only with
// table and rows given) appends one bag per row. With headers_only, values
// kept in subnodes are skipped except the transport headers. In a table, a
// heap item or subnode named by more than one cell is the value of the first
// of them only. Values kept in subnodes are copied to files in the context's
// value folder.
void ParseHeapOnNode(ReadingContext& context, std::span<const std::uint8_t> data, CPropertyBag& bag,
                     const CSubnodeMap& subnodes, std::vector<CPropertyBag>* rows, const CDataBlockMap* blocks,
                     bool headers_only, bool table);

}  // namespace pst
