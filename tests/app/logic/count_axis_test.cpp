/*
 * Checks the bar-chart count axis. NiceCeiling rounds a count up to 1, 2 or 5 times a power of
 * ten. MakeCountAxis builds the top, the ticks and a Fraction mapping from count to height. When
 * large counts tower over the rest, the axis is broken into a lower and an upper part with a gap
 * between GapBottom and GapTop, so small bars keep a readable height.
 */
#include "app/logic/count_axis.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(CountAxis, NiceCeilingsAreOneTwoOrFiveTimesAPowerOfTen) {
    // Zero rounds to 1, so the top is never zero. 3 goes to 5, 11 to 20 and 250 to 500, while 1, 2
    // and 10 stay as they are.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1},  {1, 1},   {2, 2},    {3, 5},     {7, 10},
                                                             {10, 10}, {11, 20}, {250, 500}, {999, 1000}};
    for (const auto& [value, nice] : cases) EXPECT_EQ(NiceCeiling(value), nice) << value;
}

TEST(CountAxis, EvenCountsGetALinearAxisFromZero) {
    const std::uint64_t counts[] = {12, 9, 7, 5, 3};
    const CountAxis axis = MakeCountAxis(counts);
    EXPECT_FALSE(axis.broken);
    EXPECT_GE(axis.top, 12u);
    EXPECT_EQ(axis.ticks.front(), 0u);
    EXPECT_EQ(axis.ticks.back(), axis.top);
    EXPECT_DOUBLE_EQ(axis.Fraction(0), 0.0);
    // On the linear axis heights are proportional: 6 reaches half the height of 12.
    EXPECT_NEAR(axis.Fraction(6), 0.5 * axis.Fraction(12), 1e-9);
}

TEST(CountAxis, OneHugeCountBreaksTheAxisAndSmallBarsStayReadable) {
    const std::uint64_t counts[] = {900, 12, 9, 3, 1};
    const CountAxis axis = MakeCountAxis(counts);
    ASSERT_TRUE(axis.broken);
    EXPECT_GE(axis.lower_top, 12u);
    // The lower part must cover the small counts, and the upper part must start below the huge
    // one.
    EXPECT_LT(axis.lower_top, axis.upper_bottom);
    EXPECT_LT(axis.upper_bottom, 900u);
    EXPECT_GE(axis.top, 900u);
    // On a linear axis 12 of 900 would be 1.3% of the height.
    EXPECT_GT(axis.Fraction(12), 0.5);
    EXPECT_GT(axis.Fraction(900), axis.GapTop());
    EXPECT_LT(axis.Fraction(12), axis.GapBottom() + 1e-9);
    // Heights grow with the counts.
    double last = -1;
    // Heights must rise strictly across the whole range, including across the break.
    for (std::uint64_t value : {0, 1, 3, 9, 12, 900}) {
        EXPECT_GT(axis.Fraction(value), last) << value;
        last = axis.Fraction(value);
    }
    EXPECT_LE(axis.Fraction(900), 1.0);
    // Tick values must rise strictly, with no repeats at the break.
    for (std::size_t i = 1; i < axis.ticks.size(); ++i) EXPECT_LT(axis.ticks[i - 1], axis.ticks[i]);
}

TEST(CountAxis, TheBreakFallsInTheWidestStepBetweenCounts) {
    // Two large counts, then small ones: both large bars sit above the break.
    const std::uint64_t counts[] = {500, 480, 6, 4};
    const CountAxis axis = MakeCountAxis(counts);
    ASSERT_TRUE(axis.broken);
    EXPECT_GT(axis.Fraction(480), axis.GapTop());
    EXPECT_GT(axis.Fraction(500), axis.Fraction(480));
    EXPECT_LE(axis.Fraction(6), axis.GapBottom());
}

TEST(CountAxis, SmallAndEmptyCountsStillMakeAnAxis) {
    // An empty input still gives an unbroken axis with a top of 1.
    const CountAxis none = MakeCountAxis({});
    EXPECT_FALSE(none.broken);
    EXPECT_EQ(none.top, 1u);
    const std::uint64_t tiny[] = {4, 1};
    const CountAxis axis = MakeCountAxis(tiny);
    // Even 4 against 1 is enough to break the axis, while all-zero counts are not.
    ASSERT_TRUE(axis.broken);
    EXPECT_GT(axis.Fraction(4), axis.GapTop());
    EXPECT_GT(axis.Fraction(1), 0.0);
    const std::uint64_t zeros[] = {0, 0};
    EXPECT_FALSE(MakeCountAxis(zeros).broken);
}

}  // namespace
}  // namespace pst
