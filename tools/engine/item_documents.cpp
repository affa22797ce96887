/*
 * Builds the save-as text, HTML and RTF documents from an item's message properties. Find locates
 * an unnamed property by id and Text turns a string property into UTF-8. HeaderLines uses both,
 * with fallbacks, to produce the header pairs that all three formats print ahead of the text body.
 * FormatItemHtml and FormatItemRtf return the item's own stored body instead whenever one is
 * usable, so the header lines appear only in the documents built here.
 */
#include "tools/engine/item_documents.h"

#include <optional>
#include <string_view>
#include <vector>

#include "engine/compressed_rtf.h"
#include "engine/little_endian.h"
#include "engine/property_tags.h"
#include "platform/code_page.h"
#include "platform/filetime.h"
#include "platform/html_escape.h"
#include "platform/utf16.h"
#include "tools/engine/item_field_html.h"

namespace pst::engine_process {
namespace {

// Named properties never match, even with an equal id; the first match wins, and nullptr means
// absent.
const writer::OutProperty* Find(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    for (const writer::OutProperty& property : properties) {
        if (!property.name && property.id == id) return &property;
    }
    return nullptr;
}

std::string Text(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    const writer::OutProperty* property = Find(properties, id);
    if (property == nullptr) return {};
    // 0x001F is decoded as UTF-16LE and 0x001E through the code page; any other type reads as
    // empty, exactly like a missing property.
    if (property->type == 0x001F) return Utf16LeToUtf8(property->value.bytes);
    if (property->type == 0x001E) return CodePageToUtf8(property->value.bytes);
    return {};
}

std::optional<std::uint64_t> Time(const std::vector<writer::OutProperty>& properties, std::uint16_t id) {
    const writer::OutProperty* property = Find(properties, id);
    // Only a type 0x0040 value of exactly eight bytes counts; it is read little-endian and handed
    // to FormatDate as a FILETIME.
    if (property == nullptr || property->type != 0x0040 || property->value.bytes.size() != 8) return std::nullopt;
    return ReadLe64(property->value.bytes.data());
}

// "Tue, 01 Feb 2022 09:20:30 +0000" in UTC.
std::string FormatDate(std::uint64_t filetime) {
    const auto utc = FileTimeToUtc(filetime);
    if (!utc) return {};
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Guards the kDays and kMonths indexes: an out-of-range broken-down time yields an empty date,
    // which HeaderLines then drops.
    if (utc->tm_wday < 0 || utc->tm_wday > 6 || utc->tm_mon < 0 || utc->tm_mon > 11) return {};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d +0000", kDays[utc->tm_wday], utc->tm_mday,
                  kMonths[utc->tm_mon], utc->tm_year + 1900, utc->tm_hour, utc->tm_min, utc->tm_sec);
    return text;
}

std::string RecipientList(const writer::OutMessage& message, std::int32_t kind) {
    std::string list;
    for (const auto& recipient : message.recipients) {
        const writer::OutProperty* type = Find(recipient, kPropRecipientType);
        // The type value must be four bytes and equal kind exactly (HeaderLines asks for 1 for To
        // and 2 for Cc); any other recipient is skipped.
        if (type == nullptr || type->value.bytes.size() != 4 ||
            static_cast<std::int32_t>(ReadLe32(type->value.bytes.data())) != kind) {
            continue;
        }
        std::string entry = Text(recipient, kPropDisplayName);
        const std::string address = Text(recipient, kPropEmailAddress);
        // Name "Ann" and address "a@x" give "Ann <a@x>"; with no name just "a@x"; an address equal
        // to the name gives "Ann". Entries are joined with "; ".
        if (entry.empty()) entry = address;
        else if (!address.empty() && address != entry) entry += " <" + address + ">";
        if (entry.empty()) continue;
        if (!list.empty()) list += "; ";
        list += entry;
    }
    return list;
}

// The header lines as label and value pairs; empty values are left out.
std::vector<std::pair<std::string, std::string>> HeaderLines(const writer::OutMessage& message) {
    std::string from = Text(message.properties, kPropSentRepresentingName);
    if (from.empty()) from = Text(message.properties, kPropSenderName);
    auto time = Time(message.properties, kPropClientSubmitTime);
    // Falls back to the delivery time when there is no submit time, as the sender name stands in
    // for a missing sent-representing name.
    if (!time) time = Time(message.properties, kPropMessageDeliveryTime);
    std::vector<std::pair<std::string, std::string>> lines = {
        {"From", from},
        {"Sent", time ? FormatDate(*time) : std::string()},
        {"To", RecipientList(message, 1)},
        {"Cc", RecipientList(message, 2)},
        {"Subject", Text(message.properties, kPropSubject)},
    };
    // Empty values are removed only after the list is built, so the survivors keep the order From,
    // Sent, To, Cc, Subject.
    std::erase_if(lines, [](const auto& line) { return line.second.empty(); });
    return lines;
}

std::string WithCrLf(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Adds CR only before an LF not already preceded by one: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc". A lone CR is left as it is.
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

}  // namespace

std::string FormatItemText(const writer::OutMessage& message) {
    // The UTF-8 byte-order mark, then one "Label:<tab>value" line per header.
    std::string out = "\xEF\xBB\xBF";
    for (const auto& [label, value] : HeaderLines(message)) out += label + ":\t" + value + "\r\n";
    out += "\r\n";
    out += WithCrLf(Text(message.properties, kPropBody));
    return out;
}

std::string FormatItemHtml(const writer::OutMessage& message, const std::vector<ItemFieldLine>& fields) {
    const std::string field_table = ItemFieldTable(fields);
    if (const writer::OutProperty* html = Find(message.properties, kPropHtml); html && !html->value.bytes.empty()) {
        const std::string_view body(reinterpret_cast<const char*>(html->value.bytes.data()), html->value.bytes.size());
        // The stored HTML bytes are returned unchanged unless there is a field table to insert.
        return field_table.empty() ? std::string(body) : InsertAtBodyStart(body, field_table);
    }
    std::string out = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>" +
                      EscapeHtml(Text(message.properties, kPropSubject)) + "</title></head><body>\r\n<table>\r\n";
    for (const auto& [label, value] : HeaderLines(message)) {
        out += "<tr><th align=\"left\">" + label + ":</th><td>" + EscapeHtml(value) + "</td></tr>\r\n";
    }
    out += "</table>\r\n" + field_table + "<pre>" + EscapeHtml(WithCrLf(Text(message.properties, kPropBody))) + "</pre>\r\n</body></html>\r\n";
    return out;
}

std::string FormatItemRtf(const writer::OutMessage& message) {
    if (const writer::OutProperty* rtf = Find(message.properties, kPropRtfCompressed)) {
        const DecodedRtf decoded = DecodeCompressedRtf(rtf->value.bytes);
        if (decoded.recognised && decoded.Intact() && !decoded.text.empty()) {
            return std::string(decoded.text.begin(), decoded.text.end());
        }
    }
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Calibri;}}\\uc1\\f0\\fs22\r\n";
    for (const auto& [label, value] : HeaderLines(message)) {
        out += "{\\b " + label + ":}\\tab " + EscapeRtf(value) + "\\par\r\n";
    }
    // The final brace closes the group opened by {\rtf1 above.
    out += "\\par\r\n" + EscapeRtf(Text(message.properties, kPropBody)) + "}\r\n";
    return out;
}

}  // namespace pst::engine_process
