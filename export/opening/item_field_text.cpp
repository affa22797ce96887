/*
 * Builds the labelled field text line by line: each Add method decides from the style and the
 * value whether a line is written, and the shared AppendLine writes it, with the item markers only
 * in the saving style. ReadSavedFieldLines goes the other way and splits a saved text into label
 * and value pairs.
 */
#include "export/opening/item_field_text.h"

namespace pst {

void ItemFieldText::AppendLine(std::string_view label, std::string_view value) {
    if (IsSaving()) text_ += kItemLineOpen;
    text_ += label;
    text_ += kItemLabelSeparator;
    text_ += value;
    if (IsSaving()) text_ += kItemLineClose;
    text_ += kItemLineEnd;
}

void ItemFieldText::AddTextItem(std::string_view value, std::string_view label) {
    if (value.empty()) return;
    AppendLine(label, value);
}

void ItemFieldText::AddNumberItem(std::int32_t value, std::string_view label) {
    if (!IsSaving()) return;
    AppendLine(label, std::to_string(value));
}

void ItemFieldText::AddFlagItem(std::uint32_t flag, std::string_view label) {
    // Only the low byte counts: a flag of 0x100 writes nothing, and 0x1FF writes "255".
    const std::uint8_t low = static_cast<std::uint8_t>(flag & 0xFF);
    if (!IsSaving() || low == 0) return;
    AppendLine(label, std::to_string(low));
}

std::vector<ItemFieldLine> ReadSavedFieldLines(std::string_view text) {
    std::string tagged_end(kItemLineClose);
    tagged_end += kItemLineEnd;
    std::vector<ItemFieldLine> lines;
    while (!text.empty()) {
        // An untagged line (the busy-status and label lines of a calendar
        // item) ends at its own line end.
        const std::string_view line_end = text.starts_with(kItemLineOpen) ? std::string_view(tagged_end) : kItemLineEnd;
        const std::size_t end = text.find(line_end);
        std::string_view line = text.substr(0, end);
        // With no end found, the rest of the text is the line and text becomes empty, which ends
        // the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + line_end.size());
        if (line.starts_with(kItemLineOpen)) line.remove_prefix(kItemLineOpen.size());
        // An "<ITEM></ITEM>" line or two CR LF in a row give nothing.
        if (line.empty()) continue;
        ItemFieldLine field;
        if (const std::size_t separator = line.find(kItemLabelSeparator); separator != std::string_view::npos) {
            field.label = line.substr(0, separator);
            field.value = line.substr(separator + kItemLabelSeparator.size());
        } else {
            field.value = line;
        }
        lines.push_back(std::move(field));
    }
    return lines;
}

}  // namespace pst
