// The iconv charset of a Windows code page number, as messages name the code
// page of their 8-bit text (for example 1251, 932, 65001).
#pragma once

#include <cstdint>
#include <string>

namespace pst {

// "CP1251", "UTF-8", "ISO-8859-2" and so on; empty for 0, for UTF-16 code
// pages and for numbers iconv does not know.
std::string CharsetOfWindowsCodePage(std::uint32_t code_page);

// The charset 8-bit text said to be in code_page is read in: that code
// page's, or the system's ANSI code page (platform/system_code_page.h) when
// the number is 0 or names no code page iconv knows.
std::string CharsetOfCodePageOrSystem(std::uint32_t code_page);

}  // namespace pst
