// Reading the saving-style field text of an item back: its lines
// ("<ITEM>" label " : " value "</ITEM>" CR LF), their dates, and whether a
// body text is blank.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pst {

// The number of "</ITEM>" in a text.
std::size_t CountItemLines(std::string_view text);
// The n-th line (from 0, counted by "<ITEM>") without its markers; empty
// when there is no such line.
std::string GetItemLine(std::string_view text, std::size_t n);
// A text cut at its first "</ITEM>", with the markers removed.
std::string StripItemLine(std::string_view text);
// Label (before the first " : ") and value (after it); both empty when there
// is no " : ".
std::pair<std::string, std::string> SplitItemLine(std::string_view line);
// A FILETIME given as decimal text as the local date text
// "%a %m/%d/%Y %H:%M %p"; empty when it is no number, no date or not after 1900.
std::string FormatFileTimeText(std::string_view decimal_filetime);
// The item text rebuilt line by line, the values of the date lines (START
// TIME, END TIME, START DATE, DUE DATE, WEDDING_ANNIVERSARY, BIRTHDAY) as
// FormatFileTimeText gives them.
std::string FormatItemDates(std::string_view item_text);
// The text itself, or empty when every character is one of tab, line feed,
// carriage return, blank, 0x01, '#', '&', '.', '0' and ';'.
std::string IsBlankText(std::string_view text);

}  // namespace pst
