// "The system's ANSI code page" on Linux: Windows gives every locale an ANSI
// code page for the 8-bit text of programs that do not use Unicode; here the
// user's locale name (LC_ALL, LC_CTYPE, LANG) stands for the Windows locale.
// The locale needs no installing: only its name is read.
#pragma once

#include <cstdint>
#include <string_view>

namespace pst {

// The Windows ANSI code page of a POSIX locale name such as "ru_RU.UTF-8",
// "sr_RS@latin" or "zh_TW.Big5" (a '-' between language and territory is
// taken too): 1251 for Russian, 932 for Japanese and so on; 1252 for "C",
// "POSIX", an empty name and every language Windows gives Windows-1252 or
// no ANSI code page at all.
std::uint32_t AnsiCodePageOfLocale(std::string_view locale_name);

// The code page of the user's locale: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty, read anew on every call.
std::uint32_t SystemAnsiCodePage();

// The iconv charset of SystemAnsiCodePage() ("CP1251"); never null.
const char* SystemCodePageCharset();

}  // namespace pst
