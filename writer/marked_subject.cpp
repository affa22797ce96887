#include "writer/marked_subject.h"

#include <algorithm>
#include <string>

namespace pst::writer {
namespace {

constexpr char16_t kSubjectMarker = 0x0001;
// The longest prefix the length character is made for: the client's limit
// for a prefix and a subject together.
constexpr std::size_t kMaxSubjectPrefix = 253;

std::u16string Utf16Units(std::span<const std::uint8_t> bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    // A stored terminator is no part of the text.
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    return units;
}

std::vector<std::uint8_t> Utf16Bytes(std::u16string_view units) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

}  // namespace

MarkedSubject MarkSubject(std::span<const std::uint8_t> subject, const std::vector<std::uint8_t>* prefix,
                          const std::vector<std::uint8_t>* normalized) {
    MarkedSubject marked;
    std::u16string text = Utf16Units(subject);
    std::size_t prefix_length = 0;
    if (!text.empty() && text[0] == kSubjectMarker) {
        // Already marked: the length character says where the prefix ends;
        // one that does not fit the text leaves the prefix empty.
        const std::size_t said = text.size() >= 2 ? text[1] : 0;
        text.erase(0, std::min<std::size_t>(text.size(), 2));
        if (said >= 1 && said - 1 <= text.size()) prefix_length = said - 1;
    } else {
        const std::u16string own_prefix = prefix ? Utf16Units(*prefix) : std::u16string();
        const std::u16string own_normalized = normalized ? Utf16Units(*normalized) : std::u16string();
        if (!own_prefix.empty() && text.starts_with(own_prefix)) {
            prefix_length = own_prefix.size();
        } else if (!own_normalized.empty() && text.ends_with(own_normalized)) {
            prefix_length = text.size() - own_normalized.size();
        }
    }
    if (text.empty()) return marked;
    if (prefix_length > kMaxSubjectPrefix) prefix_length = 0;

    const std::u16string_view whole(text);
    std::u16string stored;
    stored.reserve(text.size() + 2);
    stored += kSubjectMarker;
    stored += static_cast<char16_t>(prefix_length + 1);
    stored += whole;
    marked.stored = Utf16Bytes(stored);
    marked.normalized = Utf16Bytes(whole.substr(prefix_length));
    return marked;
}

}  // namespace pst::writer
