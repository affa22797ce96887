/*
 * Converts between the toolbar's entry order and the comma-separated text kept in the profile.
 * Parsing checks each number against the entry count and against duplicates, and falls back to the
 * default order on any malformed text. Formatting writes "none" for an empty layout, so an empty
 * toolbar reads back as empty instead of as the default.
 */
#include "app/logic/toolbar_layout.h"

#include <algorithm>

namespace pst {
namespace {

constexpr std::string_view kToolbarNoEntries = "none";

}  // namespace

std::vector<std::size_t> DefaultToolbarLayout(std::size_t entry_count) {
    std::vector<std::size_t> layout(entry_count);
    for (std::size_t i = 0; i < entry_count; ++i) layout[i] = i;
    return layout;
}

std::vector<std::size_t> ParseToolbarLayout(std::string_view text, std::size_t entry_count) {
    // Checked before the loop: empty text would otherwise fail the empty-number check and give the
    // default order.
    if (text == kToolbarNoEntries) return {};
    std::vector<std::size_t> layout;
    std::vector<bool> seen(entry_count, false);
    std::size_t start = 0;
    // Using <= reads the number after the last comma. With "0,3", 0 is read, then 3, and start
    // becomes 4, ending the loop; a trailing comma yields an empty number and the default order.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view number = text.substr(start, comma - start);
        // At most three digits keeps the accumulated value below 1000.
        if (number.empty() || number.size() > 3 ||
            !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return DefaultToolbarLayout(entry_count);
        }
        std::size_t entry = 0;
        for (char c : number) entry = entry * 10 + static_cast<std::size_t>(c - '0');
        // seen rejects an entry named twice, so no button is added twice.
        if (entry >= entry_count || seen[entry]) return DefaultToolbarLayout(entry_count);
        seen[entry] = true;
        layout.push_back(entry);
        start = comma + 1;
    }
    return layout;
}

std::string FormatToolbarLayout(const std::vector<std::size_t>& layout) {
    if (layout.empty()) return std::string(kToolbarNoEntries);
    std::string text;
    for (std::size_t entry : layout) {
        if (!text.empty()) text += ',';
        text += std::to_string(entry);
    }
    return text;
}

}  // namespace pst
