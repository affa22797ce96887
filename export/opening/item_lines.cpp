/*
 * Reads saving-style item texts back by searching for the markers: lines are counted by "</ITEM>",
 * found by "<ITEM>", cut at the next close and split at the first " : ". FormatItemDates rebuilds
 * a whole text through these calls and turns the values of its date lines from decimal FILETIMEs
 * into date text. IsBlankText tells a body with text apart from one holding only filler
 * characters.
 */
#include "export/opening/item_lines.h"

#include <charconv>
#include <cstdint>

#include "engine/ltp/property_bag.h"
#include "export/opening/item_field_text.h"
#include "platform/filetime.h"

namespace pst {
namespace {

constexpr std::string_view kDateLabels[] = {"START TIME", "END TIME", "START DATE", "DUE DATE",
                                            "WEDDING_ANNIVERSARY", "BIRTHDAY"};

}  // namespace

std::size_t CountItemLines(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find(kItemLineClose); at != std::string_view::npos;
         at = text.find(kItemLineClose, at + kItemLineClose.size())) {
        ++count;
    }
    return count;
}

std::string StripItemLine(std::string_view text) {
    const std::size_t close = text.find(kItemLineClose);
    // Without any close, the rest of the text is the line.
    std::string line(close == std::string_view::npos ? text : text.substr(0, close));
    for (const std::string_view marker : {kItemLineOpen, kItemLineClose}) {
        // After an erase the search starts again at the same place, where the following characters
        // now stand, so two markers side by side are both removed.
        for (std::size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at)) {
            line.erase(at, marker.size());
        }
    }
    return line;
}

std::string GetItemLine(std::string_view text, std::size_t n) {
    std::size_t at = text.find(kItemLineOpen);
    // Each pass skips one more "<ITEM>": n = 2 finds the third one, and running out ends with
    // npos.
    for (std::size_t i = 0; i < n && at != std::string_view::npos; ++i) {
        at = text.find(kItemLineOpen, at + kItemLineOpen.size());
    }
    if (at == std::string_view::npos) return {};
    return StripItemLine(text.substr(at));
}

std::pair<std::string, std::string> SplitItemLine(std::string_view line) {
    const std::size_t at = line.find(kItemLabelSeparator);
    if (at == std::string_view::npos) return {};
    return {std::string(line.substr(0, at)), std::string(line.substr(at + kItemLabelSeparator.size()))};
}

std::string FormatFileTimeText(std::string_view decimal_filetime) {
    std::int64_t value = 0;
    const auto [end, error] =
        std::from_chars(decimal_filetime.data(), decimal_filetime.data() + decimal_filetime.size(), value);
    // Trailing characters, a value out of range, zero and negative values all give empty text;
    // "12abc" is no date.
    if (error != std::errc() || end != decimal_filetime.data() + decimal_filetime.size() || value <= 0) return {};
    // The date text of the item lists, from a bag holding the value.
    CPropertyBag bag;
    std::uint8_t bytes[8];
    // The value's eight bytes are stored low byte first.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
    bag.AddValue(0x0E06, 0x0040, bytes);
    return bag.GetDateText(0x0E06, false);
}

std::string FormatItemDates(std::string_view item_text) {
    std::string out;
    const std::size_t lines = CountItemLines(item_text);
    for (std::size_t i = 0; i < lines; ++i) {
        auto [label, value] = SplitItemLine(GetItemLine(item_text, i));
        for (const std::string_view date_label : kDateLabels) {
            // A date line whose value is no usable number keeps its label but gets an empty value.
            if (label == date_label) value = FormatFileTimeText(value);
        }
        // Every line is written back in the saving style; a line without " : " comes out as
        // "<ITEM> : </ITEM>", since SplitItemLine gives both parts empty.
        out += kItemLineOpen;
        out += label;
        out += kItemLabelSeparator;
        out += value;
        out += kItemLineClose;
        out += kItemLineEnd;
    }
    return out;
}

std::string IsBlankText(std::string_view text) {
    for (char c : text) {
        switch (c) {
            // The 1 is the 0x01 character; '0' counts as blank, so "0.0;#" is blank while "1" is
            // not, and an empty text is blank too.
            case 1: case 9: case 10: case 13: case ' ': case '#': case '&': case '.': case '0': case ';':
                continue;
            default:
                return std::string(text);
        }
    }
    return {};
}

}  // namespace pst
