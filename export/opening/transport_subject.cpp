// A damaged message's subject from its transport headers
// (transport_subject.h).
#include "export/opening/transport_subject.h"

#include <algorithm>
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
    return !stored.empty() && std::search(data.begin(), data.end(), stored.begin(), stored.end()) != data.end();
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
