/*
 * Tests the B-tree page checks and entry readers on pages built by MakeBTreePage. CheckBTreePage
 * runs over a table of level, count, max and entry-size rows for each layout. AcceptBTreePage is
 * compared under PageCheck::Linked and PageCheck::Found for the type byte, its repeat and the
 * trailer. Further tests read single BBT and NBT leaf entries, choose child pages of an
 * intermediate page by key or all of them, and give leaves to CollectFolderNodes through a session
 * over a synthetic image to see which nodes step 1 keeps.
 */
#include "engine/ndb/btree_page.h"

#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

using testing::MakeBTreePage;

// One row: the layout, which tree, the page's level, count, max and entry size, and whether
// CheckBTreePage should accept it.
struct TrailerCase {
    const char* name;
    PageRules rules;
    bool bbt;
    std::uint8_t level;
    std::uint16_t count, max;
    std::uint8_t entry_size;
    bool accepted;
};

class TrailerCheck : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(TrailerCheck, AcceptsOnlyTheLayoutsPairs) {
    const TrailerCase& c = GetParam();
    const auto page = MakeBTreePage(c.rules, c.bbt ? kPageTypeBbt : kPageTypeNbt, c.level, c.count, c.max,
                                    c.entry_size, {});
    BTreePageInfo info;
    EXPECT_EQ(CheckBTreePage(page, c.rules, c.bbt, info), c.accepted);
    // The count and level are filled in whether or not the page is accepted.
    EXPECT_EQ(info.count, c.count);
    EXPECT_EQ(info.level, c.level);
}

// Accepted pairs: Ansi NBT leaf 31/16 and BBT leaf 41/12, Unicode NBT leaf 15/32 and BBT leaf
// 20/24, FourK NBT leaf 126/32 and BBT leaf 169/24. The intermediate rows carry the BBT leaf pair
// of their layout, while an NBT leaf with that pair, a wrong entry size, a count above max and an
// all-zero trailer are refused.
INSTANTIATE_TEST_SUITE_P(
    Pages, TrailerCheck,
    ::testing::Values(
        TrailerCase{"ansi_nbt_leaf_full", PageRules::Ansi, false, 0, 31, 31, 16, true},
        TrailerCase{"ansi_bbt_leaf_full", PageRules::Ansi, true, 0, 41, 41, 12, true},
        TrailerCase{"ansi_nbt_intermediate", PageRules::Ansi, false, 1, 3, 41, 12, true},
        TrailerCase{"ansi_nbt_leaf_with_bbt_pair", PageRules::Ansi, false, 0, 3, 41, 12, false},
        TrailerCase{"unicode_nbt_leaf", PageRules::Unicode, false, 0, 15, 15, 32, true},
        TrailerCase{"unicode_nbt_leaf_wrong_size", PageRules::Unicode, false, 0, 3, 15, 24, false},
        TrailerCase{"unicode_count_above_max", PageRules::Unicode, false, 0, 16, 15, 32, false},
        TrailerCase{"unicode_bbt_leaf", PageRules::Unicode, true, 0, 20, 20, 24, true},
        TrailerCase{"fourk_nbt_leaf", PageRules::FourK, false, 0, 126, 126, 32, true},
        TrailerCase{"fourk_bbt_leaf", PageRules::FourK, true, 0, 169, 169, 24, true},
        TrailerCase{"fourk_intermediate", PageRules::FourK, true, 2, 5, 169, 24, true},
        TrailerCase{"fourk_zeroed", PageRules::FourK, true, 0, 0, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BTreePage, ShortPageIsRefused) {
    // One hundred bytes is shorter than any page here; PageType gives 0 for it as well as the
    // check refusing it.
    std::vector<std::uint8_t> page(100, 0);
    BTreePageInfo info;
    EXPECT_FALSE(CheckBTreePage(page, PageRules::Unicode, true, info));
    EXPECT_EQ(PageType(page, PageRules::Unicode), 0);
}

// A walk follows links, so a page it reaches needs only its type byte and
// trailer; the whole-file scan meets pages nothing points to, so it also
// wants the type byte's repeat (which the 4K layout does not have).
struct AcceptCase {
    const char* name;
    PageRules rules;
    std::uint8_t expected_type;
    bool spoil_repeat;
    bool spoil_trailer;
    bool linked, found;
};

class PageCheckPolicies : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(PageCheckPolicies, EachCheckAcceptsWhatItsCallerNeeds) {
    const AcceptCase& c = GetParam();
    const BTreePageLayout& layout = BTreePageLayoutFor(c.rules);
    // A sound NBT leaf in the layout's own sizes, then spoiled by the case's flags.
    auto page = MakeBTreePage(c.rules, kPageTypeNbt, 0, 1, layout.nbt_leaf_max, layout.nbt_leaf_entry_size, {});
    // The repeat is the byte right after the type byte.
    if (c.spoil_repeat) page[layout.type_offset + 1] = 0x7F;
    // A zero entry size breaks the trailer, which both checks refuse.
    if (c.spoil_trailer) page[layout.entry_size_offset] = 0;
    BTreePageInfo info;
    EXPECT_EQ(AcceptBTreePage(page, c.rules, c.expected_type, PageCheck::Linked, info), c.linked);
    EXPECT_EQ(AcceptBTreePage(page, c.rules, c.expected_type, PageCheck::Found, info), c.found);
}

// Expecting a BBT page refuses an NBT one under both checks; a spoiled repeat is refused only by
// Found, except in FourK, which has no repeat.
INSTANTIATE_TEST_SUITE_P(
    Pages, PageCheckPolicies,
    ::testing::Values(AcceptCase{"sound_ansi", PageRules::Ansi, kPageTypeNbt, false, false, true, true},
                      AcceptCase{"sound_unicode", PageRules::Unicode, kPageTypeNbt, false, false, true, true},
                      AcceptCase{"other_tree", PageRules::Unicode, kPageTypeBbt, false, false, false, false},
                      AcceptCase{"repeat_differs", PageRules::Unicode, kPageTypeNbt, true, false, true, false},
                      AcceptCase{"repeat_differs_ansi", PageRules::Ansi, kPageTypeNbt, true, false, true, false},
                      AcceptCase{"fourk_has_no_repeat", PageRules::FourK, kPageTypeNbt, true, false, true, true},
                      AcceptCase{"bad_trailer", PageRules::Unicode, kPageTypeNbt, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BTreePage, AnsiEntriesAreZeroExtendedAndSizesUnsigned) {
    // Ansi fields are 32 bits: the bid 0xFFFFFFF0 and the offset 0x80000000 come back
    // zero-extended, not sign-extended, and the size 0x9000 reads as 36864.
    const auto entry = testing::BbtLeafEntry(PageRules::Ansi, 0xFFFFFFF0u, 0x80000000u, 0x9000);
    const auto page = MakeBTreePage(PageRules::Ansi, kPageTypeBbt, 0, 1, 41, 12, entry);
    BTreePageInfo info;
    ASSERT_TRUE(CheckBTreePage(page, PageRules::Ansi, true, info));
    const BbtEntry read = ReadBbtLeafEntry(page, PageRules::Ansi, info, 0);
    EXPECT_EQ(read.bid, 0xFFFFFFF0ull);
    EXPECT_EQ(read.offset, 0x80000000ull);
    EXPECT_EQ(read.size, 36864);
}

TEST(BTreePage, UnicodeNbtEntryTakesA32BitNid) {
    // The nid's high 32 bits are set, but only 0x122 comes back, so the Unicode NBT leaf holds the
    // nid in 32 bits.
    NbtEntry node{0xAAAA000000000122ull, 0x1234, 0x5678, 0x122};
    const auto page = MakeBTreePage(PageRules::Unicode, kPageTypeNbt, 0, 1, 15, 32,
                                    testing::NbtLeafEntry(PageRules::Unicode, node));
    BTreePageInfo info;
    ASSERT_TRUE(CheckBTreePage(page, PageRules::Unicode, false, info));
    const NbtEntry read = ReadNbtLeafEntry(page, PageRules::Unicode, info, 0);
    EXPECT_EQ(read.nid, 0x122u);
    EXPECT_EQ(read.bid_data, 0x1234u);
    EXPECT_EQ(read.bid_sub, 0x5678u);
}

// A session over a synthetic image, for the page operations that live on it.
struct SessionOver {
    // The session is built from empty options and then reads the image from memory.
    explicit SessionOver(std::vector<std::uint8_t> image) : session({}) {
        session.AttachSource(std::make_unique<MemoryByteSource>(std::move(image)));
    }
    CPstRecovery session;
};

// The folder nodes step 1 takes from a node B-tree whose root is the leaf page.
std::vector<NbtEntry> FoldersOfLeaf(testing::SyntheticPst& image, const std::vector<std::uint8_t>& leaf) {
    // The leaf is added to the image, the image is built, and the leaf's offset becomes the node
    // B-tree root.
    const std::uint64_t at = image.AddPage(leaf);
    SessionOver s(image.Build());
    s.session.reader.nbt_root = at;
    std::vector<NbtEntry> folders;
    CollectFolderNodes(s.session.reader, folders);
    return folders;
}

TEST(BTreePage, SelectChildPagesByKeyOrAll) {
    std::vector<std::uint8_t> entries;
    for (auto [key, child] : {std::pair{0x100ull, 0x1000ull}, {0x200ull, 0x2000ull}, {0x300ull, 0x3000ull}}) {
        const auto e = testing::IntermediateEntry(PageRules::Unicode, key, child);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    const auto page = MakeBTreePage(PageRules::Unicode, kPageTypeBbt, 1, 3, 20, 24, entries);
    testing::SyntheticPst image(PageRules::Unicode);
    SessionOver s(image.Build());
    BTreePageInfo info;
    ASSERT_TRUE(AcceptBTreePage(page, PageRules::Unicode, kPageTypeBbt, PageCheck::Linked, info));
    using Pages = std::vector<std::uint64_t>;
    const std::uint64_t end = 0x10000;
    // A key below the first entry's key picks no child.
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, 0x50, end), Pages{});
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, 0x200, end), Pages{0x2000});
    // A key picks the last child whose key is at most the key: 0x200 and 0x2FF give 0x2000, and
    // 0x999 gives 0x3000.
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, 0x2FF, end), Pages{0x2000});
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, 0x999, end), Pages{0x3000});
    // With no key every child is given, in entry order.
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, std::nullopt, end), (Pages{0x1000, 0x2000, 0x3000}));
    // Children at or past the end of the file are not followed.
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, std::nullopt, 0x2000), Pages{0x1000});
    // The key picks 0x3000, which lies at the end bound 0x3000, so nothing is left.
    EXPECT_EQ(SelectChildPages(page, PageRules::Unicode, info, 0x999, 0x3000), Pages{});
}

TEST(BTreePage, FullFourKLeafIsAcceptedAndRead) {
    testing::SyntheticPst image(PageRules::FourK);
    SessionOver s(image.Build());
    // A FourK image makes the session read 4096-byte pages.
    ASSERT_TRUE(s.session.reader.is_4k);
    std::vector<std::uint8_t> entries;
    // 126 entries, the FourK NBT leaf max, with nids 0x22 + 32 * i and all with parent 0x122.
    for (std::uint32_t i = 0; i < 126; ++i) {
        const auto e = testing::NbtLeafEntry(PageRules::FourK, {0x22u + 32 * i, 4, 0, 0x122});
        entries.insert(entries.end(), e.begin(), e.end());
    }
    const auto page = MakeBTreePage(PageRules::FourK, kPageTypeNbt, 0, 126, 126, 32, entries);
    BTreePageInfo info;
    ASSERT_TRUE(AcceptBTreePage(page, PageRules::FourK, kPageTypeNbt, PageCheck::Linked, info));
    EXPECT_EQ(info.count, 126);
    // All 126 entries reach the step-1 list.
    EXPECT_EQ(FoldersOfLeaf(image, page).size(), 126u);
}

TEST(BTreePage, OnlyFolderNodesEnterTheStep1Lists) {
    testing::SyntheticPst image(PageRules::Ansi);
    SessionOver s(image.Build());
    std::vector<std::uint8_t> entries;
    // Three entries: 0x8022 and 0x8042 are kept and 0x200024 is dropped, while 0x8042's parent
    // 0x99999 names no node in the page.
    for (const NbtEntry& n : {NbtEntry{0x8022, 1, 0, 0x122}, NbtEntry{0x200024, 2, 0, 0x8022},
                              NbtEntry{0x8042, 3, 0, 0x99999}}) {
        const auto e = testing::NbtLeafEntry(PageRules::Ansi, n);
        entries.insert(entries.end(), e.begin(), e.end());
    }
    const auto page = MakeBTreePage(PageRules::Ansi, kPageTypeNbt, 0, 3, 31, 16, entries);
    BTreePageInfo info;
    ASSERT_TRUE(AcceptBTreePage(page, PageRules::Ansi, kPageTypeNbt, PageCheck::Linked, info));
    const std::vector<NbtEntry> folders = FoldersOfLeaf(image, page);
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].nid, 0x8022u);
    EXPECT_EQ(folders[1].nid, 0x8042u) << "a folder whose parent is unknown still counts";
}

}  // namespace
}  // namespace pst
