// Text put into HTML: element content and quoted attribute values.
#pragma once

#include <string>
#include <string_view>

namespace pst {

// The text with & < > " ' written as character references, so it reads as
// text in element content and in a quoted attribute value alike. Control
// characters other than tab, line feed and carriage return are not allowed
// in HTML and become blanks; everything else (UTF-8 included) is kept.
std::string EscapeHtml(std::string_view text);

}  // namespace pst
