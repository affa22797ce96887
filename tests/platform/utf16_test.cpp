/*
 * Tests UTF-16 decoding to UTF-8 and the reverse conversions. A parameterised table covers ASCII,
 * two-byte text, surrogate pairs, lone and reversed surrogates, and the bounds of each UTF-8
 * sequence length. A randomised test checks the whole-text decoder against per-code-point
 * AppendUtf8, and further tests cover little-endian byte input, NUL handling and malformed UTF-8.
 */
#include "platform/utf16.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

struct Utf16Case {
    const char* name;
    std::u16string units;
    std::string utf8;
};

// Fixture for the table-driven cases. The name field becomes the test-case suffix through the
// lambda given to INSTANTIATE_TEST_SUITE_P.
class Utf16Decode : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Decode, GivesUtf8) {
    EXPECT_EQ(Utf16ToUtf8(GetParam().units), GetParam().utf8);
}

// In euro_between_pairs, 0xDBFF followed by 0xDFFF gives 0x10000 + (0x3FF << 10) + 0x3FF =
// 0x10FFFF, the highest code point, encoded in four bytes. Units 0x7F, 0x7FF and 0xFFFF in
// length_bounds are the last values for one, two and three bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Decode,
    ::testing::Values(
        Utf16Case{"ascii", u"Inbox", "Inbox"},
        Utf16Case{"latin", u"Gel\u00f6scht", "Gel\xc3\xb6scht"},
        Utf16Case{"pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        Utf16Case{"lone_high", std::u16string{u'a', 0xD800, u'b'}, "a\xEF\xBF\xBD" "b"},
        Utf16Case{"lone_low", std::u16string{0xDC00}, "\xEF\xBF\xBD"},
        Utf16Case{"high_at_end", std::u16string{u'x', 0xDBFF}, "x\xEF\xBF\xBD"},
        Utf16Case{"reversed_pair", std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Utf16Case{"length_bounds", std::u16string{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF},
                  "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        Utf16Case{"euro_between_pairs", std::u16string{0xDBFF, 0xDFFF, 0x20AC, 0xD800, 0xDC00},
                  "\xF4\x8F\xBF\xBF\xE2\x82\xAC\xF0\x90\x80\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each unit (or surrogate pair) on its own through AppendUtf8 gives what
// the decoder gives for the whole text: random texts of ASCII, other BMP
// characters and surrogates in any order.
TEST(Utf16, DecodesAsOneCodePointAtATime) {
    std::uint32_t seed = 7;
    // A fixed-seed linear congruential generator, so the texts are the same on every run and a
    // failing round can be reproduced.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 0 to 39 units, so empty texts are included.
        std::u16string units(next() % 40, u'\0');
        for (char16_t& unit : units) {
            const std::uint32_t pick = next();
            switch (pick % 4) {
                // Four ranges are drawn equally often: ASCII 0 to 0x7F, 0x80 to 0xD7FF below the
                // surrogates, surrogates 0xD800 to 0xDFFF (high and low alike), and 0xE000 to
                // 0xFFFF.
                case 0: unit = static_cast<char16_t>(pick >> 8 & 0x7F); break;
                case 1: unit = static_cast<char16_t>(0x80 + (pick >> 8) % 0xD780); break;
                case 2: unit = static_cast<char16_t>(0xD800 + (pick >> 8) % 0x800); break;
                default: unit = static_cast<char16_t>(0xE000 + (pick >> 8) % 0x2000); break;
            }
        }
        std::string expected;
        for (std::size_t i = 0; i < units.size(); ++i) {
            const char16_t unit = units[i];
            const bool high = unit >= 0xD800 && unit <= 0xDBFF;
            // A pair counts only when a high surrogate is directly followed by a low one. A high
            // at the end or followed by anything else falls through to the single-unit branch.
            if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                AppendUtf8(expected, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00));
                ++i;
            } else {
                AppendUtf8(expected, unit);  // a lone surrogate becomes the replacement
            }
        }
        ASSERT_EQ(Utf16ToUtf8(units), expected) << "round " << round;
        // The expected text holds only valid code points and replacements, so converting it to
        // little-endian UTF-16 and back must reproduce it unchanged.
        EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(expected)), expected);
    }
}

TEST(Utf16, LittleEndianBytesStopAtZeroOnlyWhenAsked) {
    // The pairs read as 'A', 'B', a zero unit and 'C'. The lone trailing 'D' is not a whole unit,
    // so neither decoder outputs it.
    const std::vector<std::uint8_t> bytes = {'A', 0, 'B', 0, 0, 0, 'C', 0, 'D'};  // odd last byte
    EXPECT_EQ(Utf16LeZToUtf8(bytes), "AB");
    // Without the Z variant the zero unit is kept as a NUL character, giving four characters.
    EXPECT_EQ(Utf16LeToUtf8(bytes), std::string("AB\0C", 4));
}

TEST(Utf16, RoundTripsThroughLittleEndianBytes) {
    const std::string text = "Sent Items \xE2\x82\xAC \xF0\x9F\x98\x80";
    EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(text)), text);
}

TEST(Utf16, MalformedUtf8BecomesReplacement) {
    // The lead byte 0xC3 expects one continuation byte but the text ends, so that byte becomes one
    // replacement.
    EXPECT_EQ(Utf8ToUtf16("a\xC3"), (std::u16string{u'a', 0xFFFD}));
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));  // encoded surrogate
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), (std::u16string{0xFFFD, 0xFFFD}));              // overlong
}

}  // namespace
}  // namespace pst
