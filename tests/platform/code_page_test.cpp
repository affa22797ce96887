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

TEST(CodePage, UnmappableBytesBecomeReplacementCharacters) {
    testing::ScopedLocale western("en_US.UTF-8");
    // 0x81 has no character in Windows-1252; a lone lead byte none in CP932.
    EXPECT_EQ(CodePageToUtf8(std::vector<std::uint8_t>{0x61, 0x81, 0x62}), "a\ufffdb");
    EXPECT_EQ(CodePageToUtf8(std::vector<std::uint8_t>{0x61, 0x82}, "CP932"), "a\ufffd");
}

}  // namespace
}  // namespace pst
