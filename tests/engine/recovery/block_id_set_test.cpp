#include "engine/recovery/block_id_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace pst {
namespace {

// Inserts every BID into the set and a plain model; the set must say "new"
// exactly when the model does, and hold exactly what the model holds.
void InsertAll(CBlockIdSet& set, std::set<std::uint64_t>& model, const std::vector<std::uint64_t>& bids) {
    for (const std::uint64_t bid : bids) {
        ASSERT_EQ(set.Insert(bid), model.insert(bid).second) << std::hex << bid;
    }
}

void CheckAgainst(const CBlockIdSet& set, const std::set<std::uint64_t>& model,
                  const std::vector<std::uint64_t>& probes, const char* when) {
    EXPECT_EQ(set.Count(), model.size()) << when;
    for (const std::uint64_t bid : model) ASSERT_TRUE(set.Contains(bid)) << when << std::hex << " " << bid;
    for (const std::uint64_t bid : probes) {
        ASSERT_EQ(set.Contains(bid), model.count(bid) != 0) << when << std::hex << " " << bid;
    }
}

// The values of one range of the set: the BIDs of one 2^16 stretch of the
// counter (steps of 4) with the same two low bits.
std::vector<std::uint64_t> RangeBids(std::uint64_t range, std::size_t count, std::uint64_t low_bits) {
    std::vector<std::uint64_t> bids;
    // Seven steps at a time round the range: every value once, out of order.
    for (std::size_t k = 0; k < count; ++k) bids.push_back((range << 18) + (k * 7 % 65536) * 4 + low_bits);
    return bids;
}

// A range switches from its array to its bitmap past kArrayMost values, and
// scattered values become a range at kRangeLeast: each edge, from either
// side, with the neighbouring ranges and the extreme BIDs beside them.
TEST(BlockIdSet, EveryLayoutAnswersAtItsEdges) {
    struct Case {
        const char* what;
        std::size_t count;
    };
    const Case cases[] = {
        {"scattered, one short of a range", CBlockIdSet::kRangeLeast - 1},
        {"a range at its least", CBlockIdSet::kRangeLeast},
        {"an array at its most", CBlockIdSet::kArrayMost},
        {"a bitmap at its least", CBlockIdSet::kArrayMost + 1},
        {"a full bitmap", 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CBlockIdSet set;
        std::set<std::uint64_t> model;
        std::vector<std::uint64_t> bids = RangeBids(5, c.count, 0);
        // The ranges' first and last values, the extremes, the other low bits.
        const std::vector<std::uint64_t> edges = {0, 1, 2, 3, ~std::uint64_t{0}, ~std::uint64_t{0} - 3,
                                                  std::uint64_t{1} << 63, (std::uint64_t{5} << 18) - 4,
                                                  (std::uint64_t{6} << 18), (std::uint64_t{1} << 47) - 1};
        bids.insert(bids.end(), edges.begin(), edges.end());
        InsertAll(set, model, bids);
        InsertAll(set, model, bids);  // all seen before
        std::vector<std::uint64_t> probes = edges;
        for (std::uint64_t k = 0; k < (std::uint64_t{1} << 16); k += 13) {
            probes.push_back((std::uint64_t{5} << 18) + k * 4);
            probes.push_back((std::uint64_t{5} << 18) + k * 4 + 2);
        }
        // Recent values, merged values and ranges all hold some of them.
        for (std::size_t more = 0; more < 3 * CBlockIdSet::kRecentMost; ++more) {
            const std::uint64_t bid = (more * 0x9E3779B97F4A7C15ull) | 1;
            probes.push_back(bid);
            if (more % 2 == 0) InsertAll(set, model, {bid});
        }
        CheckAgainst(set, model, probes, c.what);
    }
}

// BIDs as a damaged or hostile file gives them (random, and runs of the
// counter among them) against a plain set, while values move between the
// recent, merged and range layouts.
TEST(BlockIdSet, RandomAndCounterBidsMatchAPlainSet) {
    CBlockIdSet set;
    std::set<std::uint64_t> model;
    std::mt19937_64 random(99);
    std::vector<std::uint64_t> bids, probes;
    std::uint64_t counter = 0x10000;
    for (int k = 0; k < 60000; ++k) {
        switch (random() % 4) {
            case 0: bids.push_back(random()); break;
            case 1: bids.push_back(random() % 50000); break;  // dense, and often seen before
            default: bids.push_back(counter += 4 * (1 + random() % 3)); break;
        }
        if (k % 7 == 0) probes.push_back(random() % 60000);
    }
    InsertAll(set, model, bids);
    CheckAgainst(set, model, probes, "random and counter");
}

// What the set costs: well under a byte a BID for a counter's BIDs, a few
// bytes for random ones.
TEST(BlockIdSet, MemoryPerBid) {
    constexpr std::size_t kBids = 400000;
    CBlockIdSet dense;
    for (std::uint64_t k = 0; k < kBids; ++k) dense.Insert(0x4000 + 4 * k + (k % 5 == 0 ? 2 : 0));
    EXPECT_EQ(dense.Count(), kBids);
    // A bit a counter value in each of the two bitmaps (data and internal
    // blocks), and the tables.
    EXPECT_LT(dense.HeapBytes(), kBids / 2) << "half a byte a BID";

    CBlockIdSet scattered;
    std::mt19937_64 random(3);
    for (std::size_t k = 0; k < kBids; ++k) scattered.Insert(random());
    EXPECT_EQ(scattered.Count(), kBids);
    EXPECT_LE(scattered.HeapBytes(), kBids * 12) << "eight bytes a BID, and the recent ones' room";
}

}  // namespace
}  // namespace pst
