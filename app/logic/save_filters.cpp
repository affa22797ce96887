/*
 * Decides whether an item or a folder passes the save wizard's filters. Word filters fold both the
 * text and each word with FoldLetterCase, which decodes two-byte UTF-8 sequences, lowers them
 * through SmallLetter and re-encodes them with AppendUtf8, and then search for each word as a
 * substring. The kind filter maps a message class to a kind name by substring search and compares
 * that name with the chosen ones, while the date filter tests the paired range ends. SaveFilterSet
 * joins the five item tests and the folder-name test.
 */
#include "app/logic/save_filters.h"
#include "platform/ascii_text.h"

#include <algorithm>
#include <cctype>

namespace pst {
namespace {

// The small letter of a capital one (see FoldLetterCase), else the point.
char32_t SmallLetter(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    // Latin-1 capitals 0xC0 to 0xDE lie 32 below their small letters; 0xD7, the multiplication
    // sign, is no letter and is kept.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    // In these Latin Extended-A runs an even point is a capital and the next odd one its small
    // letter: 0x100 gives 0x101, while 0x101 is kept.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
    // Here the pairing is shifted by one: an odd capital such as 0x139 gives the even 0x13A.
    if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
    // Greek capitals Alpha to Omega lie 32 below the small ones; 0x3A2 is skipped.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    // Cyrillic А to Я lie 32 below а to я, while the capitals 0x400 to 0x40F lie 80 below 0x450 to
    // 0x45F.
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Writes a code point as UTF-8 of one to three bytes. FoldLetterCase only passes points below
// 0x800, so it gets at most two bytes; 0xE9, for example, becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Each word is folded again on every call. An empty word is found at position 0 of any text, so it
// always matches.
bool ContainsAnyWord(std::string_view text, const std::vector<std::string>& words) {
    const std::string folded = FoldLetterCase(text);
    return std::any_of(words.begin(), words.end(), [&](const std::string& word) {
        return folded.find(FoldLetterCase(word)) != std::string::npos;
    });
}

// Whether a valid date lies in one of the ranges, both ends included.
bool InSomeRange(const SaveDateFilter& filter, const OleDateTime& date) {
    if (!date.IsValid()) return false;
    // Only as many ranges as the shorter of the two lists holds are tested.
    const std::size_t count = std::min(filter.first_dates.size(), filter.second_dates.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (filter.first_dates[i] <= date && date <= filter.second_dates[i]) return true;
    }
    return false;
}

}  // namespace

std::string FoldLetterCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Only two-byte sequences hold the letters folded here; everything
        // else (ASCII aside) is copied byte for byte.
        if (lead < 0x80) {
            out += static_cast<char>(SmallLetter(lead));
            ++i;
            continue;
        }
        // A lead byte 110xxxxx followed by a 10xxxxxx continuation is decoded: 'Ä' (0xC3 0x84)
        // gives 0xC4, which is lowered to 0xE4 and written as 0xC3 0xA4.
        if ((lead & 0xE0) == 0xC0 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            const char32_t point = (char32_t{lead & 0x1Fu} << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            // Points below 0x80, which come from the overlong leads 0xC0 and 0xC1, fall through
            // and are copied as they are.
            if (point >= 0x80) {
                AppendUtf8(out, SmallLetter(point));
                i += 2;
                continue;
            }
        }
        // Three- and four-byte sequences, lone continuation bytes and a lead cut off at the end of
        // the text are all copied one byte at a time.
        out += text[i];
        ++i;
    }
    return out;
}

bool SaveTextFilter::Matches(std::string_view text) const {
    switch (mode) {
    case 1: return ContainsAnyWord(text, words);
    case 2: return !ContainsAnyWord(text, words);
    // Any mode other than 1 or 2 lets every text pass.
    default: return true;
    }
}

std::string ItemKindFromMessageClass(std::string_view message_class) {
    static const std::pair<const char*, const char*> kKinds[] = {
        {"IPM.CONTACT", "Contacts"}, {"IPM.TASK", "Task"},       {"IPM.NOTE", "Email"},
        {"IPM.POST", "Email"},       {"IPM.APPO", "Calendar"},   {"IPM.SCHEDULE", "Calendar"},
        {"MEETING", "Calendar"},     {"IPM.ACTIVITY", "Journal"}, {"IPM.STICK", "Notes"},
        {"IPM.DIST", "Distribution List"},
    };
    // The search runs in table order on the upper-cased class, so 'IPM.Schedule.Meeting.Request'
    // hits 'IPM.SCHEDULE' and gives Calendar, and 'REPORT.IPM.NOTE.NDR' hits 'IPM.NOTE' and gives
    // Email.
    const std::string upper = AsciiUppered(message_class);
    for (const auto& [needle, kind] : kKinds) {
        if (upper.find(needle) != std::string::npos) return kind;
    }
    return "Email";
}

const std::vector<std::string>& ItemKindNames() {
    static const std::vector<std::string> names = {"Email", "Calendar", "Task",           "Journal",
                                                   "Notes", "Contacts", "Distribution List"};
    return names;
}

bool SaveItemTypeFilter::Matches(std::string_view message_class) const {
    if (mode != 1 && mode != 2) return true;
    const std::string kind = ItemKindFromMessageClass(message_class);
    // Names are compared exactly, so the chosen kinds must be spelled as ItemKindFromMessageClass
    // returns them.
    const bool chosen = std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    return mode == 1 ? chosen : !chosen;
}

bool SaveDateFilter::Matches(const OleDateTime& date) const {
    switch (mode) {
    case 1: return InSomeRange(*this, date);
    case 2: return !InSomeRange(*this, date);
    default: return true;
    }
}

bool SaveFilterSet::IsFolderAllowed(std::string_view name) const { return folder_name.Matches(name); }

bool SaveFilterSet::IsItemAllowed(const SaveFilterQuery& item) const {
    return from.Matches(item.from) && to.Matches(item.to) && subject.Matches(item.subject) &&
           item_type.Matches(item.message_class) && date_range.Matches(item.delivery_time);
}

bool SaveFilterSet::Narrows() const {
    return from.mode != 0 || to.mode != 0 || subject.mode != 0 || folder_name.mode != 0 || item_type.mode != 0 ||
           date_range.mode != 0;
}

}  // namespace pst
