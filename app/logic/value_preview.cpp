/*
 * Formats raw property bytes for three previews: hex dump lines, text decoded from a code page up
 * to the first zero byte, and UTF-16LE text up to the first zero unit. FormatHexLine needs only
 * the value and a line number, so a viewer can format just the lines it shows.
 */
#include "app/logic/value_preview.h"

#include <algorithm>
#include <vector>

#include "platform/utf16.h"

namespace pst {

// Ceiling division: 16 bytes take 1 line, 17 take 2, and 0 take none.
std::size_t HexLineCount(std::size_t size) { return (size + kHexBytesPerLine - 1) / kHexBytesPerLine; }

std::string FormatHexLine(std::span<const std::uint8_t> value, std::size_t line) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Also covers an empty value, which has no lines.
    if (line >= HexLineCount(value.size())) return {};
    const std::size_t start = line * kHexBytesPerLine;
    const std::size_t count = std::min(kHexBytesPerLine, value.size() - start);
    // Sized to end at this line's last character, with unused hex slots left as spaces. A 5-byte
    // last line is 59 + 5 = 64 characters long.
    std::string text(kCharColumn + count, ' ');
    std::size_t offset = start;
    for (int digit = 7; digit >= 0; --digit) {
        text[static_cast<std::size_t>(digit)] = kDigits[offset & 0xF];
        offset >>= 4;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = value[start + i];
        text[kHexColumn + 3 * i] = kDigits[byte >> 4];
        text[kHexColumn + 3 * i + 1] = kDigits[byte & 0xF];
        // Only 0x20 to 0x7E print as themselves; control and high bytes show as dots.
        text[kCharColumn + i] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return text;
}

std::string EightBitPreviewText(std::span<const std::uint8_t> value, const char* charset) {
    std::size_t end = 0;
    while (end < value.size() && value[end] != 0) ++end;
    // The zero byte and everything after it are left out of the conversion.
    return CodePageToUtf8(value.first(end), charset);
}

std::string Utf16PreviewText(std::span<const std::uint8_t> value) {
    std::u16string units;
    units.reserve(value.size() / 2 + 1);
    for (std::size_t i = 0; i < value.size(); i += 2) {
        const std::uint8_t high = i + 1 < value.size() ? value[i + 1] : 0;
        // Little-endian: the bytes 0x41 0x00 give the unit 0x0041, "A".
        const auto unit = static_cast<char16_t>(value[i] | (high << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    return Utf16ToUtf8(units);
}

}  // namespace pst
