/*
 * Tests EnumFolderChildren and FindNodeInNbt on hand-built node B-trees under the Ansi, Unicode
 * and 4K page rules. NbtImage starts from a synthetic header and appends pages, returning each
 * page's offset. A later page can point at earlier ones, and NextOffset lets a page point at
 * itself or at pages not yet written. Enumerate and Find wrap the two calls, recording pages read
 * and checking that the found flag matches the output. TwoLevelTree supplies one fixed tree for
 * the order, page-count, key-search and stop-poll tests. The damage table builds looping,
 * repeated, out-of-range, wrongly typed, malformed and truncated trees, and each must end with
 * every reachable message listed once.
 */
#include <gtest/gtest.h>

#include "engine/ndb/btree_lookup.h"
#include "engine/items/folder_enumeration.h"
#include "engine/session/pst_recovery.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::IntermediateEntry;
using testing::MakeBTreePage;
using testing::NbtLeafEntry;

constexpr std::uint64_t kFolder = 0x8082;
constexpr std::uint64_t kOtherFolder = 0x80A2;

// Block IDs come from the NID so each message's are distinct. For 0x200024: data 0x800090 + 0x100
// = 0x800190, and sub 0x800192.
NbtEntry Message(std::uint64_t nid, std::uint64_t parent = kFolder) {
    return {nid, nid * 4 + 0x100, nid * 4 + 0x102, parent};
}

std::string RulesName(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return "Ansi";
        case PageRules::Unicode: return "Unicode";
        case PageRules::FourK: break;
    }
    return "FourK";
}

// The expected item keeps only the low 32 bits of the NID and a status of 0, matching how the
// enumeration reports a wide NID.
ItemRef RefOf(const NbtEntry& node) {
    return {{NodeId{node.nid & 0xFFFFFFFFu}, BlockId{node.bid_data}, BlockId{node.bid_sub}}, 0};
}

// A file image whose node B-tree pages are appended one after the other, so
// each page's offset is known before it is written.
class NbtImage {
public:
    // The header comes first, so every page lands after it and its returned offset is its byte
    // position in the image.
    explicit NbtImage(PageRules rules) : rules_(rules) {
        testing::SyntheticPst header(rules);
        bytes_ = header.Build();
    }

    PageRules Rules() const { return rules_; }
    // The offset the next AddPage will return. This is how a page can list itself or a page still
    // to be added.
    std::uint64_t NextOffset() const { return bytes_.size(); }
    // Damage cases add this to NextOffset to point at a page not yet added, so those offsets hold
    // only while each built page is this long.
    std::size_t PageSize() const { return rules_ == PageRules::FourK ? 4096 : 512; }
    const BTreePageLayout& Layout() const { return BTreePageLayoutFor(rules_); }

    // Entries are written in the given order with no sorting, and the count is taken from the
    // vector without checking it against nbt_leaf_max.
    std::uint64_t AddLeaf(const std::vector<NbtEntry>& nodes) {
        std::vector<std::uint8_t> entries;
        for (const NbtEntry& node : nodes) Append(entries, NbtLeafEntry(rules_, node));
        return AddPage(MakeBTreePage(rules_, kPageTypeNbt, 0, static_cast<std::uint16_t>(nodes.size()),
                                     Layout().nbt_leaf_max, Layout().nbt_leaf_entry_size, entries));
    }

    // children: (first key, child page offset) in entry order.
    std::uint64_t AddIntermediate(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& children,
                                  std::uint8_t level = 1) {
        std::vector<std::uint8_t> entries;
        for (const auto& [key, child] : children) Append(entries, IntermediateEntry(rules_, key, child));
        return AddPage(MakeBTreePage(rules_, kPageTypeNbt, level, static_cast<std::uint16_t>(children.size()),
                                     Layout().other_max, Layout().other_entry_size, entries));
    }

    std::uint64_t AddPage(const std::vector<std::uint8_t>& page) {
        const std::uint64_t at = bytes_.size();
        bytes_.insert(bytes_.end(), page.begin(), page.end());
        return at;
    }

    // Changes made through Bytes() must come before Open, because the session is built from the
    // image as it stands.
    std::unique_ptr<CPstRecovery> Open() const {
        auto session = std::make_unique<CPstRecovery>(std::filesystem::path{});
        session->AttachSource(std::make_unique<MemoryByteSource>(bytes_));
        return session;
    }

    std::vector<std::uint8_t>& Bytes() { return bytes_; }

private:
    static void Append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& entry) {
        out.insert(out.end(), entry.begin(), entry.end());
    }

    PageRules rules_;
    std::vector<std::uint8_t> bytes_;
};

// Enumerates the messages of folder from root.
std::vector<ItemRef> Enumerate(CPstRecovery& session, std::uint64_t root, std::uint64_t folder = kFolder,
                               PageSet* visited_out = nullptr) {
    // A fresh visited set for each call, handed back on request so tests can count the pages read.
    PageSet visited;
    auto items = EnumFolderChildren(session.reader, root, folder, visited).value;
    if (visited_out) *visited_out = visited;
    return items;
}

struct FindResult {
    std::uint64_t bid_data;
    std::uint64_t bid_sub;
    bool operator==(const FindResult&) const = default;
};

// Finds nid from root by its key; both values are 0 when it is not found.
FindResult Find(CPstRecovery& session, std::uint64_t root, std::uint64_t nid) {
    // Starting at 7 means a miss that leaves the outputs untouched is caught by the check below,
    // which requires a non-zero pair exactly when found.
    std::uint64_t data = 7, sub = 7;
    const bool found = FindNodeInNbt(session.reader, root, nid, data, sub).IsFound();
    EXPECT_EQ(found, data != 0 || sub != 0);
    return {data, sub};
}

// Two leaves under one root: messages of the folder, of another folder, and
// entries of the folder that are not messages.
struct TwoLevelTree {
    explicit TwoLevelTree(PageRules rules) : image(rules) {
        // The first leaf mixes the folder's messages with a subfolder, another folder's message
        // and an associated message. Only entries 0 and 4 should be listed for kFolder.
        first = {Message(0x200024), {0x80C2, 0x300, 0, kFolder} /* a subfolder */,
                 Message(0x200044, kOtherFolder), {0x200048, 0x310, 0, kFolder} /* an associated message */,
                 Message(0x200064)};
        second = {Message(0x200084), Message(0x2000A4, kOtherFolder), Message(0x2000C4)};
        const std::uint64_t left = image.AddLeaf(first);
        const std::uint64_t right = image.AddLeaf(second);
        // The second key equals the second leaf's first NID, so find mode sends 0x200084 and above
        // there and smaller keys to the left leaf.
        root = image.AddIntermediate({{0x21, left}, {0x200084, right}});
        session = image.Open();
    }
    NbtImage image;
    std::vector<NbtEntry> first, second;
    std::uint64_t root = 0;
    std::unique_ptr<CPstRecovery> session;
};

class EnumerationLayouts : public ::testing::TestWithParam<PageRules> {};

TEST_P(EnumerationLayouts, HandsOnTheFoldersMessagesInTreeOrder) {
    TwoLevelTree tree(GetParam());
    PageSet visited;
    const auto items = Enumerate(*tree.session, tree.root, kFolder, &visited);
    // Leaf order then entry order, skipping the two non-message entries and the other folder's
    // messages.
    EXPECT_EQ(items, (std::vector<ItemRef>{RefOf(tree.first[0]), RefOf(tree.first[4]), RefOf(tree.second[0]),
                                           RefOf(tree.second[2])}));
    // The root and both leaves, each read once.
    EXPECT_EQ(visited.size(), 3u);
    EXPECT_EQ(Enumerate(*tree.session, tree.root, kOtherFolder),
              (std::vector<ItemRef>{RefOf(tree.first[2]), RefOf(tree.second[1])}));
}

TEST_P(EnumerationLayouts, AFolderWithoutMessagesStillReadsEveryPage) {
    TwoLevelTree tree(GetParam());
    PageSet visited;
    EXPECT_TRUE(Enumerate(*tree.session, tree.root, 0x80C2, &visited).empty());
    // A folder with no matches still reads all three pages; the walk does not stop early.
    EXPECT_EQ(visited.size(), 3u);
}

TEST_P(EnumerationLayouts, FindModeFollowsTheKeysToOneLeaf) {
    TwoLevelTree tree(GetParam());
    const NbtEntry wanted = tree.second[1];
    EXPECT_EQ(Find(*tree.session, tree.root, wanted.nid), (FindResult{wanted.bid_data, wanted.bid_sub}));
    // first[1] has a small NID but sits in the left leaf, so it is found there with its own block
    // IDs.
    EXPECT_EQ(Find(*tree.session, tree.root, tree.first[1].nid), (FindResult{0x300, 0}));
    // Absent from the leaf its key leads to, or below the root's first key.
    EXPECT_EQ(Find(*tree.session, tree.root, 0x200028), (FindResult{0, 0}));
    EXPECT_EQ(Find(*tree.session, tree.root, 0x20), (FindResult{0, 0}));
    // A target with a non-zero high half matches nothing.
    EXPECT_EQ(Find(*tree.session, tree.root, (1ull << 32) | wanted.nid), (FindResult{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(All, EnumerationLayouts,
                         ::testing::Values(PageRules::Ansi, PageRules::Unicode, PageRules::FourK),
                         [](const auto& info) { return RulesName(info.param); });

TEST(FindMode, TheLaterOfTwoEntriesWithOneNidWins) {
    NbtImage image(PageRules::Unicode);
    // Two entries for 0x61 in one leaf: the second one's IDs must come back.
    const std::uint64_t leaf = image.AddLeaf({{0x61, 0x40, 0x44, 0}, {0x61, 0x80, 0x84, 0}, {0x81, 0x90, 0, 0}});
    auto session = image.Open();
    EXPECT_EQ(Find(*session, leaf, 0x61), (FindResult{0x80, 0x84}));
}

TEST(EnumerateMode, AUnicodeNidWithAHighHalfIsTakenByItsLowHalf) {
    NbtImage image(PageRules::Unicode);
    const NbtEntry odd{(0xABCDull << 32) | 0x200024, 0x500, 0x504, kFolder};
    const std::uint64_t leaf = image.AddLeaf({odd});
    auto session = image.Open();
    EXPECT_EQ(Enumerate(*session, leaf),
              (std::vector<ItemRef>{{{NodeId{0x200024}, BlockId{0x500}, BlockId{0x504}}, 0}}));
}

TEST(EnumerateMode, AStopRequestEndsTheWalkAtTheNextPoll) {
    TwoLevelTree tree(PageRules::Unicode);
    // The walk polls before each page and each leaf entry: the root, the
    // first leaf and its five entries take seven polls.
    int polls = 0;
    // The eighth poll, taken before the second leaf is read, is the first to request a stop.
    testing::WireAbortPoll(*tree.session, [&] { return ++polls > 7; });
    PageSet visited;
    const auto items = Enumerate(*tree.session, tree.root, kFolder, &visited);
    EXPECT_EQ(items, (std::vector<ItemRef>{RefOf(tree.first[0]), RefOf(tree.first[4])}));
    EXPECT_EQ(visited.size(), 2u) << "the second leaf is not read";
}

TEST(FindMode, AStopBeforeTheLeafFindsNothing) {
    TwoLevelTree tree(PageRules::Unicode);
    // Stopping at the first poll, before the root is read, leaves both outputs zero.
    testing::WireAbortPoll(*tree.session, [] { return true; });
    EXPECT_EQ(Find(*tree.session, tree.root, tree.second[0].nid), (FindResult{0, 0}));
}

// Damaged trees: each case adds pages to an image whose one good leaf holds
// two messages of the folder; the walk must end, hand each message on once
// and read no page twice.
struct DamageCase {
    const char* name;
    // Adds the damaged pages and returns the root to start from.
    std::uint64_t (*build)(NbtImage& image, std::uint64_t good_leaf);
    std::size_t expected_items;
};

// Returns a copy of the page with one byte replaced.
std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> page, std::size_t at, std::uint8_t value) {
    page[at] = value;
    return page;
}

const DamageCase kDamageCases[] = {
    {"root lists itself and the leaf",
     [](NbtImage& image, std::uint64_t leaf) {
         // The root's own offset, so it lists itself before and after the leaf. Each page is read
         // once, giving the leaf's two messages.
         const std::uint64_t self = image.NextOffset();
         return image.AddIntermediate({{0, self}, {0, leaf}, {0, self}});
     },
     2},
    {"child lists its parent",
     [](NbtImage& image, std::uint64_t leaf) {
         // The page at parent lists child, and the page at child lists parent and the leaf,
         // forming a two-page loop.
         const std::uint64_t parent = image.NextOffset();
         const std::uint64_t child = parent + image.PageSize();
         image.AddIntermediate({{0, child}});
         image.AddIntermediate({{0, parent}, {0, leaf}}, 1);
         return parent;
     },
     2},
    {"leaf listed twice",
     [](NbtImage& image, std::uint64_t leaf) { return image.AddIntermediate({{0, leaf}, {0, leaf}}); }, 2},
    {"children at and past the end of the file",
     [](NbtImage& image, std::uint64_t leaf) {
         // One page past where this root will land, so past the end of the file. ~0ull and end +
         // 512 are further out-of-range children.
         const std::uint64_t end = image.NextOffset() + image.PageSize();
         return image.AddIntermediate({{0, end}, {0, ~0ull}, {0, end + 512}, {0, leaf}});
     },
     2},
    {"child that is not a node B-tree page",
     [](NbtImage& image, std::uint64_t leaf) {
         // A block B-tree page with no entries, so only its type separates it from a node page.
         const auto& layout = image.Layout();
         const std::uint64_t bbt = image.AddPage(
             MakeBTreePage(image.Rules(), kPageTypeBbt, 0, 0, layout.other_max, layout.other_entry_size, {}));
         return image.AddIntermediate({{0, bbt}, {0, leaf}});
     },
     2},
    {"leaf whose entry count is past the page's maximum",
     [](NbtImage& image, std::uint64_t leaf) {
         // A copy of the good leaf with its count set past the page maximum. Expecting 2 rather
         // than 4 means the copy adds no messages.
         std::vector<std::uint8_t> page(image.Bytes().begin() + static_cast<std::ptrdiff_t>(leaf),
                                        image.Bytes().begin() + static_cast<std::ptrdiff_t>(leaf + image.PageSize()));
         const std::uint64_t bad = image.AddPage(Patched(page, image.Layout().count_offset, 255));
         return image.AddIntermediate({{0, bad}, {0, leaf}});
     },
     2},
    {"leaf with the wrong entry size",
     [](NbtImage& image, std::uint64_t leaf) {
         std::vector<std::uint8_t> page(image.Bytes().begin() + static_cast<std::ptrdiff_t>(leaf),
                                        image.Bytes().begin() + static_cast<std::ptrdiff_t>(leaf + image.PageSize()));
         // The same copy with a changed entry size. Again only the good leaf's two messages may
         // come through.
         const std::uint64_t bad = image.AddPage(Patched(page, image.Layout().entry_size_offset, 24));
         return image.AddIntermediate({{0, bad}, {0, leaf}});
     },
     2},
    {"root page cut by the end of the file",
     [](NbtImage& image, std::uint64_t leaf) {
         const std::uint64_t root = image.AddIntermediate({{0, leaf}});
         // Cutting half a page leaves the root partly past the end. Nothing is listed, not even
         // the leaf it points to.
         image.Bytes().resize(image.Bytes().size() - image.PageSize() / 2);  // the trailer reads as zeros
         return root;
     },
     0},
    {"root past the end of the file", [](NbtImage& image, std::uint64_t) { return image.NextOffset() + 4096; }, 0},
};

class DamagedTrees : public ::testing::TestWithParam<std::tuple<PageRules, DamageCase>> {};

TEST_P(DamagedTrees, EndWithEveryReachableMessageOnce) {
    const auto& [rules, damage] = GetParam();
    NbtImage image(rules);
    const std::uint64_t leaf = image.AddLeaf({Message(0x200024), Message(0x200044)});
    // build adds its pages after the good leaf and returns where the walk starts.
    const std::uint64_t root = damage.build(image, leaf);
    auto session = image.Open();
    EXPECT_EQ(Enumerate(*session, root).size(), damage.expected_items) << damage.name;
}

INSTANTIATE_TEST_SUITE_P(All, DamagedTrees,
                         ::testing::Combine(::testing::Values(PageRules::Ansi, PageRules::Unicode, PageRules::FourK),
                                            ::testing::ValuesIn(kDamageCases)),
                         [](const auto& info) {
                             // Named by index because the case names contain spaces.
                             return RulesName(std::get<0>(info.param)) + "_" + std::to_string(info.index);
                         });

TEST(DamagedTrees, ALongChainOfPagesDoesNotExhaustTheStack) {
    // Each chain page holds a leaf with one message and the next chain page,
    // far deeper than any sound tree.
    constexpr std::size_t kChain = 3000;
    NbtImage image(PageRules::Unicode);
    std::vector<std::uint64_t> leaves;
    // Leaf i holds one message, NID 0x200004 + 32 * i, so each listed item's position can be
    // checked against its NID.
    for (std::size_t i = 0; i < kChain; ++i) leaves.push_back(image.AddLeaf({Message(0x200004 + 32 * i)}));
    const std::uint64_t first = image.NextOffset();
    for (std::size_t i = 0; i < kChain; ++i) {
        // Each chain page points at the page added right after it. The last points back to the
        // first, so the chain is also a loop.
        const std::uint64_t next = i + 1 < kChain ? image.NextOffset() + image.PageSize() : first;
        image.AddIntermediate({{0, leaves[i]}, {0, next}});
    }
    auto session = image.Open();
    const auto items = Enumerate(*session, first);
    // The walk ends; the messages it hands on are those of the upper part of
    // the chain, in chain order (at least as deep as any sound tree goes).
    ASSERT_GE(items.size(), 200u);
    ASSERT_LE(items.size(), kChain);
    // Items must come out in chain order with no gaps, starting from the first leaf.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].nid.value, 0x200004 + 32 * i);

    // Find mode along the same chain: keys lead to the next chain page each time.
    EXPECT_EQ(Find(*session, first, 0x7FFFFFFF), (FindResult{0, 0}));
}

}  // namespace
}  // namespace pst
