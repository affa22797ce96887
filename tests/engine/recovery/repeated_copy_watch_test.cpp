// Telling the found copies of a watched block that repeat the copy before
// them: only watched BIDs, only equal bytes of equal length, only against the
// copy remembered last, and within the memory limit.
#include "engine/recovery/repeated_copy_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace pst {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RepeatedCopyWatch, ACopyRepeatsOnlyTheWatchedCopyRememberedLast) {
    RepeatedCopyWatch watch;
    const Bytes a{1, 2, 3, 4}, b{1, 2, 3, 5}, a_longer{1, 2, 3, 4, 0};
    watch.Watch(0x40);
    EXPECT_TRUE(watch.MayWatch(0x40));
    EXPECT_TRUE(watch.IsWatched(0x40));
    EXPECT_FALSE(watch.IsWatched(0x44));

    EXPECT_FALSE(watch.RepeatsLast(0x40, a)) << "nothing remembered yet";
    watch.Remember(0x40, a);
    struct Case {
        const char* what;
        std::uint64_t bid;
        const Bytes& bytes;
        bool repeats;
    };
    const Case cases[] = {
        {"the same bytes", 0x40, a, true},
        {"one byte differs", 0x40, b, false},
        {"a longer copy", 0x40, a_longer, false},
        {"another BID", 0x44, a, false},
    };
    for (const Case& c : cases) EXPECT_EQ(watch.RepeatsLast(c.bid, c.bytes), c.repeats) << c.what;

    watch.Remember(0x40, b);
    EXPECT_FALSE(watch.RepeatsLast(0x40, a)) << "compared with the last copy only";
    EXPECT_TRUE(watch.RepeatsLast(0x40, b));
    watch.ForgetLast(0x40);
    EXPECT_FALSE(watch.RepeatsLast(0x40, b)) << "a copy of unknown bytes came between";
    watch.Remember(0x40, b);
    watch.ForgetCopies();
    EXPECT_FALSE(watch.RepeatsLast(0x40, b)) << "a new scan begins";
    EXPECT_TRUE(watch.IsWatched(0x40));

    watch.Remember(0x44, a);
    EXPECT_FALSE(watch.RepeatsLast(0x44, a)) << "an unwatched BID keeps nothing";
}

TEST(RepeatedCopyWatch, LimitsHoldWhateverTheFileHolds) {
    RepeatedCopyWatch watch;
    for (std::uint64_t bid = 4; bid < 4 * (RepeatedCopyWatch::kMaxWatched + 10); bid += 4) watch.Watch(bid);
    EXPECT_TRUE(watch.IsWatched(4 * RepeatedCopyWatch::kMaxWatched));
    EXPECT_FALSE(watch.IsWatched(4 * (RepeatedCopyWatch::kMaxWatched + 1))) << "watched BIDs are capped";

    // Copies of 64 KiB: the kept bytes stop at the limit, and a copy that is
    // not kept is no repeat's model.
    const Bytes big(65535, 7);
    const std::size_t fit = RepeatedCopyWatch::kMaxKeptBytes / big.size();
    for (std::uint64_t i = 1; i <= fit + 1; ++i) watch.Remember(4 * i, big);
    EXPECT_TRUE(watch.RepeatsLast(4 * fit, big));
    EXPECT_FALSE(watch.RepeatsLast(4 * (fit + 1), big));
    // Smaller copies replace what a BID kept and free room for others.
    watch.Remember(4, Bytes{1});
    watch.Remember(4 * (fit + 1), big);
    EXPECT_TRUE(watch.RepeatsLast(4 * (fit + 1), big));
}

}  // namespace
}  // namespace pst
