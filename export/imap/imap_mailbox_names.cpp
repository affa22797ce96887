#include "export/imap/imap_mailbox_names.h"
#include "platform/ascii_text.h"

#include <algorithm>

namespace pst {
namespace {

constexpr std::string_view kInbox = "INBOX";

bool IsInbox(std::string_view level) {
    return AsciiUppered(level) == kInbox;
}

// The first level of a name and the rest (from the separator on).
std::pair<std::string_view, std::string_view> SplitFirstLevel(std::string_view name, char separator) {
    const std::size_t at = separator == '\0' ? std::string_view::npos : name.find(separator);
    if (at == std::string_view::npos) return {name, {}};
    return {name.substr(0, at), name.substr(at)};
}

}  // namespace

std::string SanitizeImapLevel(std::string_view level, char separator) {
    std::string out;
    out.reserve(level.size());
    for (char c : level) {
        const auto byte = static_cast<unsigned char>(c);
        const bool replace = (separator != '\0' && c == separator) || c == '%' || c == '*' || byte < 0x20 ||
                             byte == 0x7f;
        out += replace ? '_' : c;
    }
    if (out.empty()) out.push_back(kFlatMailboxJoiner);
    return out;
}

std::vector<std::string> PlanImapMailboxes(const std::vector<std::string>& folder_levels, std::string_view prefix,
                                           std::string_view account_label, char separator) {
    const bool flat = account_label == kFlatMailboxAccountLabel || separator == '\0';
    const char joiner = flat ? kFlatMailboxJoiner : separator;
    std::vector<std::string> levels;
    if (!prefix.empty()) levels.push_back(SanitizeImapLevel(prefix, separator));
    for (const std::string& level : folder_levels) levels.push_back(SanitizeImapLevel(level, separator));

    // Below INBOX the hierarchy keeps the server's spelling; a flat name
    // that only begins with the level is another mailbox and keeps it as is.
    std::vector<std::string> names;
    std::string path;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i == 0) {
            path = IsInbox(levels[0]) && !flat ? std::string(kInbox) : levels[0];
        } else {
            path += joiner;
            path += levels[i];
        }
        names.push_back(i == 0 && IsInbox(path) ? std::string(kInbox) : path);
    }
    return names;
}

bool IsSameImapMailbox(std::string_view a, std::string_view b, char separator) {
    const auto [a_first, a_rest] = SplitFirstLevel(a, separator);
    const auto [b_first, b_rest] = SplitFirstLevel(b, separator);
    if (a_rest != b_rest) return false;
    return a_first == b_first || (IsInbox(a_first) && IsInbox(b_first));
}

bool ImapMailboxListed(const std::vector<std::string>& listed, std::string_view name, char separator) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& candidate) { return IsSameImapMailbox(candidate, name, separator); });
}

}  // namespace pst
