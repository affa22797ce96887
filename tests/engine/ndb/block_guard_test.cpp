// The guard of blocks a walk has taken: every value appended is found again,
// zero included, across the table's growth, and nothing else is.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/ndb/block_guard.h"

namespace pst {
namespace {

TEST(BlockGuard, HoldsWhatWasAppendedAcrossGrowthAndNothingElse) {
    BlockGuard guard;
    EXPECT_FALSE(guard.Contains(0));
    EXPECT_FALSE(guard.Contains(0x200));
    // Offsets of one page grid share their low bits; BIDs step by four;
    // zero and the largest value are values like any other.
    std::vector<std::uint64_t> values{0, UINT64_MAX, 1};
    for (std::uint64_t k = 1; k <= 5000; ++k) {
        values.push_back(k * 0x200);
        values.push_back(0x4000000000 + 4 * k);
    }
    for (const std::uint64_t value : values) {
        guard.Append(value);
        guard.Append(value);  // twice changes nothing
    }
    for (const std::uint64_t value : values) EXPECT_TRUE(guard.Contains(value)) << value;
    for (const std::uint64_t absent : {std::uint64_t{0x100}, std::uint64_t{5001 * 0x200}, std::uint64_t{2},
                                       std::uint64_t{0x4000000000}, UINT64_MAX - 1}) {
        EXPECT_FALSE(guard.Contains(absent)) << absent;
    }
    guard.Clear();
    EXPECT_FALSE(guard.Contains(0));
    EXPECT_FALSE(guard.Contains(0x200));
    guard.Append(0x200);
    EXPECT_TRUE(guard.Contains(0x200));
}

}  // namespace
}  // namespace pst
