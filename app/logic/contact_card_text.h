// What a contact card shows of the contact's text: the "FILE UNDER" value
// as its title, and the whole text below it.
#pragma once

#include <string>
#include <string_view>

namespace pst {

// The value of the text's "FILE UNDER" line: the text from 13 characters
// after the label (past "FILE UNDER" and " : ") to the end of that line.
// Empty when the text has no such label or ends before the value.
std::string CardTitle(std::string_view text);

}  // namespace pst
