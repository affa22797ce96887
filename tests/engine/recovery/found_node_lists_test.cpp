// The found nodes of one parent, in the order found and each data block
// once, from the index beside the five lists: it catches up with nodes
// appended after it was made (a further scan, a snapshot) and leaves a
// sequential read of the lists alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <vector>

#include "engine/recovery/deleted_item_scanner.h"

namespace pst {
namespace {

std::vector<std::uint64_t> NidsOf(FoundNodeLists& lists, std::uint64_t parent) {
    std::vector<std::uint64_t> nids;
    for (const FoundNodeLists::NodeRef ref : lists.NodesWithParent(parent)) nids.push_back(lists.NodeAt(ref).nid);
    return nids;
}

TEST(FoundNodeLists, NodesOfOneParentInTheOrderFoundAcrossSpilledRecords) {
    FoundNodeLists lists("A", "B", "C", "D", "E");
    // Enough nodes that every list spills to its file (8192 records per
    // chunk of the 8-byte lists).
    const std::uint64_t count = 20000;
    std::vector<std::uint64_t> expected_of_parent_3;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t parent = i % 7;
        lists.Append(0x24 + 32 * i, 0x100 + 4 * i, i % 5 == 0 ? 0 : 0x202 + 4 * i, parent,
                     static_cast<std::uint8_t>(i % 3));
        if (parent == 3) expected_of_parent_3.push_back(0x24 + 32 * i);
    }
    lists.BeginRead();
    std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
    std::uint8_t flag = 0;
    ASSERT_TRUE(lists.GetNext(nid, bid_data, bid_sub, parent, flag));

    EXPECT_EQ(NidsOf(lists, 3), expected_of_parent_3);
    const FoundNodeLists::ParentNodes of_3 = lists.NodesWithParent(3);
    const std::uint64_t i = 3 + 7 * 100;  // the 101st node of parent 3
    EXPECT_EQ(of_3[100].bid_data, 0x100 + 4 * i);
    const FoundNodeLists::Node node = lists.NodeAt(of_3[100]);
    EXPECT_EQ(node.nid, 0x24 + 32 * i);
    EXPECT_EQ(node.bid_data, 0x100 + 4 * i);
    EXPECT_EQ(node.bid_sub, i % 5 == 0 ? 0 : 0x202 + 4 * i);
    EXPECT_EQ(node.flag, i % 3);
    EXPECT_TRUE(lists.NodesWithParent(99).empty());

    // Appended later: the index catches up, keeping the order.
    lists.Append(0x99, 0x98, 0, 3, 1);
    lists.Append(0x77, 0x76, 0, 99, 1);
    expected_of_parent_3.push_back(0x99);
    EXPECT_EQ(NidsOf(lists, 3), expected_of_parent_3);
    EXPECT_EQ(NidsOf(lists, 99), std::vector<std::uint64_t>{0x77});

    // The sequential read goes on where it was.
    ASSERT_TRUE(lists.GetNext(nid, bid_data, bid_sub, parent, flag));
    EXPECT_EQ(nid, 0x24u + 32);
    EXPECT_EQ(parent, 1u);
}

// Stale copies of one message name its data block again and again (a file
// whose body repeats holds thousands): each parent keeps the first node per
// block, in the order found, so the index grows with the distinct items, not
// with the copies. Another parent's node naming the block is its own.
TEST(FoundNodeLists, EachDataBlockOncePerParentTheFirstNodeFound) {
    FoundNodeLists lists("A", "B", "C", "D", "E");
    for (int copy = 0; copy < 3000; ++copy) {
        lists.Append(0x24, 0x100, 0x102, 3, 1);
        lists.Append(0x44, 0x200, copy == 0 ? 0 : 0x202, 3, static_cast<std::uint8_t>(copy == 0 ? 4 : 1));
        lists.Append(0x64, 0x100, 0, 5, 1);
    }
    lists.Append(0x84, 0x300, 0, 3, 1);
    ASSERT_EQ(NidsOf(lists, 3), (std::vector<std::uint64_t>{0x24, 0x44, 0x84}));
    const FoundNodeLists::Node second = lists.NodeAt(lists.NodesWithParent(3)[1]);
    EXPECT_EQ(second.bid_sub, 0u);  // the first node's, not a later copy's
    EXPECT_EQ(second.flag, 4);
    EXPECT_EQ(NidsOf(lists, 5), std::vector<std::uint64_t>{0x64});
    // A later append of a block the parent has is still dropped.
    lists.Append(0x94, 0x200, 0, 3, 1);
    EXPECT_EQ(NidsOf(lists, 3), (std::vector<std::uint64_t>{0x24, 0x44, 0x84}));
}

// A parent with many items: a copy found long after the first one (after the
// index's table of the parent's blocks grew many times) is still dropped,
// also when the index catches up in several steps.
TEST(FoundNodeLists, ACopyFoundAfterManyOtherBlocksIsStillDropped) {
    FoundNodeLists lists("A", "B", "C", "D", "E");
    constexpr std::uint64_t kBlocks = 5000;
    std::vector<std::uint64_t> expected;
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
        lists.Append(0x24 + 32 * i, 0x1000 + 4 * (i * 7919 % kBlocks), 0, 3, 1);
        expected.push_back(0x24 + 32 * i);
    }
    ASSERT_EQ(lists.NodesWithParent(3).size(), kBlocks);
    for (std::uint64_t i = kBlocks; i-- > 0;) lists.Append(0x8000000 + i, 0x1000 + 4 * i, 0, 3, 1);
    lists.Append(0x44, 0x4, 0, 3, 1);
    expected.push_back(0x44);
    EXPECT_EQ(NidsOf(lists, 3), expected);
}

// Many parents, among them 0 and the largest NID, and blocks named again
// under the same and other parents, more than one sorting run of the index
// holds: each parent's nodes are those of a plain walk of the lists, first
// node per block, in the order found, also after a catch-up. A range given
// before the catch-up still reads the index it came from.
TEST(FoundNodeLists, EveryParentAsAWalkOfTheListsGivesIt) {
    FoundNodeLists lists("A", "B", "C", "D", "E");
    const std::vector<std::uint64_t> parents{0, 3, 0x122, 0xFFFFFFFFull, ~std::uint64_t{0}};
    std::uint64_t state = 12345;
    const auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 33;
    };
    const auto append = [&](std::uint64_t count) {
        for (std::uint64_t k = 0; k < count; ++k) {
            const std::uint64_t record = lists.nid.GetCount();
            lists.Append(0x24 + 32 * record, 0x100 + 4 * (next() % 9000), 0, parents[next() % parents.size()], 1);
        }
    };
    const auto walked = [&](std::uint64_t parent) {
        std::vector<std::uint64_t> nids;
        std::vector<std::uint64_t> blocks;
        lists.BeginRead();
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, node_parent = 0;
        std::uint8_t flag = 0;
        while (lists.GetNext(nid, bid_data, bid_sub, node_parent, flag)) {
            if (node_parent != parent || std::find(blocks.begin(), blocks.end(), bid_data) != blocks.end()) continue;
            blocks.push_back(bid_data);
            nids.push_back(nid);
        }
        return nids;
    };
    append(30000);
    const FoundNodeLists::ParentNodes before = lists.NodesWithParent(3);
    const std::vector<std::uint64_t> walked_before = walked(3);
    for (std::uint64_t parent : parents) EXPECT_EQ(NidsOf(lists, parent), walked(parent)) << parent;
    append(5000);
    for (std::uint64_t parent : parents) EXPECT_EQ(NidsOf(lists, parent), walked(parent)) << parent;
    EXPECT_TRUE(NidsOf(lists, 4).empty());
    std::vector<std::uint64_t> kept;
    for (const FoundNodeLists::NodeRef ref : before) kept.push_back(lists.NodeAt(ref).nid);
    EXPECT_EQ(kept, walked_before);
}

}  // namespace
}  // namespace pst
