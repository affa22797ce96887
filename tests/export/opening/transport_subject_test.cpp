/*
 * Tests FillSubjectFromTransportHeaders. It reads the Subject field of a bag's transport headers
 * and adds it as the bag's subject only when the given heap bytes contain its text, returning
 * whether a subject was added. A table runs headers and heap bytes through bags holding only the
 * headers. A second test shows that an existing subject, or no headers at all, leaves the bag
 * unchanged.
 */
#include "export/opening/transport_subject.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "engine/ltp/property_tags.h"
#include "platform/utf16.h"
#include "support/value_bytes.h"

namespace pst {
namespace {

// A damaged message's subject from its transport headers: taken only where
// the message's own heap still holds its text (whole, or after a reply or
// forward prefix), never over a subject the message still has.
TEST(TransportSubject, TheHeadersSubjectIsTakenWhereTheHeapHoldsItsText) {
    // Fixes the C locale, so the results cannot depend on the machine's locale settings.
    std::setlocale(LC_ALL, "C");
    const auto utf16 = [](const char* text) { return Utf8ToUtf16Le(text); };
    // The text's bytes without a terminating null, as an ANSI heap would hold them.
    const auto bytes = [](const char* text) { return std::vector<std::uint8_t>(text, text + std::char_traits<char>::length(text)); };
    struct Case {
        const char* name;
        const char* headers;
        std::vector<std::uint8_t> heap;
        bool ansi;
        const char* subject;  // null: none added
    };
    // Filler on either side makes the text have to be found inside the heap, not only at its ends.
    const std::vector<std::uint8_t> filler{0x12, 0x00, 0x40, 0x00, 0x99};
    // Unicode files are searched for UTF-16LE text and ANSI files for 8-bit text, so each form
    // fails in the other. Encoded words are decoded and folded fields unfolded before searching. A
    // reply prefix may lead the heap's text, and the full header subject is then kept, but a
    // longer lead is refused. An empty field adds nothing.
    const Case cases[] = {
        {"the subject in the heap", "Received: from a\r\nSubject: Lunch on Friday\r\n",
         testing::Concat({filler, utf16("Lunch on Friday"), filler}), false, "Lunch on Friday"},
        {"an encoded word", "Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n", testing::Concat({filler, utf16("Grüße")}), false,
         "Grüße"},
        {"a folded field", "Subject: Lunch\r\n on Friday\r\nTo: a@b.example\r\n", utf16("Lunch on Friday"), false,
         "Lunch on Friday"},
        {"only the text after a prefix (a conversation topic)", "Subject: RE: Lunch\r\n",
         testing::Concat({filler, utf16("Lunch")}), false, "RE: Lunch"},
        {"8-bit text of an ANSI file", "Subject: Lunch\r\n", bytes("..Lunch.."), true, "Lunch"},
        {"a subject the heap does not hold", "Subject: Lunch on Friday\r\n", utf16("Lunch on Monday"), false, nullptr},
        {"8-bit text looked for in a Unicode file", "Subject: Lunch\r\n", bytes("..Lunch.."), false, nullptr},
        {"a longer lead than a prefix", "Subject: Notes of the day: Lunch\r\n", utf16("Lunch"), false, nullptr},
        {"no Subject field", "Received: from a\r\nTo: a@b.example\r\n", utf16("Lunch"), false, nullptr},
        {"an empty Subject field", "Subject: \r\n", utf16("Lunch"), false, nullptr},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        bag.AddValue(kPropTransportHeaders, prop_type::kUnicode, utf16(c.headers));
        // The result must be true exactly when a subject is expected.
        EXPECT_EQ(FillSubjectFromTransportHeaders(bag, c.heap, c.ansi), c.subject != nullptr) << c.name;
        if (c.subject != nullptr) {
            EXPECT_EQ(bag.GetString(kPropSubject), c.subject) << c.name;
        } else {
            // Where nothing is taken, no subject property is added at all, not even an empty one.
            EXPECT_EQ(bag.Find(kPropSubject), nullptr) << c.name;
        }
    }
}

TEST(TransportSubject, AnOwnSubjectOrNoHeadersLeaveTheBagAsItIs) {
    const auto heap = Utf8ToUtf16Le("Lunch");
    CPropertyBag own;
    own.AddValue(kPropSubject, prop_type::kUnicode, Utf8ToUtf16Le("Kept"));
    own.AddValue(kPropTransportHeaders, prop_type::kUnicode, Utf8ToUtf16Le("Subject: Lunch\r\n"));
    // An existing subject wins even though the headers and heap would match.
    EXPECT_FALSE(FillSubjectFromTransportHeaders(own, heap, false));
    EXPECT_EQ(own.GetString(kPropSubject), "Kept");

    CPropertyBag none;
    EXPECT_FALSE(FillSubjectFromTransportHeaders(none, heap, false));
    EXPECT_TRUE(none.Empty());
}

}  // namespace
}  // namespace pst
