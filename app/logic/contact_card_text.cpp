#include "app/logic/contact_card_text.h"

namespace pst {

std::string CardTitle(std::string_view text) {
    constexpr std::string_view kLabel = "FILE UNDER";
    constexpr std::size_t kValueOffset = 13;  // "FILE UNDER : "
    const std::size_t found = text.find(kLabel);
    if (found == std::string_view::npos) return {};
    std::size_t end = text.find_first_of("\r\n", found);
    if (end == std::string_view::npos) end = text.size();
    // A value cut short (the line or the text ends before it) is empty; the
    // title never reaches into the next line.
    const std::size_t start = found + kValueOffset;
    if (start >= end) return {};
    return std::string(text.substr(start, end - start));
}

}  // namespace pst
