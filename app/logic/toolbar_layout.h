// The main toolbar as the user arranged it: which of its entries (buttons
// and separators, by their place in the program's own order) it shows, in
// which order, and the text the profile keeps of that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

// The program's own order: every entry, first to last.
std::vector<std::size_t> DefaultToolbarLayout(std::size_t entry_count);
// "0,1,3" shows entries 0, 1 and 3 in that order; "none" shows none. Text
// that names an entry twice, an entry that does not exist or anything else
// (a damaged profile, an older program's list) gives the default order.
std::vector<std::size_t> ParseToolbarLayout(std::string_view text, std::size_t entry_count);
std::string FormatToolbarLayout(const std::vector<std::size_t>& layout);

// Where the profile keeps it.
inline constexpr const char* kToolbarProfileSection = "Toolbar";
inline constexpr const char* kToolbarProfileKey = "Buttons";

}  // namespace pst
