// The To, Cc and Bcc fields of transport headers (header_recipients.h).
#include "export/opening/header_recipients.h"

#include <array>
#include <vector>

#include "export/opening/mail_message.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

void AppendRecipientEntry(std::string& list, const std::string& entry) {
    if (entry.empty()) return;
    if (!list.empty()) list += ';';
    list += entry;
}

bool IsRecipientHeaderBlank(char c) { return c == ' ' || c == '\t'; }
bool IsRecipientFoldedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The characters of an atom (RFC 5322 atext).
bool IsRecipientAtomCharacter(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '/':
    case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~':
        return true;
    default:
        return false;
    }
}

// local@domain of atoms and dots, one at sign, neither side empty, and no
// internationalised domain (which the library turns into Unicode).
bool IsPlainRecipientAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == 0 || at == std::string_view::npos || at + 1 >= text.size()) return false;
    if (text.find('@', at + 1) != std::string_view::npos) return false;
    for (const char c : text) {
        if (c != '@' && c != '.' && !IsRecipientAtomCharacter(c)) return false;
    }
    const std::string_view domain = text.substr(at + 1);
    if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string_view::npos) return false;
    const std::string_view local = text.substr(0, at);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) return false;
    for (std::size_t i = 0; i + 4 <= domain.size(); ++i) {
        if ((i == 0 || domain[i - 1] == '.') && AsciiStartsWithNoCase(domain.substr(i), "xn--")) return false;
    }
    return true;
}

// Reads an address list of plain mailboxes: "a@b", "<a@b>", "Name Words
// <a@b>" and "\"quoted name\" <a@b>", separated by commas with blanks and
// folds between them. False for any other form.
bool ReadPlainAddressList(std::string_view value, std::string& list) {
    std::size_t at = 0;
    const std::size_t end = value.size();
    auto skip_blanks = [&] {
        while (at < end && IsRecipientFoldedBlank(value[at])) ++at;
    };
    skip_blanks();
    if (at == end) return true;
    while (true) {
        MailAddress mailbox;
        if (value[at] == '"') {
            ++at;
            bool closed = false;
            while (at < end) {
                const char c = value[at];
                if (c == '"') {
                    closed = true;
                    ++at;
                    break;
                }
                if (c == '\\') return false;
                if (c < 0x20 || c > 0x7E) return false;
                mailbox.name += c;
                ++at;
            }
            // The library drops the blanks a quoted name starts with.
            if (!closed || mailbox.name.empty() || mailbox.name.front() == ' ') return false;
            skip_blanks();
            if (at == end || value[at] != '<') return false;
        } else if (value[at] != '<') {
            // Words: one alone may be an address; more, one blank apart,
            // make a name.
            auto word_character = [](char c) { return IsRecipientAtomCharacter(c) || c == '.' || c == '@'; };
            std::vector<std::string_view> words;
            while (true) {
                const std::size_t start = at;
                while (at < end && word_character(value[at])) ++at;
                if (at == start) return false;
                words.push_back(value.substr(start, at - start));
                if (at + 1 < end && value[at] == ' ' && word_character(value[at + 1])) {
                    ++at;
                    continue;
                }
                break;
            }
            skip_blanks();
            if (at < end && value[at] == '<') {
                for (const std::string_view word : words) {
                    if (word.find('@') != std::string_view::npos || word.front() == '.' || word.back() == '.') return false;
                    if (!mailbox.name.empty()) mailbox.name += ' ';
                    mailbox.name += word;
                }
            } else {
                if (words.size() != 1 || !IsPlainRecipientAddress(words.front())) return false;
                mailbox.address = words.front();
            }
        }
        if (at < end && value[at] == '<') {
            const std::size_t close = value.find('>', at);
            if (close == std::string_view::npos) return false;
            const std::string_view address = value.substr(at + 1, close - at - 1);
            if (!IsPlainRecipientAddress(address)) return false;
            mailbox.address = address;
            at = close + 1;
        }
        AppendRecipientEntry(list, FormatMailbox(mailbox));
        skip_blanks();
        if (at == end) return true;
        if (value[at] != ',') return false;
        ++at;
        skip_blanks();
        if (at == end || value[at] == ',') return false;
    }
}

// Where the line that starts at `at` ends (its line feed, or the end);
// nothing when it holds a carriage return that is no part of a CRLF.
std::optional<std::size_t> RecipientHeaderLineEnd(std::string_view text, std::size_t at) {
    while (at < text.size() && text[at] != '\n') {
        if (text[at] == '\r' && (at + 1 >= text.size() || text[at + 1] != '\n')) return std::nullopt;
        ++at;
    }
    return at;
}

}  // namespace

std::optional<HeaderRecipientTexts> ReadPlainHeaderRecipients(std::string_view headers) {
    const std::string_view text = SkipLeadingBlankLines(headers);
    // The first field of each name counts, as the library finds it.
    static constexpr std::array<std::string_view, 3> kNames = {"To", "Cc", "Bcc"};
    std::array<std::optional<std::string_view>, 3> values;
    std::size_t at = 0;
    bool first_line = true;
    while (at < text.size()) {
        if (text[at] == '\n') {
            ++at;
            break;
        }
        if (text[at] == '\r') {
            if (at + 1 < text.size() && text[at + 1] == '\n') {
                at += 2;
                break;
            }
            return std::nullopt;
        }
        const auto line_end = RecipientHeaderLineEnd(text, at);
        if (!line_end) return std::nullopt;
        std::size_t name_end = at;
        while (name_end < *line_end && text[name_end] != ':') {
            const auto c = static_cast<unsigned char>(text[name_end]);
            if (c < 33 || c > 126) break;
            ++name_end;
        }
        const bool field = name_end < *line_end && text[name_end] == ':' && name_end > at;
        if (!field) {
            // Only a first line without a colon, such as Exchange's
            // "Microsoft Mail Internet Headers Version 2.0", is passed over.
            const std::string_view line = text.substr(at, *line_end - at);
            if (!first_line || IsRecipientHeaderBlank(text[at]) || line.find(':') != std::string_view::npos) return std::nullopt;
            for (const char c : line) {
                if (c != '\r' && (c < 0x20 || c > 0x7E)) return std::nullopt;
            }
        }
        // The field's value runs over the lines that continue it.
        std::size_t value_end = *line_end;
        while (value_end < text.size() && value_end + 1 < text.size() && IsRecipientHeaderBlank(text[value_end + 1])) {
            const auto next_end = RecipientHeaderLineEnd(text, value_end + 1);
            if (!next_end) return std::nullopt;
            value_end = *next_end;
        }
        if (!field && value_end != *line_end) return std::nullopt;
        if (field) {
            const std::string_view name = text.substr(at, name_end - at);
            for (std::size_t i = 0; i < kNames.size(); ++i) {
                if (!values[i] && AsciiEqualNoCase(name, kNames[i])) {
                    values[i] = text.substr(name_end + 1, value_end - name_end - 1);
                }
            }
        }
        first_line = false;
        at = value_end < text.size() ? value_end + 1 : value_end;
    }
    // Text after the header would be read as a body: left to the library.
    for (std::size_t i = at; i < text.size(); ++i) {
        if (!IsRecipientFoldedBlank(text[i])) return std::nullopt;
    }
    HeaderRecipientTexts texts;
    std::array<std::string*, 3> lists = {&texts.to, &texts.cc, &texts.bcc};
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) continue;
        for (const char c : *values[i]) {
            if (c != '\t' && c != '\r' && c != '\n' && (c < 0x20 || c > 0x7E)) return std::nullopt;
        }
        // Encoded words, even within quotes, are decoded by the library.
        if (values[i]->find("=?") != std::string_view::npos) return std::nullopt;
        if (!ReadPlainAddressList(*values[i], *lists[i])) return std::nullopt;
    }
    return texts;
}

HeaderRecipientTexts ReadHeaderRecipientsByMailLibrary(std::string_view headers) {
    HeaderRecipientTexts texts;
    MailMessage message;
    if (!message.LoadFromText(headers)) return texts;
    const std::array<std::pair<std::vector<MailAddress>, std::string*>, 3> fields = {{
        {message.GetTo(), &texts.to},
        {message.GetCc(), &texts.cc},
        {message.GetBcc(), &texts.bcc},
    }};
    for (const auto& [mailboxes, list] : fields) {
        for (const MailAddress& mailbox : mailboxes) AppendRecipientEntry(*list, FormatMailbox(mailbox));
    }
    return texts;
}

HeaderRecipientTexts ReadHeaderRecipients(std::string_view headers) {
    if (auto plain = ReadPlainHeaderRecipients(headers)) return std::move(*plain);
    return ReadHeaderRecipientsByMailLibrary(headers);
}

}  // namespace pst
