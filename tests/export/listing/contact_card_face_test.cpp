/*
 * Tests how a contact's text becomes a card. FileUnderValue returns the value of the FILE UNDER
 * line, ending at "\r\n" or "\n", and returns empty when no such line exists or the line is cut
 * short. MakeContactCard takes its title from that value, else the display name, else the subject.
 * With no field text, the card's lines are the subject (else the display name) followed by
 * kNoOtherContactField; with nothing at all they are kNoContactField.
 */
#include "export/listing/contact_card_face.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

// A missing " : " or a blank value gives an empty result; text from the following line is never
// returned in its place.
TEST(ContactCardFace, TheFileUnderValueIsClampedToItsLine) {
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
    for (const auto& [text, title] : cases) EXPECT_EQ(FileUnderValue(text), title) << text;
}

TEST(ContactCardFace, EveryContactHasANameAndLinesToShow) {
    struct Case {
        const char* what;
        const char* text;
        const char* subject;
        const char* display_name;
        ContactCard card;
    };
    // Held as a std::string so that a literal plus no_other in the table below is a string
    // concatenation rather than two char pointers added together.
    const std::string no_other = kNoOtherContactField;
    const Case cases[] = {
        {"fields with a FILE UNDER line", "FILE UNDER : Lee, Ann\r\nGIVEN NAME : Ann\r\n", "Ann Lee", "Ann Lee",
         {"Lee, Ann", "FILE UNDER : Lee, Ann\r\nGIVEN NAME : Ann\r\n"}},
        {"fields without one: the display name", "GIVEN NAME : Ann\r\n", "Ann L.", "Ann Lee",
         {"Ann Lee", "GIVEN NAME : Ann\r\n"}},
        {"fields, no FILE UNDER, no display name: the subject", "GIVEN NAME : Ann\r\n", "Ann L.", "",
         {"Ann L.", "GIVEN NAME : Ann\r\n"}},
        {"a FILE UNDER line cut short", "FILE UNDER\r\nGIVEN NAME : Ann\r\n", "", "Ann Lee",
         {"Ann Lee", "FILE UNDER\r\nGIVEN NAME : Ann\r\n"}},
        // No field at all: the name, and that nothing else could be read.
        {"only a name", "", "Bob Stone", "Bob Stone", {"Bob Stone", "Bob Stone\r\n" + no_other}},
        {"only a subject", "", "Bob Stone", "", {"Bob Stone", "Bob Stone\r\n" + no_other}},
        {"only a display name", "", "", "Bob Stone", {"Bob Stone", "Bob Stone\r\n" + no_other}},
        {"subject and display name differ", "", "Stone, Bob", "Bob Stone", {"Bob Stone", "Stone, Bob\r\n" + no_other}},
        {"nothing at all", "", "", "", {"", kNoContactField}},
    };
    for (const Case& c : cases) {
        const ContactCard card = MakeContactCard(c.text, c.subject, c.display_name);
        EXPECT_EQ(card.title, c.card.title) << c.what;
        EXPECT_EQ(card.text, c.card.text) << c.what;
        // A card's lines are never empty: a blank card cannot be clicked.
        EXPECT_FALSE(card.text.empty()) << c.what;
    }
}

}  // namespace
}  // namespace pst
