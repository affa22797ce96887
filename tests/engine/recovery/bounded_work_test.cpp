// Hostile files that name one physical block many times: every tree a reader
// follows takes each physical block once, so the work stays within what the
// file holds.
#include <gtest/gtest.h>

#include "engine/ndb/block_reader.h"
#include "platform/little_endian.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_context.h"
#include "engine/session/pst_recovery.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/byte_sink.h"
#include "support/hostile_shapes.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

TEST(BoundedWork, TheNameToIdMapReadsItsOneEntryBlockOnce) {
    const testing::HostileShape shape = testing::NamedMapManyNames();
    auto session = testing::SessionOnImage(shape.bytes);
    (void)LoadNamedPropMap(session->reader, session->named_props);
    EXPECT_EQ(session->named_props.Size(), shape.once) << "named " << shape.names << " times";
}

TEST(BoundedWork, ADataTreeInflatesItsOneZlibBlockOnceAndNoFurtherThanABlockHolds) {
    const testing::HostileShape shape = testing::ZlibBlockNamedOften();
    auto session = testing::SessionOnImage(shape.bytes);
    MemorySink out;
    (void)ReadXBlockTree(session->reader, shape.tree_bid, out);
    EXPECT_EQ(out.Size(), shape.once) << "named " << shape.names << " times";
}

TEST(BoundedWork, ASubnodeTreeParsesItsOneLeafBlockOnce) {
    const testing::HostileShape shape = testing::SubnodeBlockNamedOften();
    auto session = testing::SessionOnImage(shape.bytes);
    CSubnodeMap map;
    (void)ReadSubnodeTree(session->reader, shape.tree_bid, map);
    EXPECT_EQ(map.Size(), shape.once) << "named " << shape.names << " times";
}

// A multi-block node whose data tree names one heap block under many BIDs,
// and blocks that overlap one another: each file byte joins the node's data
// once.
TEST(BoundedWork, ANodeJoinsEachPhysicalBlockOnce) {
    for (PageRules rules : {PageRules::Unicode, PageRules::FourK}) {
        testing::SyntheticPst image(rules);
        const auto heap = testing::FolderPropertyContext("Inbox");
        const std::uint64_t at = image.AddBlock(0x100, heap);
        std::vector<std::uint8_t> xblock(8, 0);
        xblock[0] = 0x01;
        xblock[1] = 1;
        std::uint16_t count = 0;
        const auto add = [&](std::uint64_t bid, std::uint64_t offset, std::size_t size) {
            image.NameBlock(bid, offset, static_cast<std::uint16_t>(size));
            xblock.resize(xblock.size() + 8);
            WriteLe64(&xblock[xblock.size() - 8], bid);
            ++count;
        };
        add(0x100, at, heap.size());
        for (std::uint64_t i = 1; i < 300; ++i) add(0x100 + 4 * i, at, heap.size());        // the same block
        for (std::uint64_t i = 1; i < 8; ++i) add(0x2000 + 4 * i, at + 2 * i, heap.size());  // overlapping it
        WriteLe16(&xblock[2], count);
        image.AddBlock(0x3002, xblock);
        auto session = testing::SessionOnImage(image.Build());
        std::vector<std::uint8_t> data;
        CDataBlockMap map;
        EXPECT_EQ(ReadNode(session->reader, 0x3002, data, &map), ReadStatus::Damaged(ReadDamage::kBlockRepeated))
            << "a tree that names one block again is damaged";
        EXPECT_EQ(data.size(), heap.size()) << static_cast<int>(rules);
        EXPECT_EQ(map.starts.size(), 1u);
    }
}

}  // namespace
}  // namespace pst
