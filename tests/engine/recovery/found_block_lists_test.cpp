#include "engine/recovery/found_block_lists.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/file_size_limit.h"
#include "support/found_blocks.h"

namespace pst {
namespace {

using testing::FoundBlock;
// The lookups as a pass over the three lists from their first records give
// the answers the index must give.
using testing::ReadFoundBlocks;

TEST(FoundBlockLists, HoldsThreeNamedListsOfBidOffsetAndSize) {
    CFoundBlockLists lists;
    EXPECT_EQ(lists.id.Name(), "SONListID");
    EXPECT_EQ(lists.id.RecordSize(), 8);
    EXPECT_EQ(lists.offset.Name(), "SONListFO");
    EXPECT_EQ(lists.offset.RecordSize(), 8);
    EXPECT_EQ(lists.size.Name(), "SONListS");
    EXPECT_EQ(lists.size.RecordSize(), 2);
    EXPECT_EQ(lists.GetCount(), 0u);

    std::uint64_t offset = 1, size = 2;
    EXPECT_FALSE(lists.FindFirst(0, offset, size)) << "an empty index answers nothing";
    std::vector<std::uint64_t> offsets, sizes;
    EXPECT_EQ(lists.CollectAll(0, offsets, sizes), 0u);
    EXPECT_TRUE(offsets.empty());
}

TEST(FoundBlockLists, IndexAnswersAsAPassOverTheListsWould) {
    // Enough blocks that the 8-byte lists and the 2-byte list all spill to
    // their files and the index grows several times; BIDs repeat, and the
    // extreme values 0 and all ones are among them.
    CFoundBlockLists lists;
    std::mt19937_64 random(77);
    std::vector<std::uint64_t> bids = {0, ~0ull};
    for (int i = 0; i < 6000; ++i) bids.push_back((random() & 0xFFFFFFull) << 2);
    constexpr int kBlocks = 40000;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < kBlocks; ++i) {
        const std::uint64_t bid = bids[random() % bids.size()];
        bool first = false;
        ASSERT_TRUE(lists.Append(bid, random() >> 8, static_cast<std::uint16_t>(random()), &first));
        ASSERT_EQ(first, seen.insert(bid).second) << "the first block of a BID is told as such";
    }
    ASSERT_EQ(lists.GetCount(), static_cast<std::uint64_t>(kBlocks));
    const std::vector<FoundBlock> recorded = ReadFoundBlocks(lists);
    ASSERT_EQ(recorded.size(), static_cast<std::size_t>(kBlocks));

    // Per BID, the blocks in the order the lists hold them.
    std::map<std::uint64_t, std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>> expected;
    for (const FoundBlock& block : recorded) {
        expected[block.bid].first.push_back(block.offset);
        expected[block.bid].second.push_back(block.size);
    }
    bids.push_back(0x123456789ull);  // never recorded
    bids.push_back(1);
    for (const std::uint64_t bid : bids) {
        const auto& [want_offsets, want_sizes] = expected[bid];
        std::uint64_t offset = 0xAAAA, size = 0xBBBB;
        const bool found = lists.FindFirst(bid, offset, size);
        ASSERT_EQ(found, !want_offsets.empty()) << std::hex << bid;
        if (found) {
            EXPECT_EQ(offset, want_offsets.front());
            EXPECT_EQ(size, want_sizes.front());
        } else {
            EXPECT_EQ(offset, 0xAAAAu);
            EXPECT_EQ(size, 0xBBBBu);
        }
        std::vector<std::uint64_t> offsets, sizes;
        EXPECT_EQ(lists.CollectAll(bid, offsets, sizes), want_offsets.size());
        ASSERT_EQ(offsets, want_offsets) << std::hex << bid;
        ASSERT_EQ(sizes, want_sizes);
    }
}

TEST(FoundBlockLists, AppendsAfterReadingKeepListsAndIndexInStep) {
    // A snapshot reload appends to lists that a scan has filled and read.
    CFoundBlockLists lists;
    lists.Append(0x10, 1000, 10);
    lists.Append(0x20, 2000, 20);
    ReadFoundBlocks(lists);
    lists.Append(0x10, 3000, 30);

    const std::vector<FoundBlock> recorded = ReadFoundBlocks(lists);
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2].bid, 0x10u);
    EXPECT_EQ(recorded[2].offset, 3000u);
    EXPECT_EQ(recorded[2].size, 30u);

    std::vector<std::uint64_t> offsets, sizes;
    lists.CollectAll(0x10, offsets, sizes);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{1000, 3000}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{10, 30}));
}

TEST(FoundBlockLists, RepeatsAreKeptPerBlockAndNeverForTheFirstOfABid) {
    CFoundBlockLists lists;
    lists.Append(0x10, 1000, 10, nullptr, true);  // the first of its BID: no block before to repeat
    lists.Append(0x20, 2000, 20, nullptr, true);
    lists.Append(0x10, 3000, 10, nullptr, true);
    lists.Append(0x10, 4000, 10);
    lists.Append(0x10, 5000, 10, nullptr, true);

    std::vector<std::uint64_t> offsets, sizes;
    std::vector<bool> repeats;
    EXPECT_EQ(lists.CollectAll(0x10, offsets, sizes, &repeats), 4u);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{1000, 3000, 4000, 5000}));
    EXPECT_EQ(repeats, (std::vector<bool>{false, true, false, true}));
    repeats.clear();
    lists.CollectAll(0x20, offsets, sizes, &repeats);
    EXPECT_EQ(repeats, (std::vector<bool>{false}));
    // The lists themselves are those of blocks recorded without the mark.
    EXPECT_EQ(ReadFoundBlocks(lists).size(), 5u);
}

// The index against a plain model of every block appended: after a scan the
// BIDs move to the sorted table, a snapshot's or a further scan's blocks
// come after them (BIDs already packed and new ones), and a second packing
// merges the two tables. Offsets past 47 bits are kept aside; enough blocks
// that the first segment grows to its full size and a second one follows.
TEST(FoundBlockLists, PackingKeepsEveryAnswerAcrossAppendsAndSegments) {
    struct Model {
        std::vector<std::uint64_t> offsets, sizes;
        std::vector<bool> repeats;
    };
    std::map<std::uint64_t, Model> model;
    CFoundBlockLists lists;
    std::mt19937_64 random(1234);
    const std::uint64_t kWide = std::uint64_t{1} << 47;
    const std::uint64_t odd_offsets[] = {kWide - 2, kWide - 1, kWide, ~0ull, 0};
    std::uint64_t appended = 0;
    const auto append = [&](std::uint64_t bid_range) {
        const std::uint64_t bid = (random() % bid_range) << 2;
        const std::uint64_t offset =
            appended % 997 == 0 ? odd_offsets[appended / 997 % 5] : (random() >> 20) & ~std::uint64_t{63};
        const auto size = static_cast<std::uint16_t>(random());
        const bool repeat = random() % 3 == 0;
        bool first = false;
        ASSERT_TRUE(lists.Append(bid, offset, size, &first, repeat));
        Model& blocks = model[bid];
        ASSERT_EQ(first, blocks.offsets.empty()) << appended;
        blocks.repeats.push_back(repeat && !blocks.offsets.empty());
        blocks.offsets.push_back(offset);
        blocks.sizes.push_back(size);
        ++appended;
    };
    const auto check = [&](const char* when) {
        for (std::uint64_t bid : {std::uint64_t{1}, std::uint64_t{0x123456789}, ~std::uint64_t{0}}) {
            std::uint64_t offset = 7, size = 8;
            EXPECT_FALSE(lists.FindFirst(bid, offset, size)) << when;
        }
        for (const auto& [bid, blocks] : model) {
            std::uint64_t offset = 0, size = 0;
            ASSERT_TRUE(lists.FindFirst(bid, offset, size)) << when << std::hex << bid;
            ASSERT_EQ(offset, blocks.offsets.front()) << when;
            ASSERT_EQ(size, blocks.sizes.front()) << when;
            std::vector<std::uint64_t> offsets, sizes;
            std::vector<bool> repeats;
            ASSERT_EQ(lists.CollectAll(bid, offsets, sizes, &repeats), blocks.offsets.size()) << when;
            ASSERT_EQ(offsets, blocks.offsets) << when << std::hex << bid;
            ASSERT_EQ(sizes, blocks.sizes) << when;
            ASSERT_EQ(repeats, blocks.repeats) << when;
        }
    };
    // The scan: more blocks than the first segment holds, about one BID in
    // three found again.
    while (appended < 190000) append(130000);
    check("before packing");
    lists.PackIndex();
    check("packed");
    // Appended after packing: BIDs from both tables and new ones.
    while (appended < 200000) append(300000);
    check("appended after packing");
    lists.PackIndex();
    check("packed twice");
    lists.PackIndex();  // nothing new: changes nothing
    while (appended < 201000) append(400000);
    check("appended after packing twice");
    EXPECT_EQ(ReadFoundBlocks(lists).size(), appended) << "the lists hold every block as it came";
}

// A full disk when the index's buffer must go to its file: the block is
// refused with the error, nothing is recorded, every answer stays; once
// there is room the same block goes in. A pack that cannot be written keeps
// the index as it was.
TEST(FoundBlockLists, AnIndexFileThatCannotBeWrittenRecordsNothing) {
    CFoundBlockLists lists;
    constexpr std::uint64_t kBuffered = CSortedBlockRuns::kDefaultBufferBlocks;
    for (std::uint64_t i = 0; i < kBuffered; ++i) ASSERT_TRUE(lists.Append(i % 1000 * 4, i, 1));
    {
        testing::FileSizeLimit full(1000);
        bool first = true;
        EXPECT_THROW(lists.Append(0x123450, 7, 7, &first), std::system_error);
        EXPECT_TRUE(first) << "a BID never recorded";
    }
    EXPECT_EQ(lists.GetCount(), kBuffered);
    EXPECT_EQ(lists.id.GetCount(), kBuffered);
    EXPECT_EQ(lists.size.GetCount(), kBuffered);
    std::uint64_t offset = 0, size = 0;
    EXPECT_FALSE(lists.FindFirst(0x123450, offset, size));
    ASSERT_TRUE(lists.FindFirst(999 * 4, offset, size));
    EXPECT_EQ(offset, 999u);
    bool first = false;
    ASSERT_TRUE(lists.Append(0x123450, 7, 7, &first));
    EXPECT_TRUE(first) << "the refused block left no mark";
    ASSERT_TRUE(lists.Append(0x123450, 8, 8, &first));
    EXPECT_FALSE(first);
    {
        testing::FileSizeLimit full(1000);
        lists.PackIndex();
    }
    std::vector<std::uint64_t> offsets, sizes;
    EXPECT_EQ(lists.CollectAll(0x123450, offsets, sizes), 2u);
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{7, 8}));
    offsets.clear();
    EXPECT_EQ(lists.CollectAll(4, offsets, sizes), kBuffered / 1000 + 1);
    EXPECT_EQ(offsets.front(), 1u);
    EXPECT_EQ(offsets.back(), kBuffered / 1000 * 1000 + 1);
}

// The memory the lookups hold stays flat while the lists grow: the blocks
// of a counter's BIDs, as a scan of a large file finds them.
TEST(FoundBlockLists, TheIndexMemoryDoesNotGrowWithTheBlocks) {
    CFoundBlockLists lists;
    std::size_t at_first = 0;
    for (std::uint64_t i = 0; i < 600000; ++i) {
        ASSERT_TRUE(lists.Append(0x4000 + 4 * i, 0x4400 + 512 * i, 500));
        if (i == 150000) at_first = lists.IndexMemoryBytes();
    }
    // A directory entry a page of 204 blocks and the set's bitmaps grow.
    EXPECT_LT(lists.IndexMemoryBytes(), at_first + 600000 / 4);
    lists.PackIndex();
    EXPECT_LT(lists.IndexMemoryBytes(), 600000 / 4) << "the buffer is gone";
    std::uint64_t offset = 0, size = 0;
    ASSERT_TRUE(lists.FindFirst(0x4000 + 4 * 599999, offset, size));
    EXPECT_EQ(offset, 0x4400 + 512 * 599999u);
}

// The data blocks of one size, newest BID first, each once: internal blocks
// and other sizes left out; appends after a first answer are taken in;
// enough blocks that the lists spill to their files. Two threads asking at
// once get the same answers (the lists are read through one cursor).
TEST(FoundBlockLists, DataBlocksOfASizeNewestFirstEachOnce) {
    CFoundBlockLists lists;
    std::map<std::uint16_t, std::set<std::uint64_t, std::greater<>>> expected;
    std::mt19937 random(7);
    for (std::uint64_t k = 0; k < 70000; ++k) {
        const std::uint64_t bid = (random() % 40000) * 4 + (k % 5 == 0 ? 2 : 4);  // every fifth internal
        const auto size = static_cast<std::uint16_t>(64 + random() % 6);
        lists.Append(bid, k * 64, size);
        if ((bid & 2) == 0) expected[size].insert(bid);
    }
    const auto as_vector = [](const std::set<std::uint64_t, std::greater<>>& bids) {
        return std::vector<std::uint64_t>(bids.begin(), bids.end());
    };
    std::vector<std::uint64_t> seen_by_other;
    std::thread other([&] { seen_by_other = lists.DataBlocksOfSize(66); });
    const std::vector<std::uint64_t> seen = lists.DataBlocksOfSize(67);
    other.join();
    EXPECT_EQ(seen_by_other, as_vector(expected[66]));
    EXPECT_EQ(seen, as_vector(expected[67]));
    EXPECT_TRUE(lists.DataBlocksOfSize(63).empty());

    // A block appended after the first answer, older and newer than those
    // of its size, and a repeat of a BID already held.
    lists.Append(1'000'004, 1, 66);
    lists.Append(8, 2, 66);
    lists.Append(*expected[66].begin(), 3, 66);
    expected[66].insert({1'000'004, 8});
    EXPECT_EQ(lists.DataBlocksOfSize(66), as_vector(expected[66]));
}

}  // namespace
}  // namespace pst
