/*
 * Tests ContactCardGrid against a recording sink. Each AddLinkCell places one card in a row of
 * three cells, and the row that fills opens the next one at once. Reset removes every card and
 * sets the grid's counts back to zero, so that adding starts a new grid.
 */
#include "export/listing/contact_cards.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"

namespace pst {
namespace {

using testing::RecordingContactCards;

// The title differs from the text so that placed_cards shows a card's title reaching the sink,
// while cells record only the text.
ContactCard Card(const char* text) { return {std::string("Title of ") + text, text}; }

TEST(ContactCardGrid, CardsFillRowsOfThreeAndALastRowWaits) {
    RecordingContactCards sink;
    ContactCardGrid grid(sink);
    EXPECT_TRUE(sink.cells.empty());

    grid.AddLinkCell(Card("one"));
    EXPECT_EQ(sink.cells, (std::vector<std::vector<std::string>>{{"one", "", ""}}));
    EXPECT_EQ(sink.placed_cards, (std::vector<ContactCard>{Card("one")})) << "the card is placed with its title";
    grid.AddLinkCell(Card("two"));
    grid.AddLinkCell(Card("three"));
    // A full row starts the next one at once.
    EXPECT_EQ(sink.cells.size(), 2u);
    // After three cards the second row already exists and is waiting at its first column.
    EXPECT_EQ(grid.CurrentRow(), 1u);
    EXPECT_EQ(grid.NextColumn(), 0u);

    // The fourth card starts the second row.
    grid.AddLinkCell(Card("four"));
    EXPECT_EQ(sink.cells, (std::vector<std::vector<std::string>>{{"one", "two", "three"}, {"four", "", ""}}));
    EXPECT_EQ(grid.CardCount(), 4u);
    EXPECT_EQ(grid.NextColumn(), 1u);
    // One layout adjustment for each of the four added cards.
    EXPECT_EQ(sink.layout_adjustments, 4);
}

TEST(ContactCardGrid, ResetEmptiesTheGridAndStartsAgain) {
    RecordingContactCards sink;
    ContactCardGrid grid(sink);
    for (const char* text : {"a", "b", "c", "d", "e"}) grid.AddLinkCell(Card(text));
    grid.Reset();
    EXPECT_EQ(sink.remove_all_calls, 1);
    EXPECT_TRUE(sink.cells.empty());
    EXPECT_EQ(grid.CardCount(), 0u);
    EXPECT_EQ(grid.NextColumn(), 0u);
    // No row exists after Reset until a card is added, and a card with empty text still takes a
    // cell.
    EXPECT_FALSE(grid.CurrentRow().has_value());
    grid.AddLinkCell(Card(""));
    EXPECT_EQ(sink.cells, (std::vector<std::vector<std::string>>{{"", "", ""}}));
    EXPECT_EQ(sink.placed, (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace pst
