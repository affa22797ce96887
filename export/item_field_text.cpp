/*
 * Appends labelled lines to text_. While IsSaving(), each line is wrapped in kItemLineOpen and
 * kItemLineClose, and number and flag lines are written only then. Empty text values never get a
 * line.
 */
#include "export/item_field_text.h"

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
    // Only the low byte is written: 0x0103 gives 3, and 0x0100 gives no line.
    const std::uint8_t low = static_cast<std::uint8_t>(flag & 0xFF);
    if (!IsSaving() || low == 0) return;
    AppendLine(label, std::to_string(low));
}

}  // namespace pst
