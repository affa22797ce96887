// Recipients of a composed message: the list an item's display lines give,
// completed into a message file's header, and the names of its attachments.
#include "export/opening/mime_message_builder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/parsedMessageAttachment.hpp>
#include <vmime/vmime.hpp>

#include "export/opening/item_field_text.h"
#include "export/opening/item_lines.h"
#include "export/opening/mail_library_text.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_header_text.h"
#include "export/opening/rtf_reader.h"
#include "platform/ascii_text.h"
#include "platform/code_page.h"
#include "platform/failure_reason.h"
#include "platform/filetime.h"
#include "platform/html_escape.h"
#include "platform/quoted_printable.h"
#include "platform/replace_file.h"

namespace pst {

std::vector<MailAddress> FormatRecipientList(std::string_view text) {
    std::vector<MailAddress> list;
    auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
    };
    while (!text.empty()) {
        const std::size_t end = text.find(';');
        const std::string_view raw = text.substr(0, end);
        // A leading semicolon, or an entry of blanks alone, stops the parse and drops everything
        // after it: "a@b;;c@d" yields only a@b.
        if (end == 0) break;  // an empty entry ends the list
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::string_view entry = trim(raw);
        if (entry.empty()) break;
        MailAddress mailbox;
        // The last '<' and '>' are taken, so a name that itself holds '<' keeps it.
        const std::size_t open = entry.rfind('<');
        const std::size_t close = entry.rfind('>');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            mailbox.address = std::string(trim(entry.substr(open + 1, close - open - 1)));
            std::string_view name = trim(entry.substr(0, open));
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
            mailbox.name = std::string(name);
        } else {
            // Without brackets, commas are dropped and the address is the first blank-separated
            // word, while the whole entry stays the name: "Bob Smith" gives address "Bob", name
            // "Bob Smith".
            std::string address;
            for (char c : entry) {
                if (c != ',') address += c;
            }
            std::string_view trimmed = trim(address);
            const std::size_t blank = trimmed.find(' ');
            if (blank != std::string_view::npos && blank != 0) trimmed = trimmed.substr(0, blank);
            mailbox.address = std::string(trimmed);
            mailbox.name = std::string(entry);
        }
        // Otherwise a bare "bob" would carry itself as its name too.
        if (mailbox.name == mailbox.address) mailbox.name.clear();
        list.push_back(std::move(mailbox));
    }
    return list;
}

// Gives false when the file cannot be read. When nothing needs changing, the file is not touched
// and true is returned; otherwise the result is whether replacing the file succeeded.
bool CompleteMessageRecipients(const std::filesystem::path& message_file, std::string_view to,
                               std::string_view cc, std::string_view bcc) {
    const auto bytes = ReadWholeFile(message_file);
    if (!bytes) return false;
    const std::optional<std::string> completed = CompleteRecipientsInText(*bytes, to, cc, bcc);
    return !completed || ReplaceWorkFile(message_file, *completed);
}

bool CompleteRecipientsInPlace(std::string& message, std::string_view to, std::string_view cc,
                               std::string_view bcc) {
    // Only the header changes: it is completed on its own and put back in
    // front of the body, which stays where it is.
    std::size_t body_start = 0;
    // body_start falls after the blank line. The piece handed on is the whole header with that
    // line, so added fields go in just before it.
    SplitHeaderFields(message, &body_start);
    auto header = CompleteRecipientsInText(std::string_view(message).substr(0, body_start), to, cc, bcc);
    // With nothing to change, the message is left as it was and false is returned.
    if (!header) return false;
    message.replace(0, body_start, *header);
    return true;
}

std::optional<std::string> CompleteRecipientsInText(std::string_view bytes, std::string_view to,
                                                    std::string_view cc, std::string_view bcc) {
    std::size_t body_start = 0;
    // The fields come in file order. The copy below relies on this when it passes over removed
    // ranges.
    const std::vector<RawField> fields = SplitHeaderFields(bytes, &body_start);
    // The blank line that ends the header.
    std::size_t header_end = fields.empty() ? 0 : fields.back().end;
    std::vector<bool> removed(fields.size(), false);
    std::string added;
    // Added fields come out in this order (To, Bcc, Cc), after all of the header's own fields.
    const std::pair<const char*, std::string_view> kinds[] = {{"To", to}, {"Bcc", bcc}, {"Cc", cc}};
    for (const auto& [kind, text] : kinds) {
        const std::vector<MailAddress> list = FormatRecipientList(text);
        if (list.empty()) continue;
        // An '@' at position 0 does not count. AddressText writes such an address as an empty
        // group, not as an internet address.
        const bool list_has_address = std::any_of(list.begin(), list.end(), [](const MailAddress& m) {
            return m.address.find('@', 1) != std::string::npos;
        });
        bool has_address = false;
        for (const RawField& field : fields) {
            if (!AsciiEqualNoCase(field.name, kind)) continue;
            // A field of the message's own is replaced only by a list that
            // names an internet address.
            if (!list_has_address) has_address = true;
            MailMessage one;
            // A field that fails to parse does not count as holding an address, so it can be
            // replaced.
            if (!one.LoadFromText(std::string(kind) + ": " + field.value + "\r\n\r\n")) continue;
            const std::string lower = AsciiLowered(kind);
            const auto mailboxes = lower == "to" ? one.GetTo() : lower == "cc" ? one.GetCc() : one.GetBcc();
            for (const MailAddress& mailbox : mailboxes) {
                if (mailbox.address.find('@', 1) != std::string::npos) has_address = true;
            }
        }
        if (has_address) continue;
        // Every field of that kind goes, so no duplicate is left beside the new one.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (AsciiEqualNoCase(fields[i].name, kind)) removed[i] = true;
        }
        std::string value;
        for (const MailAddress& address : list) {
            const std::string entry = AddressText(address);
            if (entry.empty()) continue;
            if (!value.empty()) value += ", ";
            value += entry;
        }
        if (value.empty()) continue;
        added += kind;
        added += ": ";
        // The column starts past "Kind: ", for example 4 for "Cc: ", so the first line keeps the
        // same fold limit as the rest.
        Fold(added, value, std::string(kind).size() + 2);
        added += "\r\n";
    }
    // With nothing added and nothing removed, nullopt tells callers to leave the text as it is.
    if (added.empty() && std::find(removed.begin(), removed.end(), true) == removed.end()) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() + added.size());
    std::size_t at = 0;
    // Copies the text between removed ranges. This works because the ranges rise with the index
    // and do not overlap.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!removed[i]) continue;
        out.append(bytes.substr(at, fields[i].begin - at));
        at = fields[i].end;
    }
    // With no fields, header_end is 0, so the new fields lead the whole text.
    out.append(bytes.substr(at, header_end - at));
    out += added;
    out.append(bytes.substr(header_end));
    (void)body_start;
    return out;
}

// Returns the names of the file's attachments as UTF-8, followed by the subjects of attached
// messages. Empty names and subjects are left out, and an unreadable file gives an empty list.
std::vector<std::string> ListAttachmentNames(const std::filesystem::path& message_file) {
    UseMailLibraryDefaults();
    std::vector<std::string> names;
    std::vector<std::string> subjects;
    try {
        const auto bytes = ReadWholeFile(message_file);
        if (!bytes) return names;
        auto message = vmime::make_shared<vmime::message>();
        message->parse(MailLibraryParseContext(), *bytes);
        for (const auto& attachment : vmime::attachmentHelper::findAttachmentsInMessage(message)) {
            try {
                // An attached message is listed by its subject, read back from its regenerated
                // text, not by its name.
                if (const auto attached = vmime::dynamicCast<const vmime::messageAttachment>(attachment)) {
                    MailMessage parsed;
                    if (parsed.LoadFromText(GenerateMailText(*attached->getMessage()))) {
                        if (std::string subject = parsed.GetSubject(); !subject.empty()) subjects.push_back(subject);
                    }
                    continue;
                }
                const vmime::word name = attachment->getName();
                std::string text = name.getConvertedText(MailLibraryUtf8());
                if (!text.empty()) names.push_back(std::move(text));
            } catch (const std::exception& failure) {
                RethrowOutOfMemory(failure);
                // That entry is passed over.
            }
        }
    } catch (const std::exception& failure) {
        // Past this point, a failure leaves whatever names and subjects were gathered so far, and
        // those are still returned.
        RethrowOutOfMemory(failure);
    }
    names.insert(names.end(), subjects.begin(), subjects.end());
    return names;
}

}  // namespace pst
