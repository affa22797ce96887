// The found nodes of one parent, in the order found, from the index beside
// the five lists: it catches up with nodes appended after it was made (a
// further scan, a snapshot) and leaves a sequential read of the lists alone.
#include <gtest/gtest.h>

#include <vector>

#include "engine/deleted_item_scanner.h"

namespace pst {
namespace {

std::vector<std::uint64_t> NidsOf(const std::vector<FoundNodeLists::Node>& nodes) {
    std::vector<std::uint64_t> nids;
    for (const FoundNodeLists::Node& node : nodes) nids.push_back(node.nid);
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

    const std::vector<FoundNodeLists::Node> of_3 = lists.NodesWithParent(3);
    EXPECT_EQ(NidsOf(of_3), expected_of_parent_3);
    const std::uint64_t i = 3 + 7 * 100;  // the 101st node of parent 3
    EXPECT_EQ(of_3[100].bid_data, 0x100 + 4 * i);
    EXPECT_EQ(of_3[100].bid_sub, i % 5 == 0 ? 0 : 0x202 + 4 * i);
    EXPECT_EQ(of_3[100].flag, i % 3);
    EXPECT_TRUE(lists.NodesWithParent(99).empty());

    // Appended later: the index catches up, keeping the order.
    lists.Append(0x99, 0x98, 0, 3, 1);
    lists.Append(0x77, 0x76, 0, 99, 1);
    expected_of_parent_3.push_back(0x99);
    EXPECT_EQ(NidsOf(lists.NodesWithParent(3)), expected_of_parent_3);
    EXPECT_EQ(NidsOf(lists.NodesWithParent(99)), std::vector<std::uint64_t>{0x77});

    // The sequential read goes on where it was.
    ASSERT_TRUE(lists.GetNext(nid, bid_data, bid_sub, parent, flag));
    EXPECT_EQ(nid, 0x24u + 32);
    EXPECT_EQ(parent, 1u);
}

}  // namespace
}  // namespace pst
