// The HTML form of an item's message: its own fields as a table above the
// body, the message kept otherwise (the MHTML and PDF saves).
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

namespace {

// The decoded text of a body part, as UTF-8.
std::string PartText(const vmime::bodyPart& part) {
    // extract gives the part's contents with their transfer encoding undone, still in the part's
    // charset.
    std::string bytes;
    vmime::utility::outputStreamStringAdapter out(bytes);
    part.getBody()->getContents()->extract(out);
    std::string charset;
    if (const auto type = vmime::dynamicCast<const vmime::contentTypeField>(
            part.getHeader()->findField(vmime::fields::CONTENT_TYPE))) {
        if (type->hasCharset()) charset = type->getCharset().getName();
    }
    // The charset names are compared lower-cased, so "UTF-8" matches too; no charset at all also
    // keeps the bytes as they are.
    if (charset.empty() || AsciiLowered(charset) == "utf-8" || AsciiLowered(charset) == "us-ascii") return bytes;
    return CodePageToUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, charset.c_str());
}

vmime::mediaType TypeOf(const vmime::bodyPart& part) {
    if (const auto field = part.getHeader()->findField(vmime::fields::CONTENT_TYPE)) {
        if (const auto type = vmime::dynamicCast<const vmime::mediaType>(field->getValue())) return *type;
    }
    // A part with no Content-Type, or one whose value is not a media type, counts as text/plain.
    return vmime::mediaType(vmime::mediaTypes::TEXT, vmime::mediaTypes::TEXT_PLAIN);
}

bool IsAttachmentPart(const vmime::bodyPart& part) {
    const auto field = part.getHeader()->findField(vmime::fields::CONTENT_DISPOSITION);
    if (!field) return false;
    const auto disposition = vmime::dynamicCast<const vmime::contentDisposition>(field->getValue());
    // Only a disposition named "attachment" excludes the part; "inline" or none keeps it.
    return disposition && AsciiLowered(disposition->getName()) == "attachment";
}

// The first text/plain and text/html parts that are no attachments, and
// the body part that holds them (the message itself, or the first part of a
// multipart/mixed message).
struct BodyParts {
    // Each stays empty until a part fills it, so a found part whose text is empty lets a later
    // part of that subtype take its place.
    std::string plain;
    std::string html;
};

void FindBodies(const vmime::bodyPart& part, BodyParts& bodies, int depth) {
    // Nesting is followed eight levels deep at most; an attachment part is skipped with everything
    // inside it.
    if (depth > 8 || IsAttachmentPart(part)) return;
    const vmime::mediaType type = TypeOf(part);
    if (AsciiLowered(type.getType()) == "text") {
        if (AsciiLowered(type.getSubType()) == "html" && bodies.html.empty()) bodies.html = PartText(part);
        if (AsciiLowered(type.getSubType()) == "plain" && bodies.plain.empty()) bodies.plain = PartText(part);
        // A text part of another subtype, such as text/calendar, fills neither body and is not
        // looked into further.
        return;
    }
    // Parts that are neither text nor multipart, such as images or attached messages, are not
    // entered.
    if (AsciiLowered(type.getType()) != "multipart") return;
    for (std::size_t i = 0; i < part.getBody()->getPartCount(); ++i) FindBodies(*part.getBody()->getPartAt(i), bodies, depth + 1);
}

// "%a, %d %b %Y %H:%M:%S +0000" of a FILETIME, or of now when it is no date
// after 1900.
std::string Rfc2822Date(std::uint64_t filetime) {
    // A value above INT64_MAX is not converted; it, a failed conversion and a year not after 1900
    // (tm_year counts from 1900) all fall back to now, and the result is empty only if that fails
    // too.
    auto utc = filetime <= static_cast<std::uint64_t>(INT64_MAX) ? FileTimeToUtc(filetime) : std::nullopt;
    if (!utc || utc->tm_year <= 0) utc = FileTimeToUtc(CurrentFileTime());
    if (!utc) return {};
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; the GMT zone gives the
    // "+0000".
    return GenerateMailText(vmime::datetime(utc->tm_year + 1900, utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min,
                                    utc->tm_sec, vmime::datetime::GMT));
}

std::string ReplaceAllOf(std::string text, std::string_view from, std::string_view to) {
    // The next search starts after the text just put in, so a replacement that itself holds from
    // is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

bool WriteItemHtml(const std::filesystem::path& message_file, std::string_view item_text,
                   const std::filesystem::path& rtf_file, std::uint64_t delivery_time, std::string_view type,
                   std::string& error) {
    // The message file is left as it was when reading, rewriting or writing fails; error says
    // which step failed.
    const auto bytes = ReadWholeFile(message_file);
    if (!bytes) {
        error = "Unable to read the message file";
        return false;
    }
    const std::optional<std::string> out = ItemHtmlMessage(*bytes, item_text, rtf_file, delivery_time, type, error);
    if (!out) return false;
    if (!ReplaceWorkFile(message_file, *out)) {
        error = "Unable to write the message file";
        return false;
    }
    return true;
}

std::optional<std::string> ItemHtmlMessage(std::string_view message_text, std::string_view item_text,
                                           const std::filesystem::path& rtf_file, std::uint64_t delivery_time,
                                           std::string_view type, std::string& error) {
    // The lock is held for the whole rewrite, so any other composition that takes the same lock
    // waits until it is done.
    UseMailLibraryDefaults();
    const std::lock_guard composing(MailLibraryCompositionLock());
    try {
        // The parsed parts' offsets index these bytes.
        const std::string bytes(message_text);
        // The item text with its date lines turned into date text; it becomes the body only when
        // the message has none of its own.
        const std::string text = FormatItemDates(item_text);
        std::size_t body_start = 0;
        // Each field comes with its byte range in bytes, and body_start with where the body
        // begins, so the kept fields are copied byte for byte.
        const std::vector<RawField> fields = SplitHeaderFields(bytes, &body_start);
        auto message = vmime::make_shared<vmime::message>();
        message->parse(MailLibraryParseContext(), bytes);
        MailMessage reader;
        // The reader is used only for the subject.
        reader.LoadFromText(bytes);

        // The new bodies, when the item's own do not stay.
        std::optional<std::pair<std::string, std::string>> bodies;  // plain, html
        // With an RTF file, its text replaces both bodies; a blank text gives an empty HTML body
        // rather than an empty paragraph.
        if (!rtf_file.empty()) {
            const RtfDocument document = ReadRtf(ReadWholeFile(rtf_file).value_or(std::string()));
            const std::string plain = document.text;
            bodies.emplace(plain, IsBlankText(plain).empty()
                                      ? std::string()
                                      : "<html><body><p>" + EscapeHtml(plain) + "</p></body></html>");
        } else {
            BodyParts own;
            FindBodies(*message, own, 0);
            // IsBlankText gives empty for a blank text, so the field text becomes the body only
            // when the plain and the HTML body are both blank; otherwise bodies stays unset and
            // the original body bytes are kept.
            if (IsBlankText(own.plain).empty() && IsBlankText(own.html).empty()) {
                // Each line a paragraph; the values escaped before the markers become tags.
                const std::string escaped = EscapeHtml(text);
                // Escaping first and then turning the escaped markers into tags keeps the values'
                // own characters escaped: "<ITEM>Name : x</ITEM>" becomes "&lt;ITEM&gt;Name :
                // x&lt;/ITEM&gt;" and then "<p>Name : x</p>".
                const std::string html = ReplaceAllOf(ReplaceAllOf(escaped, "&lt;ITEM&gt;", "<p>"), "&lt;/ITEM&gt;", "</p>");
                bodies.emplace(ReplaceAllOf(ReplaceAllOf(text, "<ITEM>", ""), "</ITEM>", ""),
                               "<html><body>" + html + "</body></html>");
            }
        }

        // The header: the item's own fields as they stand, subject and date replaced.
        std::string header;
        bool had_date = false;
        for (const RawField& field : fields) {
            const std::string name = AsciiLowered(field.name);
            // The original Subject and Date are dropped here; Subject is always written anew
            // below, Date only when the item had one.
            if (name == "subject") continue;
            if (name == "date") {
                had_date = true;
                continue;
            }
            // Content fields go only when new bodies are composed, because the library then writes
            // its own; a kept body needs its original ones to describe it.
            if (bodies && IsContentField(name)) continue;
            header.append(bytes, field.begin, field.end - field.begin);
        }
        // For example, the type "Task" and the subject "Call" give "Task:Call".
        const std::string subject = std::string(type) + ":" + reader.GetSubject();
        header += "Subject: ";
        // The subject is made one line, encoded as UTF-8 text by the library and folded; 9 matches
        // the length of the "Subject: " written just before it.
        Fold(header, GenerateMailText(vmime::text(OneLine(subject), MailLibraryUtf8())), 9);
        header += "\r\n";
        if (had_date) header += "Date: " + Rfc2822Date(delivery_time) + "\r\n";

        std::string out;
        if (!bodies) {
            // The kept body: the new header, the blank line that ends it, and then the original
            // bytes from body_start unchanged.
            out = header + "\r\n";
            out.append(bytes, body_start, std::string::npos);
        } else {
            // The body part (the message, or the first part of a mixed
            // message) becomes a multipart/alternative of the two bodies.
            auto alternative = vmime::make_shared<vmime::bodyPart>();
            alternative->getBody()->setContentType(
                vmime::mediaType(vmime::mediaTypes::MULTIPART, vmime::mediaTypes::MULTIPART_ALTERNATIVE));
            // The contents are encoded here, and the handler is told they already are, so the
            // library writes them as they are rather than encoding them a second time.
            const vmime::encoding quoted(vmime::encodingTypes::QUOTED_PRINTABLE);
            for (const auto& [content, subtype] :
                 {std::pair{bodies->first, vmime::mediaTypes::TEXT_PLAIN}, std::pair{bodies->second, vmime::mediaTypes::TEXT_HTML}}) {
                auto part = vmime::make_shared<vmime::bodyPart>();
                part->getBody()->setContents(vmime::make_shared<vmime::stringContentHandler>(QuotedPrintable(content), quoted),
                                             vmime::mediaType(vmime::mediaTypes::TEXT, subtype), MailLibraryUtf8(), quoted);
                alternative->getBody()->appendPart(part);
            }
            const auto body = message->getBody();
            // Any multipart message with at least one part counts; its first part, the one
            // FindBodies started from, gives way to the new alternative.
            const bool mixed = AsciiLowered(TypeOf(*message).getType()) == "multipart" && body->getPartCount() > 0;
            auto result = vmime::make_shared<vmime::message>();
            if (mixed) {
                result->getBody()->setContentType(
                    vmime::mediaType(vmime::mediaTypes::MULTIPART, vmime::mediaTypes::MULTIPART_MIXED));
                result->getBody()->appendPart(alternative);
                // The other parts keep the bytes they had (a signed part
                // must not be written anew).
                for (std::size_t i = 1; i < body->getPartCount(); ++i) {
                    const auto part = body->getPartAt(i);
                    const std::size_t offset = part->getParsedOffset();
                    const std::size_t length = part->getParsedLength();
                    // The parsed range is used only when it lies inside bytes and is not empty;
                    // otherwise the part is cloned, and the library writes it anew.
                    if (offset <= bytes.size() && length <= bytes.size() - offset && length > 0) {
                        result->getBody()->appendPart(vmime::make_shared<VerbatimBodyPart>(bytes.substr(offset, length)));
                    } else {
                        result->getBody()->appendPart(vmime::dynamicCast<vmime::bodyPart>(part->clone()));
                    }
                }
            } else {
                result->getBody()->setContentType(
                    vmime::mediaType(vmime::mediaTypes::MULTIPART, vmime::mediaTypes::MULTIPART_ALTERNATIVE));
                // Taken from a copy of the list: adding a part elsewhere
                // takes it out of its old body.
                for (const auto& part : alternative->getBody()->getPartList()) result->getBody()->appendPart(part);
            }
            // The new message's header is written after the item's kept fields, so it must carry
            // MIME-Version itself.
            result->getHeader()->getField(vmime::fields::MIME_VERSION)->setValue(std::string("1.0"));
            // The content fields and the body as the library writes them,
            // after the item's own fields.
            const std::string generated = GenerateMailText(*result);
            // The generated text begins with the library's header fields, so these follow the
            // item's own fields and come before the blank line and the body.
            out = header + generated;
        }
        return out;
    } catch (const std::exception& failure) {
        // Any failure while parsing or generating gives no message and its reason in error; the
        // lock guard releases the lock on the way out.
        error = "Unable to rewrite the message: " + FailureReason(failure);
        return std::nullopt;
    }
}

}  // namespace pst
