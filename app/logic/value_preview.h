// The three previews of a raw property value: hexadecimal lines (offset,
// sixteen bytes in hex, the same bytes as characters), the bytes read as
// 8-bit text in the file's code page, and the bytes read as UTF-16LE text.
// Display-free: the hex view asks for one line at a time, so a value of many
// megabytes costs only the lines on screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/code_page.h"

namespace pst {

inline constexpr std::size_t kHexBytesPerLine = 16;

// Lines a value of size bytes takes (none for an empty value).
std::size_t HexLineCount(std::size_t size);

// Line number line of value: "00000010  48 65 6C ...  Hel..."; the offset
// is eight hex digits, the hex column is padded on the last line so the
// characters stay in their column, and bytes outside printable ASCII show
// as ".". Empty past the end.
std::string FormatHexLine(std::span<const std::uint8_t> value, std::size_t line);

// Where the columns of a hex line begin, in characters.
inline constexpr std::size_t kHexColumn = 10;
inline constexpr std::size_t kCharColumn = kHexColumn + 3 * kHexBytesPerLine + 1;

// The bytes up to the first zero byte, converted from the code page (an
// iconv charset; null: the system's ANSI code page).
std::string EightBitPreviewText(std::span<const std::uint8_t> value, const char* charset = nullptr);

// The bytes as UTF-16LE code units up to the first zero unit; an odd last
// byte is read as a unit whose high byte is zero.
std::string Utf16PreviewText(std::span<const std::uint8_t> value);

}  // namespace pst
