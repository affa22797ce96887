// 8-bit text of the source file converted to UTF-8 from its code page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>

namespace pst {

// Converts 8-bit text from the given iconv charset; bytes the charset cannot
// map become U+FFFD. No charset (null) means the system's ANSI code page
// (platform/system_code_page.h); a charset iconv does not know falls back
// to it too. The MIME names of the East Asian charsets and ISO-8859-1 read
// as the Windows code pages that extend them (Shift_JIS as CP932, EUC-KR
// as CP949 and so on), as mail programs read them.
std::string CodePageToUtf8(std::span<const std::uint8_t> bytes, const char* charset = nullptr);

// Converts UTF-8 text into the given iconv charset (null: the system's ANSI
// code page); nothing when a character has no place in it (or the text is
// not UTF-8), so no character is ever lost silently.
std::optional<std::string> Utf8ToCodePage(std::string_view text, const char* charset = nullptr);

}  // namespace pst
