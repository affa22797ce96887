/*
 * Builds small synthetic files from raw blocks and checks how blocks, data trees and subnode trees
 * are read back from them. Each test adds blocks by BID to a SyntheticPst. Open builds the image,
 * writes a crypt method into the header byte at offset 513 and attaches the bytes to a recovery
 * session, and the reader functions are then called through session->reader. HeapBlock, Tree,
 * SubnodeLeaf and SubnodeIndex lay out each block kind byte by byte, so a test can make a block
 * misstate its count, name itself, repeat children or point at BIDs no block holds. Results are
 * judged by the bytes a sink or vector receives, by the offset map filled along the way, and by
 * the returned ReadStatus.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <array>

#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

using testing::SyntheticPst;

// A node's first block as a heap would start: byte 2 is the heap signature.
std::vector<std::uint8_t> HeapBlock(std::uint8_t fill, std::size_t size = 40) {
    // Only the first four bytes are fixed. The rest is fill, so a test can tell which block a
    // joined byte came from. size must be at least 4.
    std::vector<std::uint8_t> block(size, fill);
    block[0] = 0x20;
    block[1] = 0x00;
    block[2] = 0xEC;
    block[3] = 0xBC;
    return block;
}

// Lays out a data tree block. Byte 0 is 0x01, byte 1 is the level (1 over data blocks and 2 over
// other trees, as these tests use it), and bytes 2-3 hold the little-endian child count. Child
// BIDs start at byte 8, 4 bytes each for ansi and 8 otherwise, and bytes 4-7 stay zero. A nonzero
// claimed writes a count other than the real one. For example, Tree(1, {0x40, 0x44}) is 8+16 = 24
// bytes with count 2.
std::vector<std::uint8_t> Tree(std::uint8_t level, const std::vector<std::uint64_t>& children, bool ansi = false,
                               std::uint16_t claimed = 0) {
    const std::size_t width = ansi ? 4 : 8;
    std::vector<std::uint8_t> block(8 + children.size() * width, 0);
    block[0] = 0x01;
    block[1] = level;
    WriteLe16(&block[2], claimed ? claimed : static_cast<std::uint16_t>(children.size()));
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (ansi) WriteLe32(&block[8 + 4 * i], static_cast<std::uint32_t>(children[i]));
        else WriteLe64(&block[8 + 8 * i], children[i]);
    }
    return block;
}

std::unique_ptr<CPstRecovery> Open(SyntheticPst& image, std::uint32_t header_crypt = 0) {
    auto bytes = image.Build();
    // The built image's byte 513 is overwritten with the header's crypt method, which is 0 unless
    // a test asks for another.
    bytes[513] = static_cast<std::uint8_t>(header_crypt);
    auto session = std::make_unique<CPstRecovery>(std::filesystem::path{});
    session->AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
    return session;
}

std::vector<std::uint8_t> ReadNode(CPstRecovery& session, std::uint64_t bid, CDataBlockMap* map = nullptr) {
    std::vector<std::uint8_t> data;
    // ReadBlock must find the raw block. ReadNodeData then turns it in place into the node's data,
    // decoding, inflating or joining child blocks as needed. Its status is dropped, so callers
    // judge by the bytes and the map.
    EXPECT_TRUE(ReadBlock(session.reader, bid, data).IsFound());
    (void)ReadNodeData(session.reader, data, bid, map);
    return data;
}

TEST(ReadNodeData, DetectsTheEncodingFromTheHeapSignature) {
    struct Case { const char* name; std::uint32_t header; std::uint32_t stored; };
    // Each case stores blocks encoded with `stored` while the header says `header`. The reader has
    // to find the true method from the heap signature in the first block, and GetCryptMethod then
    // reports it even where it contradicts the header.
    for (const Case c : {Case{"plain under a permute header", 1, 0}, Case{"permute", 1, 1},
                         Case{"cyclic", 1, 2}, Case{"permute under a plain header", 0, 1}}) {
        SyntheticPst image(PageRules::Unicode);
        image.AddBlock(0x24, testing::EncodedBlock(HeapBlock(7), 0x24, c.stored));
        image.AddBlock(0x28, testing::EncodedBlock(std::vector<std::uint8_t>(30, 9), 0x28, c.stored));
        auto session = Open(image, c.header);
        EXPECT_EQ(ReadNode(*session, 0x24), HeapBlock(7)) << c.name;
        EXPECT_EQ(session->GetCryptMethod(), c.stored) << c.name;
        // Later data blocks decode with what was detected.
        MemorySink out;
        (void)ReadDataBlock(session->reader, 0x28, out);
        // 0x28 has no heap signature, so it decodes correctly only if the method detected from
        // 0x24 was kept by the session.
        EXPECT_EQ(out.Bytes(), std::vector<std::uint8_t>(30, 9)) << c.name;
    }
}

TEST(ReadNodeData, TinyNodes) {
    SyntheticPst image(PageRules::Unicode);
    auto session = Open(image);
    // A single 0x78 byte is kept as is. 0x78 0x9C is a zlib header, so it is taken as compressed
    // and inflates to nothing. Any other two bytes are kept.
    std::vector<std::uint8_t> one{0x78};
    (void)ReadNodeData(session->reader, one, 4, nullptr);
    EXPECT_EQ(one, std::vector<std::uint8_t>{0x78});
    std::vector<std::uint8_t> two{0x78, 0x9C};
    (void)ReadNodeData(session->reader, two, 4, nullptr);
    EXPECT_TRUE(two.empty());
    std::vector<std::uint8_t> other{0x01, 0x02};
    (void)ReadNodeData(session->reader, other, 4, nullptr);
    EXPECT_EQ(other, (std::vector<std::uint8_t>{0x01, 0x02}));
}

TEST(ReadNodeData, JoinsDataBlocksSkippingAMissingOne) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, testing::EncodedBlock(HeapBlock(1, 100), 0x40, 1));
    image.AddBlock(0x48, testing::EncodedBlock(std::vector<std::uint8_t>(60, 3), 0x48, 1));
    // 0x44 is never added, so the join skips it. The data is 100+60 = 160 bytes, and the map holds
    // one start and size for each block actually read, with none for the gap.
    image.AddBlock(0x4A, Tree(1, {0x40, 0x44 /* missing */, 0x48}));
    auto session = Open(image, 1);
    CDataBlockMap map;
    const auto data = ReadNode(*session, 0x4A, &map);
    ASSERT_EQ(data.size(), 160u);
    EXPECT_EQ(data[2], 0xEC);
    EXPECT_EQ(data[159], 3);
    EXPECT_EQ(map.starts, (std::vector<std::uint32_t>{0, 100}));
    EXPECT_EQ(map.sizes, (std::vector<std::uint32_t>{100, 60}));
}

TEST(ReadNodeData, CyclicBlocksAreDecodedWithTheirOwnKeys) {
    SyntheticPst image(PageRules::Unicode);
    // Each block is encoded with its own BID as the cyclic key. The second half comes back as 0x55
    // only if 0x44 is used to decode 0x44, not the first block's key.
    image.AddBlock(0x40, testing::EncodedBlock(HeapBlock(1, 50), 0x40, 2));
    image.AddBlock(0x44, testing::EncodedBlock(std::vector<std::uint8_t>(50, 0x55), 0x44, 2));
    image.AddBlock(0x4A, Tree(1, {0x40, 0x44}));
    auto session = Open(image, 2);
    const auto data = ReadNode(*session, 0x4A);
    ASSERT_EQ(data.size(), 100u);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 50, data.end()), std::vector<std::uint8_t>(50, 0x55));
}

TEST(ReadNodeData, KeepsJoinedDataLongerThan64KiB) {
    SyntheticPst image(PageRules::Unicode);
    std::vector<std::uint64_t> children;
    // Ten blocks of 8000 bytes join to 80000, more than a 16-bit size can hold. The last block
    // starts at 9*8000 = 72000.
    for (std::uint64_t i = 0; i < 10; ++i) {
        const std::uint64_t bid = 0x100 + 4 * i;
        image.AddBlock(bid, i == 0 ? HeapBlock(1, 8000) : std::vector<std::uint8_t>(8000, static_cast<std::uint8_t>(i)));
        children.push_back(bid);
    }
    image.AddBlock(0x202, Tree(1, children));
    auto session = Open(image);
    CDataBlockMap map;
    const auto data = ReadNode(*session, 0x202, &map);
    EXPECT_EQ(data.size(), 80000u);
    EXPECT_EQ(data.back(), 9);
    EXPECT_EQ(map.starts.back(), 72000u);
}

TEST(ReadNodeData, FollowsAnXXBlockThroughItsXBlocks) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, HeapBlock(1, 20));
    image.AddBlock(0x44, std::vector<std::uint8_t>(20, 2));
    image.AddBlock(0x48, std::vector<std::uint8_t>(20, 3));
    image.AddBlock(0x52, Tree(1, {0x40, 0x44}));
    image.AddBlock(0x56, Tree(1, {0x48}));
    // The level-2 tree names its two XBLOCKs and then itself. The self-reference adds nothing, and
    // the three 20-byte data blocks give 60 bytes.
    image.AddBlock(0x5A, Tree(2, {0x52, 0x56, 0x5A /* itself */}));
    auto session = Open(image);
    const auto data = ReadNode(*session, 0x5A);
    ASSERT_EQ(data.size(), 60u);
    EXPECT_EQ(data[59], 3);
}

TEST(ReadNodeData, ABlockNamedManyTimesIsJoinedOnce) {
    // An XXBLOCK over 300 XBLOCKs, each naming the same two data blocks 150
    // times: 90,000 block reads before, two now.
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, HeapBlock(1, 20));
    image.AddBlock(0x44, std::vector<std::uint8_t>(20, 2));
    std::vector<std::uint64_t> leaves;
    for (int i = 0; i < 150; ++i) leaves.insert(leaves.end(), {0x40, 0x44});
    std::vector<std::uint64_t> xblocks;
    // The XBLOCK BIDs 0x1002+4i keep the 0x2 bit that every tree BID in these tests carries.
    // Joining each data block once gives 20+20 = 40 bytes and two map starts.
    for (std::uint64_t i = 0; i < 300; ++i) {
        xblocks.push_back(0x1002 + 4 * i);
        image.AddBlock(xblocks.back(), Tree(1, leaves));
    }
    image.AddBlock(0x5A, Tree(2, xblocks));
    auto session = Open(image);
    CDataBlockMap map;
    const auto data = ReadNode(*session, 0x5A, &map);
    ASSERT_EQ(data.size(), 40u);
    EXPECT_EQ(data[2], 0xEC);
    EXPECT_EQ(data[39], 2);
    EXPECT_EQ(map.starts, (std::vector<std::uint32_t>{0, 20}));
}

TEST(ReadNodeData, InflatesACompressedFirstBlock) {
    const auto plain = HeapBlock(4, 3000);
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<std::uint8_t> compressed(size);
    ASSERT_EQ(compress(compressed.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
    compressed.resize(size);
    // The block is stored compressed and not encoded, under 4K page rules and a header method of
    // 1. Inflating the zlib stream must give the heap block back unchanged.
    SyntheticPst image(PageRules::FourK);
    image.AddBlock(0x24, compressed);
    auto session = Open(image, 1);
    EXPECT_EQ(ReadNode(*session, 0x24), plain);
    EXPECT_EQ(session->GetCryptMethod(), 1u) << "inflation leaves the crypt method alone";
}

TEST(ReadXBlockTree, AppendsChildrenAndSurvivesLoopsAndRepeats) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, std::vector<std::uint8_t>(10, 1));
    image.AddBlock(0x48, std::vector<std::uint8_t>(10, 3));
    // 0x4E claims 200 children but holds four, and two of those four repeat or are missing. The
    // walk still yields only the bytes of 0x40 and 0x48, once each.
    image.AddBlock(0x4E, Tree(1, {0x40, 0x44 /* missing */, 0x48, 0x40 /* again */}, false,
                              200 /* claims more than it holds */));
    image.AddBlock(0x52, Tree(2, {0x4E, 0x52 /* itself */, 0x4E /* again */}));
    auto session = Open(image);
    MemorySink out;
    const ReadStatus status = ReadXBlockTree(session->reader, 0x52, out);
    std::vector<std::uint8_t> once(10, 1);
    once.insert(once.end(), 10, 3);
    EXPECT_EQ(out.Bytes(), once) << "every block is read once however often the tree names it";
    EXPECT_TRUE(status.IsDamaged()) << "a missing and a repeated child";
}

// What a data tree's reading says: whole, damaged with the blocks that could
// be read, or absent when the tree itself is not in the file.
TEST(ReadXBlockTree, TellsWholeDamagedAndAbsentApart) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, std::vector<std::uint8_t>(10, 1));
    image.AddBlock(0x48, std::vector<std::uint8_t>(10, 3));
    image.AddBlock(0x4E, Tree(1, {0x40, 0x48}));
    image.AddBlock(0x56, Tree(1, {0x40, 0x44 /* missing */, 0x48}));
    image.AddBlock(0x5A, Tree(2, {0x4E, 0x66 /* missing XBLOCK */}));
    auto session = Open(image);
    struct Case {
        std::uint64_t bid;
        ReadStatus expected;
        std::size_t bytes;
    };
    // 0x56 and 0x5A each lose one child, a data block for 0x56 and an XBLOCK for 0x5A. Both are
    // Damaged but keep the 20 bytes they could read. 0x6E is in no tree, so it is Absent and
    // writes nothing.
    for (const Case& c : {Case{0x4E, ReadStatus::Found(), 20}, Case{0x56, ReadStatus::Damaged(ReadDamage::kMissingBlock), 20},
                          Case{0x5A, ReadStatus::Damaged(ReadDamage::kMissingBlock), 20},
                          Case{0x6E, ReadStatus::Absent(), 0}}) {
        MemorySink out;
        EXPECT_EQ(ReadXBlockTree(session->reader, c.bid, out), c.expected) << std::hex << c.bid;
        EXPECT_EQ(out.Bytes().size(), c.bytes) << std::hex << c.bid;
    }
}

// A sink that wants only the data's first bytes (is an attachment's data an
// attached message?) ends the walk at the next block, through both levels
// of a tree: the blocks after it are not read.
TEST(ReadXBlockTree, AFullSinkEndsTheWalkAtTheNextBlock) {
    class FirstBytes final : public ByteSink {
    public:
        void Append(std::span<const std::uint8_t> bytes) override {
            ++appends;
            taken.insert(taken.end(), bytes.begin(), bytes.end());
        }
        std::uint64_t Size() const override { return taken.size(); }
        // Full turns true at four bytes. Each block is appended whole, so a sink can end up
        // holding more than it asked for.
        bool Full() const override { return taken.size() >= 4; }
        int appends = 0;
        std::vector<std::uint8_t> taken;
    };
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, std::vector<std::uint8_t>(2, 1));
    image.AddBlock(0x44, std::vector<std::uint8_t>(10, 2));
    image.AddBlock(0x48, std::vector<std::uint8_t>(10, 3));
    image.AddBlock(0x4E, Tree(1, {0x40, 0x44}));
    image.AddBlock(0x56, Tree(1, {0x48}));
    image.AddBlock(0x5A, Tree(2, {0x4E, 0x56}));
    auto session = Open(image);
    FirstBytes head;
    EXPECT_TRUE(ReadXBlockTree(session->reader, 0x5A, head).IsFound());
    // 0x40 gives 2 bytes and 0x44 gives 10, for 12 in all. After that Full is true, so 0x48 under
    // the second XBLOCK is never read, yet the status stays Found.
    EXPECT_EQ(head.appends, 2) << "two blocks give the first four bytes";
    EXPECT_EQ(head.taken.size(), 12u);
    MemorySink whole;
    EXPECT_TRUE(ReadXBlockTree(session->reader, 0x5A, whole).IsFound());
    EXPECT_EQ(whole.Bytes().size(), 22u) << "a sink that is never full takes every block";
}

TEST(ReadNodeData, AMultiBlockNodeWithAMissingBlockIsDamagedAndKeepsTheRest) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, HeapBlock(7));
    image.AddBlock(0x48, std::vector<std::uint8_t>(10, 3));
    image.AddBlock(0x4E, Tree(1, {0x40, 0x44 /* missing */, 0x48}));
    auto session = Open(image);
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(ReadBlock(session->reader, 0x4E, data).IsFound());
    CDataBlockMap map;
    // 0x44 is missing, so ReadNodeData reports Damaged with kMissingBlock but still joins the
    // 40-byte heap block and the 10-byte block. That gives 50 bytes with starts 0 and 40.
    EXPECT_EQ(ReadNodeData(session->reader, data, 0x4E, &map), ReadStatus::Damaged(ReadDamage::kMissingBlock));
    EXPECT_EQ(data.size(), 50u);
    EXPECT_EQ(map.starts, (std::vector<std::uint32_t>{0, 40}));
}

TEST(ReadXBlockTree, ATreeNamingOneBlockOverAndOverStaysSmall) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, std::vector<std::uint8_t>(8000, 7));
    // A thousand XBLOCKs that each name one 8000-byte block a thousand times would reach
    // 8,000,000,000 bytes if every naming were read. Reading each block once keeps the output at
    // 8000.
    image.AddBlock(0x4E, Tree(1, std::vector<std::uint64_t>(1000, 0x40)));
    image.AddBlock(0x52, Tree(2, std::vector<std::uint64_t>(1000, 0x4E)));
    auto session = Open(image);
    MemorySink out;
    (void)ReadXBlockTree(session->reader, 0x52, out);
    EXPECT_EQ(out.Bytes().size(), 8000u);
}

TEST(ReadBlock, RefusesBlocksPastTheEndOfTheFile) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, std::vector<std::uint8_t>(10, 1));
    auto bytes = image.Build();
    // Point the block's entry past the end of the file.
    auto session = std::make_unique<CPstRecovery>(std::filesystem::path{});
    const std::uint64_t root = image.BbtRoot();
    // The 8 bytes at root+8 are, as this test uses them, the first entry's file offset. They are
    // set to ten bytes past the file's end.
    WriteLe64(&bytes[root + 8], bytes.size() + 10);
    session->AttachSource(std::make_unique<MemoryByteSource>(bytes));
    std::vector<std::uint8_t> block;
    // A BID that is found but lies past the file's end is Damaged with kBlockPastEnd and yields no
    // bytes. A BID with no entry is Absent instead.
    EXPECT_EQ(ReadBlock(session->reader, 0x40, block), ReadStatus::Damaged(ReadDamage::kBlockPastEnd));
    EXPECT_TRUE(block.empty());
    EXPECT_TRUE(ReadBlock(session->reader, 0x44, block).IsAbsent()) << "a BID the tree does not hold";
}

// Subnode blocks (Unicode layout): leaf entries of 24 bytes, index entries of 16.
std::vector<std::uint8_t> SubnodeLeaf(const std::vector<std::array<std::uint64_t, 3>>& entries,
                                      std::uint16_t claimed = 0) {
    // Byte 0 is 0x02 and byte 1 is level 0, followed by the little-endian count. Each 24-byte
    // entry holds a NID, a data BID and a third value that ReadSubnodeData hands back as the
    // subnode's own subnode BID. claimed works as in Tree.
    std::vector<std::uint8_t> block(8 + 24 * entries.size(), 0);
    block[0] = 0x02;
    block[1] = 0;
    WriteLe16(&block[2], claimed ? claimed : static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t k = 0; k < 3; ++k) WriteLe64(&block[8 + 24 * i + 8 * k], entries[i][k]);
    }
    return block;
}

std::vector<std::uint8_t> SubnodeIndex(const std::vector<std::array<std::uint64_t, 2>>& entries) {
    // Level 1. Each 16-byte entry holds the first NID under a child and that child leaf's BID.
    std::vector<std::uint8_t> block(8 + 16 * entries.size(), 0);
    block[0] = 0x02;
    block[1] = 1;
    WriteLe16(&block[2], static_cast<std::uint16_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        WriteLe64(&block[8 + 16 * i], entries[i][0]);
        WriteLe64(&block[8 + 16 * i + 8], entries[i][1]);
    }
    return block;
}

TEST(Subnodes, LeafEntriesAndFirstMatchWins) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x100, std::vector<std::uint8_t>(5, 0xA));
    image.AddBlock(0x104, std::vector<std::uint8_t>(5, 0xB));
    // The first entry's NID keeps only its low 32 bits, 0xF0000671, so a lookup of 0x671 skips it
    // and finds the second entry with the 0xB bytes. 0x692 returns 0x88 through sub.
    image.AddBlock(0x80, SubnodeLeaf({{0x1FFFFFFFF0000671ull, 0x100, 0x0}, {0x671, 0x104, 0x0}, {0x692, 0x104, 0x88}}));
    auto session = Open(image);
    CSubnodeMap map;
    (void)ReadSubnodeTree(session->reader, 0x80, map);
    ASSERT_EQ(map.Size(), 3u);
    EXPECT_EQ(map.nid[0], 0xF0000671u) << "a NID keeps its low 32 bits";
    MemorySink out;
    std::uint64_t sub = 99;
    EXPECT_TRUE(ReadSubnodeData(session->reader, 0x671, map, out, sub).IsFound());
    EXPECT_EQ(out.Bytes(), std::vector<std::uint8_t>(5, 0xB));
    EXPECT_TRUE(ReadSubnodeData(session->reader, 0x692, map, out, sub).IsFound());
    EXPECT_EQ(sub, 0x88u);
    sub = 77;
    // An absent NID leaves sub as it was.
    EXPECT_TRUE(ReadSubnodeData(session->reader, 0x999, map, out, sub).IsAbsent());
    EXPECT_EQ(sub, 77u);
    // A subnode the map holds whose data block is gone is damaged, not absent.
    CSubnodeMap lost;
    // The entry is added by hand and points at 0x200, a BID that no block holds.
    lost.Append(0x6B1, 0x200, 0);
    EXPECT_EQ(ReadSubnodeData(session->reader, 0x6B1, lost, out, sub), ReadStatus::Damaged(ReadDamage::kMissingBlock));
}

TEST(Subnodes, DamagedBlocksAddNothing) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x80, SubnodeLeaf({{0x671, 0x100, 0}}, 2 /* one more than it holds */));
    auto wrong_type = SubnodeLeaf({{0x671, 0x100, 0}});
    wrong_type[0] = 0x01;
    image.AddBlock(0x84, wrong_type);
    image.AddBlock(0x88, SubnodeLeaf({}, 0));
    auto session = Open(image);
    // 0x80 claims two entries but holds one, and is rejected whole rather than read in part. 0x84
    // has a data tree's type byte, 0x88 has no entries, 0x8C does not exist, and BID 0 is tried
    // too. Each must leave the map empty.
    for (std::uint64_t bid : {0x80ull, 0x84ull, 0x88ull, 0x8Cull /* missing */, 0ull}) {
        CSubnodeMap map;
        (void)ReadSubnodeTree(session->reader, bid, map);
        EXPECT_EQ(map.Size(), 0u) << bid;
    }
}

TEST(Subnodes, AnIndexBlockIsFollowedToItsLeaves) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x80, SubnodeLeaf({{0x21, 0x100, 0}, {0x41, 0x104, 0}}));
    image.AddBlock(0x84, SubnodeLeaf({{0x61, 0x108, 0}}));
    image.AddBlock(0x88, SubnodeIndex({{0x21, 0x80}, {0x61, 0x84}, {0x81, 0x88 /* itself */}}));
    auto session = Open(image);
    CSubnodeMap map;
    (void)ReadSubnodeTree(session->reader, 0x88, map);
    // The index's entry that names 0x88 itself is skipped. The NIDs come out in leaf order.
    EXPECT_EQ(map.nid, (std::vector<std::uint32_t>{0x21, 0x41, 0x61}));
}

TEST(Subnodes, TreeDataFollowedOnlyForInternalBlocks) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x100, std::vector<std::uint8_t>(4, 1));
    image.AddBlock(0x104, std::vector<std::uint8_t>(4, 2));
    // Both 0x10A and 0x108 begin with 0x01. Only 0x10A has the 0x2 bit that every tree BID in
    // these tests carries, so only it is walked into its children. The bytes of 0x108 are returned
    // as they stand.
    image.AddBlock(0x10A, Tree(1, {0x100, 0x104}));
    image.AddBlock(0x108, Tree(1, {0x100}));  // starts with 0x01 but is a plain block
    image.AddBlock(0x80, SubnodeLeaf({{0x21, 0x10A, 0}, {0x41, 0x108, 0}}));
    auto session = Open(image);
    CSubnodeMap map;
    (void)ReadSubnodeTree(session->reader, 0x80, map);
    MemorySink tree, plain;
    std::uint64_t sub = 0;
    (void)ReadSubnodeData(session->reader, 0x21, map, tree, sub);
    EXPECT_EQ(tree.Bytes(), (std::vector<std::uint8_t>{1, 1, 1, 1, 2, 2, 2, 2}));
    (void)ReadSubnodeData(session->reader, 0x41, map, plain, sub);
    EXPECT_EQ(plain.Bytes(), Tree(1, {0x100}));
}

TEST(Subnodes, CompressedBlocksOfA4KFileAreInflated) {
    // Files with 4K pages compress subnode blocks too: a meeting whose
    // subnode tree (leaf and index block) is stored compressed lost its
    // bodies and attachments while only data blocks were inflated.
    auto compress_block = [](const std::vector<std::uint8_t>& plain) {
        uLongf size = compressBound(static_cast<uLong>(plain.size()));
        std::vector<std::uint8_t> out(size);
        EXPECT_EQ(compress(out.data(), &size, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
        out.resize(size);
        return out;
    };
    std::vector<std::array<std::uint64_t, 3>> entries;
    // Forty entries make the leaf 8+24*40 = 968 bytes before compression. Through the index, the
    // forty entries plus 0x9F1 give 41.
    for (std::uint64_t i = 0; i < 40; ++i) entries.push_back({0x21 + 0x20 * i, 0x100, 0});
    SyntheticPst image(PageRules::FourK);
    image.AddBlock(0x100, std::vector<std::uint8_t>(4, 1));
    image.AddBlock(0x80, compress_block(SubnodeLeaf(entries)));
    image.AddBlock(0x84, compress_block(SubnodeLeaf({{0x9F1, 0x100, 0}})));
    image.AddBlock(0x88, compress_block(SubnodeIndex({{0x21, 0x80}, {0x9F1, 0x84}})));
    auto session = Open(image);
    CSubnodeMap leaf, through_index;
    (void)ReadSubnodeTree(session->reader, 0x80, leaf);
    EXPECT_EQ(leaf.Size(), 40u);
    (void)ReadSubnodeTree(session->reader, 0x88, through_index);
    ASSERT_EQ(through_index.Size(), 41u);
    EXPECT_EQ(through_index.nid.back(), 0x9F1u);
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

TEST(SubnodeMap, FindGivesTheFirstEntryOfANidInSmallAndLargeMaps) {
    // Small maps are walked, large ones indexed: both answer with the first
    // entry of a NID named twice, and nothing for a NID not there.
    for (const std::size_t entries : {std::size_t{3}, std::size_t{31}, std::size_t{32}, std::size_t{33}, std::size_t{200}}) {
        CSubnodeMap map;
        // Entry k gets NID 0x100+k and data BID 4k, and then NID 0x100 is appended again with BID
        // 999. Find(0x100) must still return index 0 with BID 0. 0x99 lies below every NID in the
        // map.
        for (std::size_t k = 0; k < entries; ++k) map.Append(static_cast<std::uint32_t>(0x100 + k), 4 * k, 0);
        map.Append(0x100, 999, 0);  // the first NID again, after all others
        for (std::size_t k = 0; k < entries; ++k) {
            const auto found = map.Find(static_cast<std::uint32_t>(0x100 + k));
            ASSERT_TRUE(found.has_value()) << entries << " " << k;
            EXPECT_EQ(*found, k);
            EXPECT_EQ(map.data_bid[*found], 4 * k);
        }
        EXPECT_FALSE(map.Find(0x99).has_value()) << entries;
        EXPECT_EQ(map.Size(), entries + 1);
    }
}

}  // namespace
}  // namespace pst
