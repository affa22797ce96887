// 8-bit text of the source file converted to UTF-8 from its code page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>

namespace pst {

inline constexpr const char* kDefaultCodePage = "WINDOWS-1252";

// Converts 8-bit text from the given iconv charset; bytes the charset cannot
// map become U+FFFD. An unknown charset falls back to Windows-1252.
std::string CodePageToUtf8(std::span<const std::uint8_t> bytes, const char* charset = kDefaultCodePage);

// Converts UTF-8 text into the given iconv charset; nothing when a character
// has no place in it (or the text is not UTF-8), so no character is ever lost
// silently.
std::optional<std::string> Utf8ToCodePage(std::string_view text, const char* charset = kDefaultCodePage);

}  // namespace pst
