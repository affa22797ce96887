#include "export/listing/contact_card_face.h"

#include <utility>

namespace pst {

std::string FileUnderValue(std::string_view text) {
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

ContactCard MakeContactCard(std::string text, std::string_view subject, std::string_view display_name) {
    ContactCard card;
    card.title = FileUnderValue(text);
    if (card.title.empty()) card.title = std::string(display_name.empty() ? subject : display_name);
    if (text.empty()) {
        // The subject is the name a contact is saved under; the title band
        // may already show the display name, the lines show what the saved
        // text would.
        const std::string_view name = subject.empty() ? display_name : subject;
        text = name.empty() ? std::string(kNoContactField)
                            : std::string(name) + "\r\n" + kNoOtherContactField;
    }
    card.text = std::move(text);
    return card;
}

}  // namespace pst
