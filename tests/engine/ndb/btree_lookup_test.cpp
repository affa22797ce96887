/*
 * Tests the B-tree lookups over synthetic PST images built with SyntheticPst and opened through
 * SessionOnImage. FindBlock is checked for finding every block through a two-level block tree and
 * for leaving its outputs untouched on a miss. It is also checked for ending on self- and
 * mutual-reference loops after reading each page once, for reporting a child page of the wrong
 * type as damaged and for never reading a root at or past the end of the file. CollectFolderNodes
 * is checked for dropping children past the end, reporting progress and obeying an abort poll, and
 * both walks refuse pages off the page grid. A last test covers the fallback to blocks the scan
 * recorded, which applies only while reader.found_block_fallback is set.
 */
#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::MakeBTreePage;
using testing::SyntheticPst;

class FindBlockLayouts : public ::testing::TestWithParam<PageRules> {};

TEST_P(FindBlockLayouts, FindsEveryBlockThroughTwoLevels) {
    SyntheticPst image(GetParam());
    std::map<std::uint64_t, std::uint64_t> where;
    // 200 bids, 4 to 800 in steps of 4, each with bid % 50 + 1 bytes all set to the bid's low
    // byte; where keeps the offset AddBlock returns for each.
    for (std::uint64_t bid = 4; bid < 4 + 4 * 200; bid += 4) {
        where[bid] = image.AddBlock(bid, std::vector<std::uint8_t>(bid % 50 + 1, static_cast<std::uint8_t>(bid)));
    }
    auto session = testing::SessionOnImage(image.Build());
    for (const auto& [bid, offset] : where) {
        std::uint64_t found_offset = 0, size = 0;
        ASSERT_TRUE(FindBlock(session->reader, bid, found_offset, size).IsFound()) << bid;
        EXPECT_EQ(found_offset, offset);
        EXPECT_EQ(size, bid % 50 + 1);
    }
    // Both outputs start at 7 so a miss can be seen to leave them alone; bid 2 lies below the
    // first bid added and 5000 above the last.
    std::uint64_t offset = 7, size = 7;
    EXPECT_FALSE(FindBlock(session->reader, 2, offset, size).IsFound());
    EXPECT_FALSE(FindBlock(session->reader, 5000, offset, size).IsFound());
    EXPECT_EQ(offset, 7u) << "outputs untouched when not found";
    EXPECT_EQ(size, 7u);
}

INSTANTIATE_TEST_SUITE_P(All, FindBlockLayouts,
                         ::testing::Values(PageRules::Ansi, PageRules::Unicode, PageRules::FourK));

TEST(FindBlock, ASelfReferencingPageEndsTheLookup) {
    SyntheticPst image(PageRules::Unicode);
    auto bytes = image.Build();
    // An intermediate page whose only child is itself.
    const std::uint64_t at = bytes.size();
    const auto page = MakeBTreePage(PageRules::Unicode, kPageTypeBbt, 1, 1, 20, 24,
                                    testing::IntermediateEntry(PageRules::Unicode, 0, at));
    bytes.insert(bytes.end(), page.begin(), page.end());
    auto session = testing::SessionOnImage(bytes);
    std::uint64_t offset = 0, size = 0;
    PageSet visited;
    // This overload takes the root and a PageSet that records each page read; the lookup ends
    // after the page has been read once.
    EXPECT_FALSE(FindBlock(session->reader, at, 4, offset, size, visited).IsFound());
    EXPECT_EQ(visited.size(), 1u) << "the page is read once";
}

TEST(FindBlock, ALoopOfTwoPagesEndsTheLookupAsAbsent) {
    // Two intermediate pages naming each other, and beside them a sound
    // leaf that the loop never reaches: the lookup ends, reads each page of
    // the loop once and answers as the general walk does.
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(4, {1, 2, 3});
    auto bytes = image.Build();
    const std::uint64_t first = bytes.size();
    // Each page is 512 bytes, so the second starts right where the first ends; the first names the
    // second and the second names the first.
    const std::uint64_t second = first + 512;
    for (std::uint64_t child : {second, first}) {
        const auto page = MakeBTreePage(PageRules::Unicode, kPageTypeBbt, 1, 1, 20, 24,
                                        testing::IntermediateEntry(PageRules::Unicode, 0, child));
        bytes.insert(bytes.end(), page.begin(), page.end());
    }
    auto session = testing::SessionOnImage(bytes);
    // The root moves to the loop, so the leaf holding block 4 is never reached.
    session->reader.bbt_root = first;
    std::uint64_t offset = 7, size = 7;
    const ReadStatus status = FindBlock(session->reader, 4, offset, size);
    EXPECT_TRUE(status.IsAbsent()) << "a loop refuses no page";
    EXPECT_EQ(offset, 7u);
    PageSet visited;
    // With an explicit root and a fresh set, both loop pages are recorded once each and the answer
    // is again Absent.
    EXPECT_TRUE(FindBlock(session->reader, first, 4, offset, size, visited).IsAbsent());
    EXPECT_EQ(visited, (PageSet{first, second}));
}

TEST(FindBlock, AChildOfTheWrongTypeIsDamaged) {
    // A block B-tree page naming a node B-tree page as its child: the
    // lookup refuses it and says the tree is damaged, not that the block
    // is absent.
    SyntheticPst image(PageRules::Unicode);
    auto bytes = image.Build();
    const std::uint64_t leaf = bytes.size();
    // A node B-tree leaf, level 0, at leaf, and after it a block B-tree intermediate root that
    // names it.
    const auto nbt_leaf = MakeBTreePage(PageRules::Unicode, kPageTypeNbt, 0, 1, 15, 32,
                                        testing::NbtLeafEntry(PageRules::Unicode, {0x8022, 0x40, 0, 0x122}));
    bytes.insert(bytes.end(), nbt_leaf.begin(), nbt_leaf.end());
    const std::uint64_t root = bytes.size();
    const auto page = MakeBTreePage(PageRules::Unicode, kPageTypeBbt, 1, 1, 20, 24,
                                    testing::IntermediateEntry(PageRules::Unicode, 0, leaf));
    bytes.insert(bytes.end(), page.begin(), page.end());
    auto session = testing::SessionOnImage(bytes);
    session->reader.bbt_root = root;
    std::uint64_t offset = 0, size = 0;
    const ReadStatus status = FindBlock(session->reader, 4, offset, size);
    EXPECT_TRUE(status.IsDamaged());
    // A child of the wrong type gives kDamagedPages rather than Absent.
    EXPECT_EQ(status.Damage(), ReadDamage::kDamagedPages);
}

TEST(FindBlock, RootAtOrPastTheEndIsNotRead) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(4, {1, 2, 3});
    auto bytes = image.Build();
    const std::uint64_t size_of_file = bytes.size();
    auto session = testing::SessionOnImage(bytes);
    std::uint64_t offset = 0, size = 0;
    PageSet visited;
    // A root at exactly the file size is refused before any read, so the set stays empty.
    EXPECT_FALSE(FindBlock(session->reader, size_of_file, 4, offset, size, visited).IsFound());
    EXPECT_TRUE(visited.empty());
    // The largest 64-bit offset is refused too.
    EXPECT_FALSE(FindBlock(session->reader, ~0ull, 4, offset, size, visited).IsFound());
}

TEST(FindBlock, APageCutByTheEndOfTheFileReadsAsZeros) {
    SyntheticPst image(PageRules::Unicode);
    image.AddBlock(4, {1, 2, 3});
    auto bytes = image.Build();
    bytes.resize(bytes.size() - 100);  // cut the leaf page's trailer off
    auto session = testing::SessionOnImage(bytes);
    std::uint64_t offset = 0, size = 0;
    // The missing bytes read as zeros, so the leaf fails its check and block 4 is not found.
    EXPECT_FALSE(FindBlock(session->reader, 4, offset, size).IsFound());
}

TEST(FindBlock, AnsiRulesOnFourKPagesReadTheFirst512Bytes) {
    SyntheticPst image(PageRules::Ansi);
    const std::uint64_t at = image.AddBlock(8, {9, 9});
    auto session = testing::SessionOnImage(image.Build());
    // With is_4k set on an ANSI image, a lookup must still find block 8 at the offset AddBlock
    // gave.
    session->Set4K(true);  // one of the scan's retries: ANSI kind with 4096-byte reads
    std::uint64_t offset = 0, size = 0;
    ASSERT_TRUE(FindBlock(session->reader, 8, offset, size).IsFound());
    EXPECT_EQ(offset, at);
}

TEST(CollectFolderNodes, DropsChildrenPastTheEndAndWalksTheRest) {
    SyntheticPst image(PageRules::Unicode);
    auto bytes = image.Build();
    const std::uint64_t leaf_at = bytes.size();
    auto leaf = MakeBTreePage(PageRules::Unicode, kPageTypeNbt, 0, 1, 15, 32,
                              testing::NbtLeafEntry(PageRules::Unicode, {0x8022, 0x40, 0, 0x122}));
    bytes.insert(bytes.end(), leaf.begin(), leaf.end());
    const std::uint64_t root_at = bytes.size();
    // The root about to be appended is 512 bytes, so file_size is where the file will end, as the
    // ASSERT_EQ below confirms.
    const std::uint64_t file_size = root_at + 512;
    std::vector<std::uint8_t> entries;
    // Of the three children only the leaf lies inside the file; the others sit at the end and one
    // page past it.
    for (auto child : {leaf_at, file_size, file_size + 512}) {
        const auto e = testing::IntermediateEntry(PageRules::Unicode, 0, child);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    // Node B-tree intermediate page, level 1, holding all three entries.
    auto root = MakeBTreePage(PageRules::Unicode, kPageTypeNbt, 1, 3, 20, 24, entries);
    bytes.insert(bytes.end(), root.begin(), root.end());
    ASSERT_EQ(bytes.size(), file_size);
    auto session = testing::SessionOnImage(bytes);

    session->reader.nbt_root = root_at;
    std::vector<NbtEntry> nodes;
    std::vector<int> percents;
    CollectFolderNodes(session->reader, nodes, [&](int percent) { percents.push_back(percent); });
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].nid, 0x8022u);
    // A single progress report of 50 comes while the root and the leaf are walked.
    EXPECT_EQ(percents, std::vector<int>{50}) << "the root, then the leaf: one of two pages taken";
}

TEST(CollectFolderNodes, StopsWhenAsked) {
    SyntheticPst image(PageRules::Unicode);
    auto bytes = image.Build();
    const std::uint64_t leaf_at = bytes.size();
    auto leaf = MakeBTreePage(PageRules::Unicode, kPageTypeNbt, 0, 1, 15, 32,
                              testing::NbtLeafEntry(PageRules::Unicode, {0x8022, 0x40, 0, 0x122}));
    bytes.insert(bytes.end(), leaf.begin(), leaf.end());
    auto session = testing::SessionOnImage(bytes);
    session->reader.nbt_root = leaf_at;
    // The poll always asks to stop, so the walk gives no nodes even though its root is a sound
    // leaf.
    testing::WireAbortPoll(*session, [] { return true; });
    std::vector<NbtEntry> nodes;
    CollectFolderNodes(session->reader, nodes);
    EXPECT_TRUE(nodes.empty());
}

TEST(BTreeWalk, PagesNotAlignedToThePageSizeAreRefused) {
    // A leaf written at a page offset and the same bytes one byte further: a
    // walk (or a lookup) reads the first and refuses the second, in every
    // layout.
    for (PageRules rules : {PageRules::Ansi, PageRules::Unicode, PageRules::FourK}) {
        SyntheticPst image(rules);
        // The leaf is built with each layout's own NBT leaf max and entry size, so only the offset
        // tells the two copies apart.
        const auto& layout = BTreePageLayoutFor(rules);
        const auto leaf = MakeBTreePage(rules, kPageTypeNbt, 0, 1, layout.nbt_leaf_max, layout.nbt_leaf_entry_size,
                                        testing::NbtLeafEntry(rules, {0x8022, 0x40, 0, 0x122}));
        const std::uint64_t aligned = image.AddPage(leaf);
        auto bytes = image.Build();
        // One padding byte puts the second copy one byte past the end of the built image.
        const std::uint64_t shifted = bytes.size() + 1;
        bytes.push_back(0);
        bytes.insert(bytes.end(), leaf.begin(), leaf.end());
        auto session = testing::SessionOnImage(bytes);
        // The aligned root must give node 0x8022 both to the folder walk and to FindNodeInNbt, and
        // the shifted root must give it to neither.
        for (auto [root, expected] : {std::pair{aligned, std::size_t{1}}, {shifted, std::size_t{0}}}) {
            session->reader.nbt_root = root;
            std::vector<NbtEntry> nodes;
            CollectFolderNodes(session->reader, nodes);
            EXPECT_EQ(nodes.size(), expected) << static_cast<int>(rules) << " at " << root;
            std::uint64_t data = 0, sub = 0;
            EXPECT_EQ(FindNodeInNbt(session->reader, root, 0x8022, data, sub).IsFound(), expected == 1);
        }
    }
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

TEST(FindBlock, FallsBackToFoundBlocksOnlyWhileTheFlagIsSet) {
    SyntheticPst image(PageRules::Unicode);
    const std::uint64_t in_tree = image.AddBlock(4, {1, 2, 3});
    auto session = testing::SessionOnImage(image.Build());
    // As the checks below show, Append takes bid, offset and size; bid 4 also lies in the tree,
    // while bid 8 is recorded twice and only here.
    session->scanner.found_blocks.Append(4, 9999, 7);   // an older copy of a tree block
    session->scanner.found_blocks.Append(8, 1000, 10);  // only found by the scan
    session->scanner.found_blocks.Append(8, 2000, 20);

    std::uint64_t offset = 0, size = 0;
    // With the flag off, a bid absent from the tree is not looked up among the scan's blocks.
    EXPECT_FALSE(FindBlock(session->reader, 8, offset, size).IsFound()) << "the fallback is off in step 1";

    session->reader.found_block_fallback = true;
    ASSERT_TRUE(FindBlock(session->reader, 4, offset, size).IsFound());
    // The tree's offset wins over the scan's copy at 9999.
    EXPECT_EQ(offset, in_tree) << "the block B-tree answers first";
    EXPECT_EQ(size, 3u);
    ASSERT_TRUE(FindBlock(session->reader, 8, offset, size).IsFound());
    // Of the two copies of bid 8 the one appended first, at 1000 with size 10, is given.
    EXPECT_EQ(offset, 1000u) << "the first recorded copy";
    EXPECT_EQ(size, 10u);
    EXPECT_TRUE(session->reader.found_block_fallback) << "the flag is restored after the inner search";
    // Bid 12 is in neither the tree nor the scan's list.
    EXPECT_FALSE(FindBlock(session->reader, 12, offset, size).IsFound());
}

}  // namespace
}  // namespace pst
