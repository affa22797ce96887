// Subnode trees (SLBLOCK and SIBLOCK): the subnodes of a node and the data of
// one subnode.
#pragma once

#include <cstdint>
#include <span>

#include "engine/reading_context.h"
#include "engine/subnode_map.h"
#include "platform/byte_sink.h"

namespace pst {

// Appends the subnodes of the tree named by bid_sub (nothing for 0 or an
// unreadable block), following the child blocks of an index block.
void ReadSubnodeTree(ReadingContext& context, std::uint64_t bid_sub, CSubnodeMap& map);

// Appends the entries of one subnode block; an index block's children are
// read and followed up to a bounded depth.
void ParseSubnodeBlock(ReadingContext& context, std::span<const std::uint8_t> block, CSubnodeMap& map);

// Appends the data of subnode nid and gives its own subnode-tree BID;
// false, nothing changed, when the map has no such subnode.
bool ReadSubnodeData(ReadingContext& context, std::uint32_t nid, const CSubnodeMap& map, ByteSink& out,
                     std::uint64_t& bid_sub);

}  // namespace pst
