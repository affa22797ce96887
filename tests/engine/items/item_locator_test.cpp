#include "engine/items/item_locator.h"

#include <cstdint>
#include <type_traits>

#include <gtest/gtest.h>

#include "engine/items/item_ref.h"

namespace pst {
namespace {

// A bare number is never taken for an id, nor one id for the other, so a
// locator cannot be made from three numbers in some order.
static_assert(!std::is_convertible_v<std::uint64_t, NodeId>);
static_assert(!std::is_convertible_v<std::uint64_t, BlockId>);
static_assert(!std::is_convertible_v<NodeId, BlockId>);
static_assert(!std::is_convertible_v<BlockId, NodeId>);
static_assert(!std::is_constructible_v<ItemLocator, std::uint64_t, std::uint64_t, std::uint64_t>);
static_assert(!std::is_constructible_v<ItemLocator, BlockId, NodeId, BlockId>);

TEST(ItemLocator, ComparesByItsIdsAndAnItemRefIsALocator) {
    const ItemLocator a{NodeId{0x200024}, BlockId{0x104}, BlockId{0x108}};
    ItemLocator b = a;
    EXPECT_EQ(a, b);
    b.bid_sub = BlockId{};
    EXPECT_NE(a, b);
    EXPECT_TRUE(b.bid_sub.IsNone());
    EXPECT_LT(NodeId{1}, NodeId{2});

    const ItemRef ref{a, 1};
    EXPECT_EQ(static_cast<const ItemLocator&>(ref), a);
    EXPECT_NE(ref, (ItemRef{a, 0})) << "the status is part of a ref";
    EXPECT_FALSE(ref.damaged);
}

}  // namespace
}  // namespace pst
