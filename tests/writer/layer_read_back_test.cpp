// Each layer the PST writer writes, read back by the engine's own parser:
// a heap-on-node, a table context and the node B-tree's pages, each also
// from a damaged copy, where the reader must keep what still validates and
// give nothing wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/btree_page.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "platform/little_endian.h"
#include "support/fixtures.h"
#include "writer/data_tree_writer.h"
#include "writer/heap_writer.h"
#include "writer/ndb_writer.h"
#include "writer/table_context_writer.h"

namespace pst::writer {
namespace {

namespace fs = std::filesystem;

// Item sizes run from 1 to 3000 bytes, e.g. index 0 gives 1 byte, 1 gives 398 and 8 gives 3176 %
// 3000 + 1 = 177, so sixty items cannot share one heap page. The content depends on the index, so
// a fetch that returns a neighbouring item's bytes fails the comparison.
std::vector<std::uint8_t> ItemBytes(std::size_t index) {
    std::vector<std::uint8_t> bytes(1 + (index * 397) % 3000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(index * 31 + i);
    return bytes;
}

// Overwrites bytes of a copy of the file at offset.
fs::path DamagedCopy(const fs::path& file, const fs::path& copy, std::uint64_t offset,
                     const std::vector<std::uint8_t>& bytes) {
    // overwrite_existing lets the same copy path be reused without an error.
    fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
    // Opening with in | out keeps the copied contents, so only the bytes written below differ from
    // the original.
    std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return copy;
}

TEST(WrittenLayers, AHeapGivesEveryItemBackAndADamagedPageOnlyLosesItsOwnItems) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "heap.pst";
    std::vector<std::uint32_t> hids;
    std::uint64_t bid = 0;
    {
        NdbWriter ndb(file);
        DataTreeWriter tree(ndb);
        HeapWriter heap(tree, kClientPropertyContext);
        for (std::size_t i = 0; i < 60; ++i) hids.push_back(heap.Allocate(ItemBytes(i)));
        // hids[3] becomes the heap's user root, which is checked against the header further down.
        heap.Finish(hids[3]);
        // The returned bid names the node's data tree and is the key that ReadNode uses below.
        bid = tree.Finish();
        ndb.Close();
    }
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(file)) << session.GetErrorText();
    std::vector<std::uint8_t> data;
    CDataBlockMap blocks;
    // blocks records where each data block starts inside the concatenated data, which
    // FetchHeapValue needs to map a heap id to its page.
    ASSERT_TRUE(ReadNode(session.reader, bid, data, &blocks).IsFound());
    ASSERT_GT(blocks.starts.size(), 2u) << "the items fill several heap pages";
    HeapHeader header;
    ASSERT_TRUE(ReadHeapHeader(data, header));
    EXPECT_EQ(header.client, kClientPropertyContext);
    EXPECT_EQ(header.user_root, hids[3]);
    for (std::size_t i = 0; i < hids.size(); ++i) {
        std::uint32_t start = 0, end = 0;
        // On success start and end are byte offsets into data that bound the item.
        ASSERT_TRUE(FetchHeapValue(data, header.page_map, hids[i], &blocks, start, end)) << i;
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + start, data.begin() + end), ItemBytes(i)) << i;
    }

    // The page header of the heap's last block names a page map past its
    // end: the block fails its CRC, its items are not found, and those of
    // the pages before still read as written.
    std::vector<std::uint8_t> xblock;
    // Reading bid as a single block gives the raw index block, whose 64-bit child bids start at
    // byte 8, so page k's bid is at 8 + 8 * k, e.g. byte 32 for page 3.
    ASSERT_TRUE(ReadBlock(session.reader, bid, xblock).IsFound());
    const std::size_t last_page = blocks.starts.size() - 1;
    ASSERT_GE(xblock.size(), 8 + 8 * (last_page + 1));
    std::uint64_t offset = 0, size = 0;
    // offset is where the last page's stored bytes begin in the file, so its first two bytes are
    // the page header's page-map offset.
    ASSERT_TRUE(FindBlock(session.reader, ReadLe64(&xblock[8 + 8 * last_page]), offset, size).IsFound());
    std::vector<std::uint8_t> page_map_past_end = {0xFF, 0xFF};
    // The bytes are encoded the way the file's blocks are stored, so the reader decodes them to
    // 0xFFFF, an offset past the block's end.
    EncodeBlock(page_map_past_end.data(), page_map_past_end.size(), 0, kCryptPermute);
    const fs::path copy = DamagedCopy(file, scratch.Path() / "heap-damaged.pst", offset, page_map_past_end);
    CPstRecovery damaged(scratch.Path());
    ASSERT_TRUE(damaged.OpenSourceFile(copy)) << damaged.GetErrorText();
    std::vector<std::uint8_t> cut;
    CDataBlockMap cut_blocks;
    const ReadStatus status = ReadNode(damaged.reader, bid, cut, &cut_blocks);
    EXPECT_TRUE(status.IsDamaged());
    EXPECT_EQ(status.Damage(), ReadDamage::kChecksumMismatch);
    // The damaged block still contributes its full length, so later blocks keep their offsets
    // within cut.
    EXPECT_EQ(cut.size(), data.size()) << "a block noise hit is read as it is";
    std::size_t lost = 0;
    for (std::size_t i = 0; i < hids.size(); ++i) {
        std::uint32_t start = 0, end = 0;
        const bool found = FetchHeapValue(cut, header.page_map, hids[i], &cut_blocks, start, end);
        // The upper 16 bits of a heap id give its page index, e.g. 0x00030020 lies on page 3; only
        // items on the overwritten last page must go missing.
        if (hids[i] >> 16 == last_page) {
            ++lost;
            EXPECT_FALSE(found) << i;
        } else {
            ASSERT_TRUE(found) << i;
            EXPECT_EQ(std::vector<std::uint8_t>(cut.begin() + start, cut.begin() + end), ItemBytes(i)) << i;
        }
    }
    // Confirms the damaged page really held items, so the check above tested something.
    EXPECT_GT(lost, 0u);
}

constexpr std::uint32_t kTagName = 0x3001001F;
constexpr std::uint32_t kTagSize = 0x0E080003;
// Enough rows that the row matrix no longer fits in the heap and moves to a subnode, as asserted
// after writing.
constexpr std::size_t kRows = 900;

// Encodes the ASCII text as UTF-16LE by pairing each character with a zero byte, e.g. "row 7"
// becomes 10 bytes.
std::vector<std::uint8_t> NameOfRow(std::uint32_t row_id) {
    const std::string text = "row " + std::to_string(row_id);
    std::vector<std::uint8_t> utf16;
    for (char c : text) {
        utf16.push_back(static_cast<std::uint8_t>(c));
        utf16.push_back(0);
    }
    return utf16;
}

// Each row must carry its id in 0x67F2, a size of id * 3 and the name built by NameOfRow for that
// id.
void ExpectRowAsWritten(const CPropertyBag& row) {
    const CPropertyNode* id = row.Find(0x67F2);
    ASSERT_NE(id, nullptr);
    const std::uint32_t row_id = row.GetLong(0x67F2);
    EXPECT_EQ(row.GetLong(0x0E08), row_id * 3) << row_id;
    const auto name = row.GetBytes(0x3001);
    ASSERT_TRUE(name) << row_id;
    EXPECT_EQ(*name, NameOfRow(row_id)) << row_id;
}

TEST(WrittenLayers, ATableContextGivesEveryRowBackAndALostMatrixBlockOnlyTheRowsBeforeIt) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "table.pst";
    std::uint64_t bid_data = 0, bid_sub = 0;
    {
        NdbWriter ndb(file);
        SubnodeList subnodes(ndb);
        TableContextWriter table(ndb, {kTagName, kTagSize}, subnodes);
        for (std::uint32_t row_id = 1; row_id <= kRows; ++row_id) {
            OutValue name{NameOfRow(row_id), {}, {}};
            OutValue size{{}, {}, {}};
            size.bytes.resize(4);
            WriteLe32(size.bytes.data(), row_id * 3);
            // The value pointers follow the column order given by the tag list passed to the
            // writer.
            table.AddRow(row_id, {&name, &size});
        }
        bid_data = table.Finish();
        // Written after table.Finish, which is where the matrix subnode gets added; a bid of 0
        // would mean no subnodes were needed.
        bid_sub = subnodes.Write();
        ndb.Close();
    }
    ASSERT_NE(bid_sub, 0u) << "the row matrix outgrew the heap";

    // Each call opens a fresh session on the given path. EXPECT is used instead of ASSERT because
    // gtest's ASSERT only works in functions returning void.
    auto read_table = [&](const fs::path& path, std::vector<CPropertyBag>& rows) {
        CPstRecovery session(scratch.Path());
        EXPECT_TRUE(session.OpenSourceFile(path)) << session.GetErrorText();
        std::vector<std::uint8_t> data;
        CDataBlockMap blocks;
        EXPECT_TRUE(ReadNode(session.reader, bid_data, data, &blocks).IsFound());
        CSubnodeMap subnodes;
        EXPECT_TRUE(ReadSubnodeTree(session.reader, bid_sub, subnodes).IsFound());
        return std::make_pair(ParseTableContextData(session.reader, data, subnodes, &blocks, rows), subnodes);
    };
    std::vector<CPropertyBag> rows;
    const auto read = read_table(file, rows);
    const ReadStatus& status = read.first;
    const CSubnodeMap& subnodes = read.second;
    ASSERT_TRUE(status.IsFound());
    ASSERT_EQ(rows.size(), kRows);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows must come back in write order, so index i holds row id i + 1.
        EXPECT_EQ(rows[i].GetLong(0x67F2), i + 1);
        ExpectRowAsWritten(rows[i]);
    }

    // The matrix's second block is overwritten: the rows of its first block
    // are kept, the rest are reported lost, none is read wrong.
    std::uint64_t matrix_tree = 0;
    // A data bid flagged kBidInternal names a multi-block tree; the last such subnode is kept.
    for (std::size_t k = 0; k < subnodes.nid.size(); ++k) {
        if (subnodes.data_bid[k] & kBidInternal) matrix_tree = subnodes.data_bid[k];
    }
    ASSERT_NE(matrix_tree, 0u) << "the matrix spans several blocks";
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(file));
    std::vector<std::uint8_t> xblock;
    ASSERT_TRUE(ReadBlock(session.reader, matrix_tree, xblock).IsFound());
    // 24 bytes covers the 8-byte header plus two child bids.
    ASSERT_GE(xblock.size(), 24u);
    std::uint64_t offset = 0, size = 0;
    // The second child bid sits at byte 16, after the header and the first child.
    ASSERT_TRUE(FindBlock(session.reader, ReadLe64(&xblock[16]), offset, size).IsFound());
    // Skipping 16 bytes into the block and writing 64 bytes of 0xA5 ruins that block's contents
    // while leaving the block before it intact.
    const fs::path copy = DamagedCopy(file, scratch.Path() / "table-damaged.pst", offset + 16,
                                      std::vector<std::uint8_t>(64, 0xA5));
    std::vector<CPropertyBag> kept;
    const ReadStatus damaged_status = read_table(copy, kept).first;
    EXPECT_TRUE(damaged_status.IsDamaged());
    EXPECT_EQ(damaged_status.Damage(), ReadDamage::kMissingRows);
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), kRows);
    // The row the matrix ends inside keeps only the cells before the end.
    for (std::size_t i = 0; i < kept.size(); ++i) {
        // Every kept row is checked except a last row that came back empty.
        if (i + 1 < kept.size() || !kept[i].Empty()) ExpectRowAsWritten(kept[i]);
    }
}

TEST(WrittenLayers, NodeBTreePagesFindEveryNodeAndALostLeafOnlyItsOwnNodes) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "nodes.pst";
    constexpr std::uint32_t kNodes = 1500;
    // The index sits above five low bits holding 0x04, e.g. i = 0 gives 0x8004 and i = 1 gives
    // 0x8024, so ids grow with i and the map iterates in key order.
    auto nid_of = [](std::uint32_t i) { return ((0x400 + i) << 5) | 0x04; };
    std::map<std::uint32_t, std::uint64_t> data_of;
    {
        NdbWriter ndb(file);
        const std::vector<std::uint8_t> bytes(100, 0x11);
        // One block is shared by every node; only the B-tree lookup is under test.
        const std::uint64_t block = ndb.WriteBlock(bytes, false);
        for (std::uint32_t i = 0; i < kNodes; ++i) {
            ndb.AddNode(nid_of(i), block, 0, 0x122);
            data_of[nid_of(i)] = block;
        }
        ndb.Close();
    }
    CPstRecovery session(scratch.Path());
    ASSERT_TRUE(session.OpenSourceFile(file)) << session.GetErrorText();
    for (const auto& [nid, block] : data_of) {
        std::uint64_t bid_data = 0, bid_sub = 0;
        // Each node must resolve to the shared block with no subnode bid.
        ASSERT_TRUE(FindNodeInNbt(session.reader, session.reader.nbt_root, nid, bid_data, bid_sub).IsFound()) << nid;
        EXPECT_EQ(bid_data, block) << nid;
        EXPECT_EQ(bid_sub, 0u) << nid;
    }

    // The root is an index page; the second page below it is zeroed.
    const PageRules rules = session.reader.Rules();
    std::vector<std::uint8_t> root(PageReadSize(session.reader.is_4k));
    // nbt_root serves as the file offset of the root page, and the read size depends on whether
    // the file uses 4K pages.
    session.reader.source_file.ReadZeroFilled(session.reader.nbt_root, root);
    BTreePageInfo info;
    ASSERT_TRUE(AcceptBTreePage(root, rules, kPageTypeNbt, PageCheck::Linked, info));
    ASSERT_GE(info.level, 1u) << "the nodes fill several pages";
    // Each child carries the lowest key of its page and that page's file offset.
    const std::vector<BTreeChild> children = ReadIntermediatePage(root, rules, info);
    // Three children are needed so that children[2].key can bound the nodes of the zeroed second
    // page.
    ASSERT_GE(children.size(), 3u);
    const fs::path copy = DamagedCopy(file, scratch.Path() / "nodes-damaged.pst", children[1].page_offset,
                                      std::vector<std::uint8_t>(root.size(), 0));
    CPstRecovery damaged(scratch.Path());
    ASSERT_TRUE(damaged.OpenSourceFile(copy)) << damaged.GetErrorText();
    std::size_t lost = 0;
    for (const auto& [nid, block] : data_of) {
        std::uint64_t bid_data = 0, bid_sub = 0;
        const ReadStatus found = FindNodeInNbt(damaged.reader, damaged.reader.nbt_root, nid, bid_data, bid_sub);
        // Nodes with keys from children[1].key up to but not including children[2].key lived only
        // on the zeroed page and must be reported damaged.
        if (nid >= children[1].key && nid < children[2].key) {
            ++lost;
            EXPECT_TRUE(found.IsDamaged()) << nid;
        } else {
            ASSERT_TRUE(found.IsFound()) << nid;
            EXPECT_EQ(bid_data, block) << nid;
        }
    }
    EXPECT_GT(lost, 0u);
    // Losing fewer than all nodes shows that the other leaves still answer lookups.
    EXPECT_LT(lost, data_of.size());
}

}  // namespace
}  // namespace pst::writer
