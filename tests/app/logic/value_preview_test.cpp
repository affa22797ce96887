// The hex lines and the 8-bit and UTF-16 text previews of a property value.
#include "app/logic/value_preview.h"

#include <gtest/gtest.h>

#include <vector>

namespace pst {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ValuePreview, HexLinesShowOffsetHexAndCharacters) {
    std::vector<std::uint8_t> value = Bytes("Hello, world!\r\n\x01");
    value.push_back(0xFF);
    value.push_back(0x41);
    // 17 bytes fill one 16-byte line and start a second.
    ASSERT_EQ(HexLineCount(value.size()), 2u);
    // A line is an 8-digit hex offset, two spaces, sixteen hex bytes, two spaces and the bytes as
    // characters. Control and high bytes show as dots.
    EXPECT_EQ(FormatHexLine(value, 0), "00000000  48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 0D 0A 01  Hello, world!...");
    // The last line keeps the character column in place.
    EXPECT_EQ(FormatHexLine(value, 1), "00000010  FF 41" + std::string(3 * 14, ' ') + "  .A");
    EXPECT_EQ(FormatHexLine(value, 2), "");
}

TEST(ValuePreview, LineCountsAndOffsetsOfLargeValues) {
    EXPECT_EQ(HexLineCount(0), 0u);
    EXPECT_EQ(HexLineCount(16), 1u);
    EXPECT_EQ(HexLineCount(17), 2u);
    // For 5 MiB plus 3 bytes, the last line starts at offset 0x500000 and holds three spaces.
    const std::vector<std::uint8_t> value(5 * 1024 * 1024 + 3, 0x20);
    const std::size_t last = HexLineCount(value.size()) - 1;
    EXPECT_EQ(FormatHexLine(value, last).substr(0, 8), "00500000");
    EXPECT_EQ(FormatHexLine(value, last).substr(kCharColumn), "   ");
    EXPECT_TRUE(FormatHexLine({}, 0).empty());
}

TEST(ValuePreview, EightBitTextStopsAtTheFirstZeroAndUsesTheCodePage) {
    const std::vector<std::uint8_t> value{'c', 'a', 'f', 0xE9, 0, 'x'};
    // The text ends at the first zero byte. Byte 0xE9 converts to different UTF-8 under the
    // default code page and under CP1251.
    EXPECT_EQ(EightBitPreviewText(value), "caf\xC3\xA9");
    EXPECT_EQ(EightBitPreviewText(value, "CP1251"), "caf\xD0\xB9");
    const std::vector<std::uint8_t> leading_zero{0, 'a', 'b'};
    EXPECT_EQ(EightBitPreviewText(leading_zero), "");
}

TEST(ValuePreview, Utf16TextStopsAtTheFirstZeroUnitAndReadsAnOddLastByte) {
    const std::vector<std::uint8_t> value{'H', 0, 'i', 0, 0x3A, 0x04, 0, 0, 'x', 0};
    // Little-endian UTF-16 units are read until the zero unit. An odd last byte is read as a unit
    // of its own, and a lone surrogate becomes the replacement character.
    EXPECT_EQ(Utf16PreviewText(value), "Hi\xD0\xBA");
    const std::vector<std::uint8_t> odd{'O', 0, 'K'};
    EXPECT_EQ(Utf16PreviewText(odd), "OK");
    const std::vector<std::uint8_t> lone_surrogate{0x00, 0xD8, 'a', 0};
    EXPECT_EQ(Utf16PreviewText(lone_surrogate), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(Utf16PreviewText({}), "");
}

}  // namespace
}  // namespace pst
