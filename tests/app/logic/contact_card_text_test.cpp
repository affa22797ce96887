/*
 * Checks CardTitle, which returns the text after "FILE UNDER :" in a contact card up to the end of
 * that line, or an empty title.
 */
#include "app/logic/contact_card_text.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(ContactCardText, TheTitleIsTheFileUnderValueClampedToItsLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"FULL NAME : Ann Lee\r\nFILE UNDER : Lee, Ann\r\nEMAIL : ann@example.com", "Lee, Ann"},
        {"FILE UNDER : Lee, Ann", "Lee, Ann"},
        {"FILE UNDER : Zoë\nNEXT : x", "Zoë"},
        {"NAME : nobody", ""},
        // Cut short: no value, and never the next line's text.
        {"FILE UNDER", ""},
        {"FILE UNDER :", ""},
        {"FILE UNDER\r\nEMAIL : ann@example.com", ""},
        {"FILE UNDER : \r\nEMAIL : x", ""},
        {"", ""},
    };
    // The value stops at CR or LF. A missing colon or value gives an empty title, and a blank
    // value never takes text from the following line.
    for (const auto& [text, title] : cases) EXPECT_EQ(CardTitle(text), title) << text;
}

}  // namespace
}  // namespace pst
