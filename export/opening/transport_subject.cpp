// A damaged message's subject from its transport headers
// (transport_subject.h).
#include "export/opening/transport_subject.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ltp/property_tags.h"
#include "export/opening/mail_message.h"
#include "platform/code_page.h"
#include "platform/utf16.h"

namespace pst {
namespace {

// The subject after a reply or forward prefix: one to three characters
// other than blanks and colons, a colon and a blank ("RE: ", "AW: ",
// "Fwd: "). Empty when there is none.
std::string_view TextAfterSubjectPrefix(std::string_view subject) {
    const std::size_t colon = subject.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon + 1 >= subject.size() || subject[colon + 1] != ' ') {
        return {};
    }
    std::size_t characters = 0;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto byte = static_cast<unsigned char>(subject[i]);
        if (byte == ' ' || byte == '\t') return {};
        if ((byte & 0xC0) != 0x80) ++characters;  // a UTF-8 lead byte
    }
    if (characters > 3) return {};
    std::string_view rest = subject.substr(colon + 2);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest;
}

// Whether pattern stands in data, in time linear in both (a prefix
// table, as Knuth, Morris and Pratt search): header text and node data
// come from the file, and a plain search of a long subject made of one
// repeated character through a heap of the same takes their product.
bool HoldsBytes(std::span<const std::uint8_t> data, std::span<const std::uint8_t> pattern) {
    if (pattern.empty() || pattern.size() > data.size()) return false;
    std::vector<std::size_t> border(pattern.size(), 0);
    for (std::size_t i = 1, k = 0; i < pattern.size(); ++i) {
        while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
        if (pattern[i] == pattern[k]) ++k;
        border[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < data.size(); ++i) {
        while (k > 0 && data[i] != pattern[k]) k = border[k - 1];
        if (data[i] == pattern[k]) ++k;
        if (k == pattern.size()) return true;
    }
    return false;
}

// Whether text, encoded as the file stores it, stands in data.
bool HeapHoldsText(std::span<const std::uint8_t> data, std::string_view text, bool ansi) {
    if (text.empty()) return false;
    std::vector<std::uint8_t> stored;
    if (ansi) {
        const std::optional<std::string> bytes = Utf8ToCodePage(text);
        if (!bytes || bytes->empty()) return false;
        stored.assign(bytes->begin(), bytes->end());
    } else {
        stored = Utf8ToUtf16Le(text);
    }
    return HoldsBytes(data, stored);
}

}  // namespace

bool FillSubjectFromTransportHeaders(CPropertyBag& bag, std::span<const std::uint8_t> node_data, bool ansi) {
    if (bag.Find(kPropSubject) != nullptr) return false;
    const std::string headers = bag.GetString(kPropTransportHeaders);
    if (headers.empty()) return false;
    MailMessage message;
    if (!message.LoadFromText(headers)) return false;
    const std::string subject = message.GetSubject();
    if (subject.empty()) return false;
    if (!HeapHoldsText(node_data, subject, ansi) && !HeapHoldsText(node_data, TextAfterSubjectPrefix(subject), ansi)) {
        return false;
    }
    const std::vector<std::uint8_t> value = Utf8ToUtf16Le(subject);
    bag.AddValue(kPropSubject, prop_type::kUnicode, value);
    return true;
}

}  // namespace pst
