// What a contact's card shows: its "FILE UNDER" name in the title band (the
// display name, or else the subject, when it has none) over the contact's
// field text. A contact none of whose fields could be read still gets a
// card: its name and a line saying so, never a blank one.
#pragma once

#include <string>
#include <string_view>

#include "platform/contact_card_sink.h"

namespace pst {

// The card's lines when the contact has a name but no field text.
inline constexpr char kNoOtherContactField[] = "No other field could be read.";
// ...and when it has neither.
inline constexpr char kNoContactField[] = "No field could be read.";

// The value of the text's "FILE UNDER" line: the text from 13 characters
// after the label (past "FILE UNDER" and " : ") to the end of that line.
// Empty when the text has no such label or ends before the value.
std::string FileUnderValue(std::string_view text);

// The card of a contact whose rendered field text is text, with its subject
// (prefix marker dropped) and display name as stored.
ContactCard MakeContactCard(std::string text, std::string_view subject, std::string_view display_name);

}  // namespace pst
