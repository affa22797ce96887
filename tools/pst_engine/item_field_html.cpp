#include "tools/pst_engine/item_field_html.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <mutex>
#include <utility>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

#include "engine/ltp/property_bag.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_part_walk.h"
#include "export/opening/page_content_policy.h"
#include "platform/ascii_text.h"
#include "platform/failure_reason.h"
#include "platform/html_escape.h"
#include "platform/quoted_printable.h"
#include "platform/utf16.h"
#include "tools/pst_engine/fast_mime_reader.h"

namespace pst::engine_process {
namespace {

// The labels under which the item texts write a date; the saving style
// writes it as its FILETIME number, shown here as the window shows dates.
constexpr std::string_view kDateLabels[] = {"START DATE",   "DUE DATE", "COMPLETED DATE", "LAST UPDATED",
                                            "START TIME",   "END TIME", "BIRTHDAY",       "WEDDING_ANNIVERSARY"};

// How far into a page a charset declaration is looked for.
constexpr std::size_t kCharsetProbeBytes = 4096;

// Escaped HTML text in ASCII: characters above U+007F as "&#N;".
std::string AsciiHtml(std::string_view text) {
    const std::u16string units = Utf8ToUtf16(EscapeHtml(text));
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t code = units[i];
        if (code < 0x80) {
            out += static_cast<char>(code);
            continue;
        }
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        out += "&#" + std::to_string(static_cast<std::uint32_t>(code)) + ";";
    }
    return out;
}

// Where a tag that opens with `open` ("<body") ends, just past its '>'; npos when absent.
std::size_t EndOfTag(std::string_view html, std::string_view open) {
    for (std::size_t at = 0; at + open.size() <= html.size(); ++at) {
        std::size_t i = 0;
        while (i < open.size() && AsciiLower(html[at + i]) == open[i]) ++i;
        if (i < open.size()) continue;
        // "<body" must not be the start of a longer name ("<bodyx").
        const std::size_t next = at + open.size();
        if (next < html.size() && html[next] != '>' && html[next] != ' ' && html[next] != '\t' &&
            html[next] != '\r' && html[next] != '\n' && html[next] != '/') {
            continue;
        }
        const std::size_t close = html.find('>', next);
        return close == std::string_view::npos ? std::string_view::npos : close + 1;
    }
    return std::string_view::npos;
}

std::string Decoded(const vmime::body& body) {
    std::string bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    body.getContents()->extract(out);
    return bytes;
}

std::string Lower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

bool IsAttachment(const vmime::bodyPart& part) {
    const auto field = part.getHeader()->findField(vmime::fields::CONTENT_DISPOSITION);
    return field && field->getValue() && Lower(field->getValue()->generate()).rfind("attachment", 0) == 0;
}

// Replaces a body's contents with page, of type text/html, keeping the
// charset the body declared (the page keeps its bytes, or is ASCII).
void SetHtml(vmime::bodyPart& part, const std::string& page) {
    // Encoded as every body the program writes (no line break split).
    const vmime::encoding quoted(vmime::encodingTypes::QUOTED_PRINTABLE);
    const auto handler = vmime::make_shared<vmime::stringContentHandler>(QuotedPrintable(page), quoted);
    const vmime::mediaType html(vmime::mediaTypes::TEXT, vmime::mediaTypes::TEXT_HTML);
    const auto type = part.getHeader()->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
    const vmime::charset charset =
        type && type->hasCharset() ? type->getCharset() : vmime::charset(vmime::charsets::UTF_8);
    part.getBody()->setContents(handler, html, charset, quoted);
}

std::string PageAround(std::string_view table, std::string_view body_html) {
    std::string page = "<html><head></head><body>\r\n";
    page += table;
    page += body_html;
    page += "</body></html>\r\n";
    return page;
}

// Puts the table into the first HTML part, else the first text part, of the
// message; false when it has neither and is no multipart.
bool PutTableIntoMessage(vmime::message& message, const std::string& table) {
    vmime::bodyPart* first_html = nullptr;
    vmime::bodyPart* first_text = nullptr;
    WalkMimeLeafParts(static_cast<vmime::bodyPart&>(message),
                      [&](vmime::bodyPart& part, const std::string& major, const std::string& minor) {
                          if (major != "text" || IsAttachment(part)) return true;
                          if (minor == "html") first_html = &part;
                          if (minor == "plain" && first_text == nullptr) first_text = &part;
                          return first_html == nullptr;
                      });
    if (first_html != nullptr) {
        SetHtml(*first_html, InsertAtBodyStart(Decoded(*first_html->getBody()), table));
        return true;
    }
    if (first_text != nullptr) {
        // The text keeps its bytes: escaping touches only ASCII characters.
        const std::string text = Decoded(*first_text->getBody());
        SetHtml(*first_text, PageAround(table, text.empty() ? std::string() : "<pre>" + EscapeHtml(text) + "</pre>\r\n"));
        return true;
    }
    const auto root = message.getBody();
    if (Lower(root->getContentType().getType()) != "multipart") return false;
    auto part = vmime::make_shared<vmime::bodyPart>();
    SetHtml(*part, PageAround(table, {}));
    root->insertPartBefore(0, part);
    return true;
}

// The header and the body of a message text, split after the blank line
// that ends the header (the body is empty when there is none).
std::pair<std::string_view, std::string_view> SplitHeader(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\n') continue;
        if (at + 1 < text.size() && text[at + 1] == '\n') return {text.substr(0, at + 1), text.substr(at + 2)};
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') {
            return {text.substr(0, at + 1), text.substr(at + 3)};
        }
    }
    return {text, {}};
}

// The header's fields, each with its folded lines, in order.
std::vector<std::string_view> HeaderFields(std::string_view header) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find('\n', start);
        end = end == std::string_view::npos ? header.size() : end + 1;
        const bool folded = header[start] == ' ' || header[start] == '\t';
        if (folded && !fields.empty()) {
            fields.back() = header.substr(fields.back().data() - header.data(), end - (fields.back().data() - header.data()));
        } else {
            fields.push_back(header.substr(start, end - start));
        }
        start = end;
    }
    return fields;
}

bool IsContentField(std::string_view field) {
    const std::string name = Lower(std::string(field.substr(0, field.find(':'))));
    return name == "content-type" || name == "content-transfer-encoding" || name == "mime-version";
}

// The original header with its content fields taken from the rewritten
// message's header, and the rewritten body. The other fields stay as they
// were written (the mail library would write some of them differently).
std::string KeepOriginalHeader(std::string_view original, std::string_view rewritten) {
    if (original.starts_with('\n') || original.starts_with("\r\n")) return std::string(rewritten);  // no header
    const auto [old_header, old_body] = SplitHeader(original);
    const auto [new_header, new_body] = SplitHeader(rewritten);
    std::string out;
    for (const std::string_view field : HeaderFields(old_header)) {
        if (!IsContentField(field)) out += field;
    }
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    for (const std::string_view field : HeaderFields(new_header)) {
        if (IsContentField(field)) out += field;
    }
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += "\r\n";
    out += new_body;
    return out;
}

}  // namespace

std::vector<ItemFieldLine> ItemFieldLines(const std::optional<ItemJobFacts>& job) {
    if (!job) return {};
    std::vector<ItemFieldLine> lines = ReadSavedFieldLines(job->item_text);
    for (ItemFieldLine& line : lines) {
        if (std::find(std::begin(kDateLabels), std::end(kDateLabels), line.label) == std::end(kDateLabels)) continue;
        std::uint64_t filetime = 0;
        const char* end = line.value.data() + line.value.size();
        const auto [stop, error] = std::from_chars(line.value.data(), end, filetime);
        if (error != std::errc{} || stop != end) continue;
        if (std::string date = FileTimeDateText(filetime); !date.empty()) line.value = std::move(date);
    }
    return lines;
}

std::string ItemFieldTable(const std::vector<ItemFieldLine>& fields) {
    if (fields.empty()) return {};
    std::string table =
        "<table style=\"font-family:sans-serif;font-size:10pt;border-collapse:collapse;margin:0 0 8pt 0\">\r\n";
    for (const ItemFieldLine& field : fields) {
        table += "<tr>";
        if (field.label.empty()) {
            table += "<td colspan=\"2\" style=\"vertical-align:top;padding:1pt 0;white-space:pre-wrap\">";
        } else {
            table += "<th style=\"text-align:left;vertical-align:top;padding:1pt 8pt 1pt 0\">" + AsciiHtml(field.label) +
                     ":</th><td style=\"vertical-align:top;padding:1pt 0;white-space:pre-wrap\">";
        }
        table += AsciiHtml(field.value) + "</td></tr>\r\n";
    }
    table += "</table>\r\n";
    return table;
}

std::string InsertAtBodyStart(std::string_view html, std::string_view table) {
    std::size_t at = EndOfTag(html, "<body");
    if (at == std::string_view::npos) at = EndOfTag(html, "</head");
    if (at == std::string_view::npos) at = 0;
    std::string out(html.substr(0, at));
    out += table;
    out += html.substr(at);
    return out;
}

std::string DeclareHtmlCharset(std::string_view html, std::string_view charset) {
    if (Lower(std::string(html.substr(0, std::min<std::size_t>(html.size(), kCharsetProbeBytes)))).find("charset") !=
        std::string::npos) {
        return std::string(html);
    }
    std::string name;
    for (const char c : charset) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == ':' || c == '.') {
            name += c;
        }
    }
    if (name.empty()) return std::string(html);
    std::size_t at = EndOfTag(html, "<head");
    if (at == std::string_view::npos) at = EndOfTag(html, "<html");
    if (at == std::string_view::npos) at = 0;
    std::string out(html.substr(0, at));
    out += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + name + "\">";
    out += html.substr(at);
    return out;
}

std::string AddItemFieldsToMessage(std::string_view mime_text, const std::vector<ItemFieldLine>& fields) {
    if (fields.empty()) return std::string(mime_text);
    UseMailLibraryDefaults();
    // New multiparts draw boundaries from the library's unguarded generator.
    const std::lock_guard composing(MailLibraryCompositionLock());
    try {
        vmime::parsingContext context;
        vmime::message message;
        message.parse(context, vmime::string(mime_text));
        if (!PutTableIntoMessage(message, ItemFieldTable(fields))) return std::string(mime_text);
        return KeepOriginalHeader(mime_text, message.generate());
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return std::string(mime_text);
    }
}

std::string AddContentPolicyToMessage(std::string_view mime_text) {
    // A message without an HTML part keeps its text: it is not parsed whole
    // (and written again) for nothing.
    if (const auto facts = ReadMimeFactsFast(mime_text)) {
        const bool has_html = std::any_of(facts->parts.begin(), facts->parts.end(), [](const MimeLeafPart& part) {
            return AsciiEqualNoCase(part.type, "text") && AsciiEqualNoCase(part.subtype, "html");
        });
        if (!has_html) return std::string(mime_text);
    }
    UseMailLibraryDefaults();
    const std::lock_guard composing(MailLibraryCompositionLock());
    try {
        vmime::parsingContext context;
        vmime::message message;
        message.parse(context, vmime::string(mime_text));
        bool changed = false;
        WalkMimeLeafParts(static_cast<vmime::bodyPart&>(message),
                          [&](vmime::bodyPart& part, const std::string& major, const std::string& minor) {
                              if (major != "text" || minor != "html" || IsAttachment(part)) return true;
                              // The element is ASCII: a page in a charset
                              // that is not ASCII-compatible would be broken by it.
                              const auto type =
                                  part.getHeader()->findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
                              const std::string charset =
                                  type && type->hasCharset() ? Lower(type->getCharset().getName()) : std::string();
                              if (charset.starts_with("utf-16") || charset.starts_with("utf-32") ||
                                  charset.starts_with("ucs-")) {
                                  return true;
                              }
                              SetHtml(part, WithPageContentPolicy(Decoded(*part.getBody())));
                              changed = true;
                              return true;
                          });
        if (!changed) return std::string(mime_text);
        return KeepOriginalHeader(mime_text, message.generate());
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return std::string(mime_text);
    }
}

}  // namespace pst::engine_process
