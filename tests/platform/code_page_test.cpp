#include "platform/code_page.h"

#include <gtest/gtest.h>

#include "support/scoped_locale.h"

#include <string>
#include <vector>

namespace pst {
namespace {

struct CodePageCase {
    const char* charset;
    std::vector<std::uint8_t> bytes;
    std::string utf8;
};

TEST(CodePage, ConvertsEveryCharacterIncludingTheLast) {
    testing::ScopedLocale western("en_US.UTF-8");  // an unknown charset falls back to Windows-1252
    const CodePageCase cases[] = {
        {"WINDOWS-1252", {0x63, 0x61, 0x66, 0xE9, 0x80}, "caf\u00e9\u20ac"},
        // Stateful charsets keep the last character back until they are flushed.
        {"CP1255", {0xE0}, "\u05d0"},
        {"CP1255", {0xE0, 0xE1, 0xE2}, "\u05d0\u05d1\u05d2"},
        {"CP1258", {0x61, 0xE0}, "a\u00e0"},
        {"CP932", {0x82, 0xA0}, "\u3042"},
        {"NO-SUCH-CHARSET", {0xE9}, "\u00e9"},
        {"WINDOWS-1252", {}, ""},
    };
    for (const CodePageCase& c : cases) {
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.charset), c.utf8) << c.charset;
    }
}

TEST(CodePage, MimeNamesReadAsTheWindowsCodePagesThatExtendThem) {
    const CodePageCase cases[] = {
        // 0x5C after a lead byte is half of a character, alone the backslash;
        // 0x8740 is a NEC extension of CP932.
        {"Shift_JIS", {0x95, 0x5C, 0x5C, 0x87, 0x40}, "\u8868\\\u2460"},
        {"ks_c_5601-1987", {0xB0, 0xA1, 0x81, 0x41}, "\uac00\uac02"},
        {"EUC-KR", {0x81, 0x41}, "\uac02"},
        {"gb2312", {0x81, 0x40}, "\u4e02"},
        {"big5", {0xA4, 0x40}, "\u4e00"},
        {"iso-8859-1", {0x80, 0xE9}, "\u20ac\u00e9"},
    };
    for (const CodePageCase& c : cases) {
        EXPECT_EQ(CodePageToUtf8(c.bytes, c.charset), c.utf8) << c.charset;
    }
}

TEST(CodePage, UnmappableBytesBecomeReplacementCharacters) {
    testing::ScopedLocale western("en_US.UTF-8");
    // 0x81 has no character in Windows-1252; a lone lead byte none in CP932.
    EXPECT_EQ(CodePageToUtf8(std::vector<std::uint8_t>{0x61, 0x81, 0x62}), "a\ufffdb");
    EXPECT_EQ(CodePageToUtf8(std::vector<std::uint8_t>{0x61, 0x82}, "CP932"), "a\ufffd");
}

}  // namespace
}  // namespace pst
