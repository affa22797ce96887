// The labelled field text of an item that is not mail (contacts,
// distribution lists, tasks, journal entries, calendar items): one line per
// field that has a value, no header, no trailer, no blank lines.
//
// Two line styles:
//   saving  "<ITEM>" label " : " value "</ITEM>\r\n"  for every kind of line;
//   viewing label " : " value "\r\n"                   for text lines only;
//           number and flag lines are left out.
// Values are copied as they are: a value holding CR LF, " : " or "</ITEM>"
// stays unchanged, so readers of saved texts must not split on those.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

enum class FieldTextStyle {
    kViewing,  // a folder's items are listed and viewed
    kSaving,   // items are being saved
};

// The pieces of a saving-style line, for code that reads saved texts back.
inline constexpr std::string_view kItemLineOpen = "<ITEM>";
inline constexpr std::string_view kItemLineClose = "</ITEM>";
inline constexpr std::string_view kItemLabelSeparator = " : ";
inline constexpr std::string_view kItemLineEnd = "\r\n";


// A text that grows by appended lines, all in the style it was made with.
class ItemFieldText {
public:
    explicit ItemFieldText(FieldTextStyle style) : style_(style) {}

    bool IsSaving() const { return style_ == FieldTextStyle::kSaving; }

    // Appends a text line in either style; nothing when value is empty.
    void AddTextItem(std::string_view value, std::string_view label);
    // Appends value as a signed decimal number, in the saving style only.
    void AddNumberItem(std::int32_t value, std::string_view label);
    // Appends the low 8 bits of flag as a decimal number, in the saving style
    // only and only when those bits are not all zero.
    void AddFlagItem(std::uint32_t flag, std::string_view label);

    const std::string& Text() const& { return text_; }
    std::string Text() && { return std::move(text_); }

private:
    void AppendLine(std::string_view label, std::string_view value);

    FieldTextStyle style_;
    std::string text_;
};

// One line of a saving-style text read back.
struct ItemFieldLine {
    std::string label;  // empty when the line has no " : "
    std::string value;
};

// The lines of a saving-style text, in order. A line that begins with
// "<ITEM>" ends at "</ITEM>" CR LF, an untagged one at CR LF (either at the
// end of the text at the latest); its "<ITEM>" is dropped, and
// the label is what comes before the first " : ", so a value may itself
// hold " : ". Empty lines are left out.
std::vector<ItemFieldLine> ReadSavedFieldLines(std::string_view text);

}  // namespace pst
