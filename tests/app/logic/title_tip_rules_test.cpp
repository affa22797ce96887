/*
 * Checks LayoutTitleTip, which turns a text into tip text, a line-break count, a size and whether
 * the tip shows. It measures text with a function the caller passes in, here 7 pixels per byte and
 * 14 high.
 */
#include "app/logic/title_tip_rules.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

// 7 pixels per byte, 14 high.
std::pair<int, int> Measure(std::string_view text) { return {static_cast<int>(text.size()) * 7, 14}; }

TEST(TitleTip, SemicolonsBreakLinesAndSizeTheTipByRule) {
    // a;b becomes " a\nb ": a space pads each end and the semicolon becomes a break. In these
    // cases height is 15 per break, and width is 5 per character of the longest line ending in a
    // break.
    const TitleTipLayout two = LayoutTitleTip("a;b", 0, 10, 0, Measure);
    EXPECT_EQ(two.text, " a\nb ");
    EXPECT_EQ(two.line_breaks, 1);
    EXPECT_EQ(two.height, 15);
    EXPECT_EQ(two.width, 10) << "the first line \" a\" has 2 characters";
    EXPECT_TRUE(two.show);
    const TitleTipLayout card = LayoutTitleTip("Name: Ann;Phone: 1234567;", 0, 1000, 0, Measure);
    EXPECT_EQ(card.height, 30);
    EXPECT_EQ(card.width, 14 * 5) << "the longest line ending in a break, \"Phone: 1234567\"";
}

TEST(TitleTip, ACardsOwnLineBreaksShowEveryLine) {
    const TitleTipLayout card = LayoutTitleTip("FILE UNDER : Ann\r\nPhone : 12\r\n", 0, 1000, 0, Measure);
    EXPECT_EQ(card.text, " FILE UNDER : Ann\nPhone : 12\n ");
    EXPECT_EQ(card.line_breaks, 2);
    EXPECT_EQ(card.height, 30);
    EXPECT_TRUE(card.show) << "a text with line breaks always shows";
}

TEST(TitleTip, AOneLineTextShowsOnlyWhenItDoesNotFit) {
    struct Case { int left, right, offset; bool show; };
    // " hello " is 7 bytes: 49 pixels wide.
    const Case cases[] = {{0, 200, 0, false}, {0, 69, 0, false}, {0, 68, 0, true}, {0, 100, 20, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(LayoutTitleTip("hello", c.left, c.right, c.offset, Measure).show, c.show)
            << c.left << ".." << c.right << " offset " << c.offset;
    }
}

}  // namespace
}  // namespace pst
