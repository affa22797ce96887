/*
 * Builds the self-contained UTF-8 HTML page the print helper prints for one MIME message. The
 * message is read twice: as a MailMessage for the header rows, and through vmime so that
 * CollectParts can walk its leaf parts, taking the first HTML and plain-text bodies, turning parts
 * with a Content-ID into data: links and gathering the names of the other parts as attachments.
 * BuildPrintPage then joins the content policy, the charset, the header table and the body; a
 * message with neither body gets only the header.
 */
#include "export/pdf/print_page.h"

#include <map>
#include <utility>
#include <vector>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

#include "export/opening/content_id_links.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_part_walk.h"
#include "export/opening/page_content_policy.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/code_page.h"
#include "platform/failure_reason.h"
#include "platform/html_escape.h"

namespace pst {

namespace {

// Bound for hostile messages (the part walk has its own): bytes of parts
// inlined as data: links.
constexpr std::size_t kMaxInlinedBytes = std::size_t{64} << 20;

// Decodes %XX escapes in a cid: link so that "part%401" matches the Content-ID "<part@1>"; a '%'
// without two hex digits after it is kept as it stands.
std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && AsciiHexValue(text[i + 1]) >= 0 && AsciiHexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(AsciiHexValue(text[i + 1]) * 16 + AsciiHexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Content-ID values are compared without their angle brackets and case.
std::string ContentIdKey(std::string_view id) {
    // For example " <Part@1> " gives "part@1"; an id of only brackets and blanks gives an empty
    // key, which CollectParts treats as no Content-ID.
    const std::size_t first = id.find_first_not_of(" \t<");
    const std::size_t last = id.find_last_not_of(" \t>");
    if (first == std::string_view::npos || last < first) return {};
    return AsciiLowered(id.substr(first, last - first + 1));
}

std::string Decoded(const vmime::body& body) {
    std::string bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    // extract undoes the part's transfer encoding, so the result is the raw bytes, still in the
    // part's charset.
    body.getContents()->extract(out);
    return bytes;
}

std::string ToUtf8(const std::string& bytes, const vmime::charset& charset) {
    std::string name = charset.getName();
    // A missing charset, or plain ASCII, is read as UTF-8, of which ASCII is a subset.
    if (name.empty() || AsciiLowered(name) == "us-ascii") name = "UTF-8";
    return CodePageToUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, name.c_str());
}

std::string FieldText(const vmime::header& header, const char* name) {
    const auto field = header.findField(name);
    return field && field->getValue() ? field->getValue()->generate() : std::string();
}

struct Parts {
    std::optional<std::string> html;  // UTF-8
    std::optional<std::string> text;  // UTF-8
    std::map<std::string, std::string> inline_links;  // Content-ID key -> data: link
    std::vector<std::string> attachment_names;
    std::size_t inlined_bytes = 0;
};

std::string AttachmentName(const vmime::bodyPart& part) {
    const auto header = part.getHeader();
    // The Content-Disposition filename is preferred over the Content-Type name parameter; a header
    // vmime cannot decode leaves the name empty, and the part is then not listed.
    try {
        if (const auto disposition =
                header->findField<vmime::contentDispositionField>(vmime::fields::CONTENT_DISPOSITION);
            disposition && disposition->hasFilename()) {
            return disposition->getFilename().getConvertedText(vmime::charset(vmime::charsets::UTF_8));
        }
        if (const auto type = header->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
            type && type->hasParameter("name")) {
            return type->getParameter("name")->getValue().getConvertedText(vmime::charset(vmime::charsets::UTF_8));
        }
    } catch (const vmime::exception&) {
    }
    return {};
}

void CollectParts(const vmime::bodyPart& root, Parts& parts) {
    WalkMimeLeafParts(root, [&](const vmime::bodyPart& part, const std::string& major, const std::string& minor) {
        const auto body = part.getBody();
        const std::string disposition = AsciiLowered(FieldText(*part.getHeader(), vmime::fields::CONTENT_DISPOSITION));
        // Only a disposition that starts with "attachment" keeps a text part from becoming the
        // body; an inline text part still can.
        const bool attached = disposition.rfind("attachment", 0) == 0;
        const std::string content_id = ContentIdKey(FieldText(*part.getHeader(), vmime::fields::CONTENT_ID));
        // A part with a Content-ID is inlined unless it would pass the bound
        // (judged by its encoded length before it is decoded).
        if (!content_id.empty() && major != "message" && !parts.inline_links.count(content_id) &&
            body->getContents()->getLength() <= 2 * (kMaxInlinedBytes - parts.inlined_bytes)) {
            // Passing the cheap check above only lets the part be decoded; it is kept when its
            // decoded bytes fit the room left. Example: with 60 MiB already inlined, a part of up
            // to 8 MiB encoded is decoded and kept only if it decodes to at most 4 MiB. A repeated
            // Content-ID keeps its first part, and message parts are never inlined.
            const std::string bytes = Decoded(*body);
            if (parts.inlined_bytes + bytes.size() <= kMaxInlinedBytes) {
                parts.inlined_bytes += bytes.size();
                parts.inline_links[content_id] = "data:" + major + "/" + minor + ";base64," + Base64(bytes);
            }
        }
        // Only the first non-attachment part of each text kind is taken; a later one falls to the
        // last branch and may be listed as an attachment.
        if (major == "text" && minor == "html" && !attached && !parts.html) {
            parts.html = ToUtf8(Decoded(*body), body->getCharset());
        } else if (major == "text" && minor == "plain" && !attached && !parts.text) {
            parts.text = ToUtf8(Decoded(*body), body->getCharset());
        } else if (&part != &root && content_id.empty()) {
            const std::string name = AttachmentName(part);
            if (!name.empty()) parts.attachment_names.push_back(name);
        }
        return true;
    });
}

// Replaces each "cid:" link whose part is known by its data: link.
std::string ResolveContentIds(const std::string& html, const std::map<std::string, std::string>& links) {
    if (links.empty()) return html;
    return ResolveContentIdLinks(html, [&links](std::string_view id) -> std::optional<std::string> {
        // The id from the link is percent-decoded before it is keyed, so an escaped character in
        // the link still matches the raw one in the Content-ID header.
        const auto found = links.find(ContentIdKey(PercentDecoded(id)));
        if (found == links.end()) return std::nullopt;
        return found->second;
    });
}

std::string JoinMailboxes(const std::vector<MailAddress>& list) {
    std::string out;
    for (const MailAddress& mailbox : list) {
        const std::string one = FormatMailbox(mailbox);
        // Mailboxes that format to nothing are skipped, so no stray "; " appears.
        if (one.empty()) continue;
        if (!out.empty()) out += "; ";
        out += one;
    }
    return out;
}

std::string HeaderBlock(const MailMessage& message, const std::vector<std::string>& attachment_names) {
    std::string attachments;
    for (const std::string& name : attachment_names) attachments += (attachments.empty() ? "" : "; ") + name;
    const std::pair<const char*, std::string> lines[] = {
        {"From", message.GetFrom()},
        {"Sent", message.GetHeader("Date")},
        {"To", JoinMailboxes(message.GetTo())},
        {"Cc", JoinMailboxes(message.GetCc())},
        {"Subject", message.GetSubject()},
        {"Attachments", attachments},
    };
    std::string block =
        "<table style=\"font-family:sans-serif;font-size:10pt;color:#000;background:#fff;border-collapse:collapse;"
        "margin:0 0 8pt 0\">\n";
    for (const auto& [label, value] : lines) {
        // The From and Subject rows are always shown, even when empty; the other rows only when
        // they have a value. Values are HTML-escaped, labels are fixed text.
        if (value.empty() && std::string_view(label) != "From" && std::string_view(label) != "Subject") continue;
        block += "<tr><th style=\"text-align:left;vertical-align:baseline;padding:1pt 8pt 1pt 0\">" + std::string(label) +
                 ":</th><td style=\"vertical-align:baseline;padding:1pt 0\">" + EscapeHtml(value) + "</td></tr>\n";
    }
    block += "</table>\n<hr style=\"border:0;border-top:1px solid #000;margin:0 0 8pt 0\">\n";
    return block;
}

}  // namespace

std::optional<std::string> BuildPrintPage(std::string_view mime_text, std::string& error) {
    UseMailLibraryDefaults();
    error.clear();
    MailMessage message;
    if (!message.LoadFromText(mime_text)) {
        error = "The file is no MIME message";
        return std::nullopt;
    }
    Parts parts;
    try {
        vmime::parsingContext context;
        vmime::message parsed;
        // vmime reports malformed input by exception; any standard exception from the parse or the
        // walk becomes the error text, and no page is made.
        parsed.parse(context, vmime::string(mime_text));
        CollectParts(parsed, parts);
    } catch (const std::exception& failure) {
        error = "The message cannot be read: " + FailureReason(failure);
        return std::nullopt;
    }
    // The policy meta goes at the very top, ahead of any of the message's own markup.
    std::string page = PageContentPolicyMeta() + "\n";
    page += "<meta charset=\"utf-8\">\n";
    page += HeaderBlock(message, parts.attachment_names);
    if (parts.html) {
        // A refresh of the item's page would print another page.
        page += WithoutPagePragmas(ResolveContentIds(*parts.html, parts.inline_links));
    } else if (parts.text) {
        // Plain text is escaped and wrapped so that long lines break on the page instead of
        // running off it.
        page += "<pre style=\"white-space:pre-wrap;font-family:monospace;font-size:10pt\">" +
                EscapeHtml(*parts.text) + "</pre>\n";
    }
    return page;
}

}  // namespace pst
