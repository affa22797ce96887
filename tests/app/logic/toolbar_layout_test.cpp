/*
 * Checks that a toolbar order survives formatting into profile text and parsing back, with an
 * empty order written as none.
 */
#include "app/logic/toolbar_layout.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

using Layout = std::vector<std::size_t>;

TEST(ToolbarLayout, AnArrangementSurvivesTheProfile) {
    for (const Layout& layout : {Layout{7, 0, 1, 3}, Layout{}, DefaultToolbarLayout(8), Layout{5}}) {
        EXPECT_EQ(ParseToolbarLayout(FormatToolbarLayout(layout), 8), layout) << FormatToolbarLayout(layout);
    }
    EXPECT_EQ(FormatToolbarLayout({}), "none");
}

TEST(ToolbarLayout, DamagedTextGivesTheProgramsOwnOrder) {
    // Each text is malformed for 8 buttons, so parsing falls back to the default order.
    for (const char* text : {"", "0,,1", "0,1,", "1,1", "8", "0,x", "-1", "0 1", "9999", "00001,2"}) {
        EXPECT_EQ(ParseToolbarLayout(text, 8), DefaultToolbarLayout(8)) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace pst
