// Subnode trees (SLBLOCK and SIBLOCK): the subnodes of a node and the data of
// one subnode.
#pragma once

#include <cstdint>
#include <span>

#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"
#include "engine/ndb/subnode_map.h"
#include "platform/byte_sink.h"

namespace pst {

// The block type byte that opens an SLBLOCK or SIBLOCK (its level follows).
inline constexpr std::uint8_t kSubnodeBlockType = 0x02;

// Appends the subnodes of the tree named by bid_sub, following the child
// blocks of an index block. Absent for bid_sub 0 (the node has no
// subnodes); damaged when a block of the tree cannot be read or is no
// subnode block (the entries of the others are appended).
ReadStatus ReadSubnodeTree(ReadingContext& context, std::uint64_t bid_sub, CSubnodeMap& map);

// Appends the entries of one subnode block; an index block's children are
// read and followed up to a bounded depth. Damaged as ReadSubnodeTree.
ReadStatus ParseSubnodeBlock(ReadingContext& context, std::span<const std::uint8_t> block, CSubnodeMap& map);

// Appends the data of subnode nid and gives its own subnode-tree BID.
// Absent, nothing changed, when the map has no such subnode; damaged when
// its data blocks cannot all be read (what can be is appended).
ReadStatus ReadSubnodeData(ReadingContext& context, std::uint32_t nid, const CSubnodeMap& map, ByteSink& out,
                           std::uint64_t& bid_sub);

}  // namespace pst
