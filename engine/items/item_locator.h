// Which item: its node id and the blocks of its data and of its subnode
// tree, as its node B-tree entry gives them. The ids are small strong types
// so that a node id is never passed where a block id is wanted, nor the
// three of a locator in another order.
#pragma once

#include <compare>
#include <cstdint>

namespace pst {

// A node id (NID). NIDs are 32-bit in the file; the high half is 0.
struct NodeId {
    std::uint64_t value = 0;

    constexpr NodeId() = default;
    constexpr explicit NodeId(std::uint64_t nid) : value(nid) {}
    auto operator<=>(const NodeId&) const = default;
};

// A block id (BID); 0 is no block.
struct BlockId {
    std::uint64_t value = 0;

    constexpr BlockId() = default;
    constexpr explicit BlockId(std::uint64_t bid) : value(bid) {}
    auto operator<=>(const BlockId&) const = default;
    constexpr bool IsNone() const { return value == 0; }
};

// A message node: the first three fields of its node B-tree entry.
struct ItemLocator {
    NodeId nid;
    BlockId bid_data;
    BlockId bid_sub;  // none when the item has no subnode tree

    bool operator==(const ItemLocator&) const = default;
};

}  // namespace pst
