#include "tools/pst_engine/item_documents.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/ltp/compressed_rtf.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_tags.h"
#include "export/opening/mime_message_builder.h"
#include "export/opening/rtf_reader.h"
#include "platform/code_page.h"
#include "platform/filetime.h"
#include "platform/html_escape.h"
#include "platform/utf16.h"
#include "tools/pst_engine/html_inline_pictures.h"
#include "platform/windows_code_page.h"
#include "tools/pst_engine/html_plain_text.h"
#include "tools/pst_engine/item_field_html.h"
#include "tools/pst_engine/rtf_document_start.h"

namespace pst::engine_process {
namespace {

// The first bytes of an HTML body searched for its meta charset.
constexpr std::size_t kHtmlCharsetProbeBytes = 4096;

const writer::OutProperty* Find(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    for (const writer::OutProperty& property : properties) {
        if (!property.name && property.id == id) return &property;
    }
    return nullptr;
}

std::optional<std::uint32_t> IntegerProperty(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    const writer::OutProperty* property = Find(properties, id);
    if (property == nullptr || property->type != 0x0003 || property->value.bytes.size() != 4) return std::nullopt;
    return ReadLe32(property->value.bytes.data());
}

// The charset of the item's 8-bit strings (its message code page), or of
// its 8-bit body (the internet code page first); the system's when the
// item names none iconv knows.
std::string DocumentStringCharset(const std::vector<writer::OutProperty>& properties) {
    return CharsetOfCodePageOrSystem(IntegerProperty(properties, kPropMessageCodePage).value_or(0));
}

std::string DocumentBodyCharset(const std::vector<writer::OutProperty>& properties) {
    std::string charset = CharsetOfWindowsCodePage(IntegerProperty(properties, kPropInternetCodePage).value_or(0));
    return charset.empty() ? DocumentStringCharset(properties) : charset;
}

// A string property as UTF-8, up to its first NUL: some stores keep the
// terminator in the value, and it is no character of the text. 8-bit text
// is read in the item's string charset, or in charset when one is given.
std::string Text(const std::vector<writer::OutProperty>& properties, std::uint16_t id,
                 const std::string& charset = {}) {
    const writer::OutProperty* property = Find(properties, id);
    if (property == nullptr) return {};
    if (property->type == 0x001F) return Utf16LeZToUtf8(property->value.bytes);
    if (property->type == 0x001E) {
        std::span<const std::uint8_t> bytes = property->value.bytes;
        if (const auto nul = std::find(bytes.begin(), bytes.end(), 0); nul != bytes.end()) {
            bytes = bytes.first(static_cast<std::size_t>(nul - bytes.begin()));
        }
        return CodePageToUtf8(bytes, (charset.empty() ? DocumentStringCharset(properties) : charset).c_str());
    }
    return {};
}

// The charset of the item's own HTML body, as its message declares it.
std::string OwnHtmlCharset(const writer::OutMessage& message, std::string_view html) {
    return HtmlBodyCharset(IntegerProperty(message.properties, kPropInternetCodePage).value_or(0),
                           html.substr(0, std::min(html.size(), kHtmlCharsetProbeBytes)),
                           IntegerProperty(message.properties, kPropMessageCodePage).value_or(0));
}

// The item's body as plain text: its text body, else the text of its RTF
// body, else that of its HTML body (many stores keep only one of the three).
std::string DocumentBodyText(const writer::OutMessage& message) {
    if (std::string body = Text(message.properties, kPropBody, DocumentBodyCharset(message.properties)); !body.empty()) {
        return body;
    }
    if (const writer::OutProperty* rtf = Find(message.properties, kPropRtfCompressed)) {
        const DecodedRtf decoded = DecodeCompressedRtf(rtf->value.bytes);
        if (decoded.recognised && !decoded.text.empty()) {
            const std::string_view bytes(reinterpret_cast<const char*>(decoded.text.data()), decoded.text.size());
            if (std::string text = ReadRtf(bytes).text; !text.empty()) return text;
        }
    }
    if (const writer::OutProperty* html = Find(message.properties, kPropHtml); html && !html->value.bytes.empty()) {
        const std::span<const std::uint8_t> bytes = html->value.bytes;
        const std::string charset =
            OwnHtmlCharset(message, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return HtmlPlainText(CodePageToUtf8(bytes, charset.c_str()));
    }
    return {};
}

std::optional<std::uint64_t> Time(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    const writer::OutProperty* property = Find(properties, id);
    if (property == nullptr || property->type != 0x0040 || property->value.bytes.size() != 8) return std::nullopt;
    return ReadLe64(property->value.bytes.data());
}

// "Tue, 01 Feb 2022 10:20:30 +0100": local time, as the fields' dates and
// the window show it, with its offset from UTC.
std::string FormatDate(std::uint64_t filetime) {
    const auto local = FileTimeToLocal(filetime);
    if (!local) return {};
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (local->tm_wday < 0 || local->tm_wday > 6 || local->tm_mon < 0 || local->tm_mon > 11) return {};
    const long offset_minutes = local->tm_gmtoff / 60;
    const long offset = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    char text[80];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[local->tm_wday],
                  local->tm_mday, kMonths[local->tm_mon], local->tm_year + 1900, local->tm_hour, local->tm_min,
                  local->tm_sec, offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string RecipientList(const writer::OutMessage& message, std::int32_t kind) {
    std::string list;
    const std::string charset = DocumentStringCharset(message.properties);
    for (const auto& recipient : message.recipients) {
        const writer::OutProperty* type = Find(recipient, kPropRecipientType);
        if (type == nullptr || type->value.bytes.size() != 4 ||
            static_cast<std::int32_t>(ReadLe32(type->value.bytes.data())) != kind) {
            continue;
        }
        std::string entry = Text(recipient, kPropDisplayName, charset);
        const std::string address = Text(recipient, kPropEmailAddress, charset);
        if (entry.empty()) entry = address;
        else if (!address.empty() && address != entry) entry += " <" + address + ">";
        if (entry.empty()) continue;
        if (!list.empty()) list += "; ";
        list += entry;
    }
    return list;
}

// The names of the attachments a reader sees: the file name, else the
// display name; an attached message's subject. Hidden attachments and the
// pictures the HTML body shows (by a "cid:" link to their content id) are
// left out.
std::string AttachmentNameList(const writer::OutMessage& message) {
    const writer::OutProperty* html_property = Find(message.properties, kPropHtml);
    const std::string_view html =
        html_property == nullptr ? std::string_view()
                                 : std::string_view(reinterpret_cast<const char*>(html_property->value.bytes.data()),
                                                    html_property->value.bytes.size());
    std::string names;
    const std::string charset = DocumentStringCharset(message.properties);
    for (const writer::OutAttachment& attachment : message.attachments) {
        const writer::OutProperty* hidden = Find(attachment.properties, kPropAttachmentHidden);
        if (hidden != nullptr && hidden->type == 0x000B && !hidden->value.bytes.empty() && hidden->value.bytes[0] != 0) {
            continue;
        }
        if (const std::string id = Text(attachment.properties, kPropAttachContentId, charset);
            !id.empty() && html.find("cid:" + id) != std::string_view::npos) {
            continue;
        }
        std::string name = Text(attachment.properties, kPropAttachLongFilename, charset);
        if (name.empty()) name = Text(attachment.properties, kPropAttachFilename, charset);
        if (name.empty()) name = Text(attachment.properties, kPropDisplayName, charset);
        if (name.empty() && attachment.embedded) name = Text(attachment.embedded->properties, kPropSubject);
        if (name.empty()) continue;
        if (!names.empty()) names += "; ";
        names += name;
    }
    return names;
}

// The header lines as label and value pairs; empty values are left out.
std::vector<std::pair<std::string, std::string>> HeaderLines(const writer::OutMessage& message) {
    std::string from = Text(message.properties, kPropSentRepresentingName);
    if (from.empty()) from = Text(message.properties, kPropSenderName);
    auto time = Time(message.properties, kPropClientSubmitTime);
    if (!time) time = Time(message.properties, kPropMessageDeliveryTime);
    std::vector<std::pair<std::string, std::string>> lines = {
        {"From", from},
        {"Sent", time ? FormatDate(*time) : std::string()},
        {"To", RecipientList(message, 1)},
        {"Cc", RecipientList(message, 2)},
        {"Subject", Text(message.properties, kPropSubject)},
        {"Attachments", AttachmentNameList(message)},
    };
    std::erase_if(lines, [](const auto& line) { return line.second.empty(); });
    return lines;
}

std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// RTF text: the ASCII characters as they are (with \, { and } escaped), line
// breaks as \par, everything else as \uN with N the signed UTF-16 unit and
// the one-character fallback \'3f ("?") in its escaped form (after a bare
// "?" some readers, unrtf among them, drop the rest of the word).
std::string EscapeRtf(std::string_view text) {
    std::string out;
    for (const char16_t unit : Utf8ToUtf16(text)) {
        if (unit == '\\' || unit == '{' || unit == '}') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit == '\n') {
            out += "\\par\r\n";
        } else if (unit == '\r') {
        } else if (unit == '\t') {
            out += "\\tab ";
        } else if (unit >= 0x20 && unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit >= 0x20) {
            out += "\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "\\'3f";
        }
    }
    return out;
}

// The header lines and the fields as RTF paragraphs: the label in bold, a
// tab, the value; a field without a label is its value alone. A blank
// paragraph ends them.
std::string RtfLabelParagraphs(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields) {
    std::string out;
    for (const auto& [label, value] : HeaderLines(message)) {
        out += "{\\b " + label + ":}\\tab " + EscapeRtf(value) + "\\par\r\n";
    }
    if (!fields.empty()) out += "\\par\r\n";
    for (const ItemFieldLine& field : fields) {
        if (!field.label.empty()) out += "{\\b " + EscapeRtf(field.label) + ":}\\tab ";
        out += EscapeRtf(field.value) + "\\par\r\n";
    }
    return out + "\\par\r\n";
}

// The item's own HTML body with its charset declared; nothing when it has none.
std::optional<std::string> DeclaredHtmlBody(const writer::OutMessage& message) {
    const writer::OutProperty* html = Find(message.properties, kPropHtml);
    if (html == nullptr || html->value.bytes.empty()) return std::nullopt;
    const std::string_view body(reinterpret_cast<const char*>(html->value.bytes.data()), html->value.bytes.size());
    return DeclareHtmlCharset(body, OwnHtmlCharset(message, body));
}

}  // namespace

std::string FormatItemText(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields) {
    std::string out = "\xEF\xBB\xBF";
    for (const auto& [label, value] : HeaderLines(message)) out += label + ":\t" + value + "\r\n";
    out += "\r\n";
    if (!fields.empty()) {
        for (const ItemFieldLine& field : fields) {
            if (!field.label.empty()) out += field.label + ": ";
            out += WithCrLf(field.value) + "\r\n";
        }
        out += "\r\n";
    }
    out += WithCrLf(DocumentBodyText(message));
    return out;
}

bool ItemHtmlLinksContentIds(const writer::OutMessage& message) {
    const auto body = DeclaredHtmlBody(message);
    return body && PageLinksContentIds(*body);
}

std::string FormatItemHtml(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields) {
    std::vector<ItemFieldLine> header;
    for (auto& [label, value] : HeaderLines(message)) header.push_back({std::move(label), std::move(value)});
    const std::string tables = ItemFieldTable(header) + ItemFieldTable(fields);
    if (auto body = DeclaredHtmlBody(message)) {
        return InsertAtBodyStart(InlineContentIdPictures(std::move(*body), message), tables);
    }
    return "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>" +
           EscapeHtml(Text(message.properties, kPropSubject)) + "</title></head><body>\r\n" + tables + "<pre>" +
           EscapeHtml(WithCrLf(DocumentBodyText(message))) + "</pre>\r\n</body></html>\r\n";
}

std::string FormatItemRtf(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields) {
    const std::string paragraphs = RtfLabelParagraphs(message, fields);
    if (const writer::OutProperty* rtf = Find(message.properties, kPropRtfCompressed)) {
        const DecodedRtf decoded = DecodeCompressedRtf(rtf->value.bytes);
        if (decoded.recognised && decoded.Intact() && !decoded.text.empty()) {
            const std::string_view own(reinterpret_cast<const char*>(decoded.text.data()), decoded.text.size());
            // A document whose start cannot be found is kept as it is: its body matters most.
            auto with_paragraphs = InsertAtRtfDocumentStart(own, paragraphs);
            return with_paragraphs ? std::move(*with_paragraphs) : std::string(own);
        }
    }
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Calibri;}}\\uc1\\f0\\fs22\r\n";
    out += paragraphs;
    out += EscapeRtf(DocumentBodyText(message)) + "}\r\n";
    return out;
}

}  // namespace pst::engine_process
