// ASCII case folding and trimming: only A-Z and a-z fold, other bytes
// (UTF-8 sequences, Latin-1 bytes) stay as they are.
#include "platform/ascii_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace pst {
namespace {

TEST(AsciiText, FoldsOnlyAsciiLetters) {
    const std::string text = "Re: \xC3\x84pfel [SUBJECT] z\xE9@";
    EXPECT_EQ(AsciiLowered(text), "re: \xC3\x84pfel [subject] z\xE9@");
    EXPECT_EQ(AsciiUppered(text), "RE: \xC3\x84PFEL [SUBJECT] Z\xE9@");
    // '@' and '[' sit next to the letters in the table; they do not fold.
    EXPECT_EQ(AsciiLower('@'), '@');
    EXPECT_EQ(AsciiUpper('`'), '`');
    EXPECT_EQ(AsciiUpper('{'), '{');
}

TEST(AsciiText, ComparesWithoutCase) {
    EXPECT_TRUE(AsciiEqualNoCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(AsciiEqualNoCase("Content-Type", "Content-Typ"));
    EXPECT_FALSE(AsciiEqualNoCase("\xC3\x84", "\xC3\xA4"));
    EXPECT_TRUE(AsciiStartsWithNoCase("SUBJECT: x", "subject:"));
    EXPECT_TRUE(AsciiStartsWithNoCase("abc", ""));
    EXPECT_FALSE(AsciiStartsWithNoCase("sub", "subject"));
}

TEST(AsciiText, TrimsTheGivenBlanks) {
    struct Case { std::string_view text, start, end, both; };
    const Case cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", ""},
        {" a b\t", "a b\t", " a b", "a b"},
        {"\r\nvalue\r\n", "value\r\n", "\r\nvalue", "value"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimAsciiStart(c.text), c.start) << c.text;
        EXPECT_EQ(TrimAsciiEnd(c.text), c.end) << c.text;
        EXPECT_EQ(TrimAscii(c.text), c.both) << c.text;
    }
    EXPECT_EQ(TrimAscii("<id@host>", " \t<>"), "id@host");
    EXPECT_EQ(TrimAscii("\tx \r", " "), "\tx \r");
}

}  // namespace
}  // namespace pst
