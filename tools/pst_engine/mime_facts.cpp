/*
 * Provides the library-backed MIME reader and the field helpers both readers share. ParseMimeField
 * builds one header field through the library's factory, and the Read*Field functions copy its
 * values into a MimeLeafPart. MimeLeafPart decodes its stored bytes on demand, trying the strict
 * decoders first and the library's decoders after. ReadMimeFactsWithLibrary reuses the message
 * MailMessage already parsed where the texts agree, walks its multiparts depth first into leaf
 * parts, and takes the addresses and subject from MailMessage. ReadMimeFacts tries the fast reader
 * first.
 */
#include "tools/pst_engine/mime_facts.h"

#include <ctime>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/headerFieldFactory.hpp>
#include <vmime/utility/inputStreamStringAdapter.hpp>
#include <vmime/vmime.hpp>

#include "platform/failure_reason.h"
#include "platform/filetime.h"
#include "tools/pst_engine/fast_mime_reader.h"

namespace pst::engine_process {
namespace {

// A fresh context for the message's own header; parts' fields parsed alone use the default context
// instead.
vmime::parsingContext MimeFactsParsingContext() {
    vmime::parsingContext context;
    // Raw 8-bit header text is read as UTF-8 instead of the locale's charset.
    context.setInternationalizedEmailSupport(true);
    return context;
}

// Encoded names are converted to UTF-8. A conversion failure that RethrowOutOfMemory does not pass
// on keeps the word's raw buffer, so the name is not lost.
std::string ParameterWordText(const vmime::word& word) {
    try {
        return word.getConvertedText(vmime::charset("utf-8"));
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return word.getBuffer();
    }
}

// The content handler's extract gives the bytes with the transfer encoding removed.
std::string ExtractPartContents(const vmime::contentHandler& contents) {
    std::string out;
    vmime::utility::outputStreamStringAdapter stream(out);
    contents.extract(stream);
    return out;
}

// The leaf parts of a part the library parsed, in document order; parts
// read before a failure are kept.
void CollectLibraryParts(const vmime::bodyPart& part, int depth, std::vector<MimeLeafPart>& parts) {
    // The message itself is depth 0, so with the limit 64, a part at depth 65 is dropped along
    // with everything under it.
    if (depth > kMaxMimePartDepth) return;
    const auto header = part.getHeader();
    MimeLeafPart leaf;
    // A part without Content-Type keeps MimeLeafPart's defaults, text/plain.
    if (const auto field = header->findField(vmime::fields::CONTENT_TYPE)) ReadContentTypeField(*field, leaf);
    if (const auto field = header->findField(vmime::fields::CONTENT_DISPOSITION)) {
        // Read after Content-Type, so a disposition filename replaces the type's "name" parameter
        // when both are given.
        ReadContentDispositionField(*field, leaf);
    }
    const auto body = part.getBody();
    // A multipart adds no leaf of its own; its children are collected in order.
    if (leaf.type == vmime::mediaTypes::MULTIPART) {
        for (std::size_t i = 0; i < body->getPartCount(); ++i) CollectLibraryParts(*body->getPartAt(i), depth + 1, parts);
        return;
    }
    if (const auto id = header->findField(vmime::fields::CONTENT_ID)) leaf.content_id = ContentIdOfField(*id);
    // Decoded here, so `decoded` is set and Contents() never decodes these parts again.
    leaf.decoded = ExtractPartContents(*body->getContents());
    parts.push_back(std::move(leaf));
}

}  // namespace

std::shared_ptr<vmime::headerField> ParseMimeField(std::string_view name, std::string_view value,
                                                   MimeHeaderPlace place) {
    // Without the program's settings the library completes an address
    // without a domain with the local host's name.
    UseMailLibraryDefaults();
    try {
        // The factory picks the field class by name, so "Content-Type" yields a contentTypeField
        // that ReadContentTypeField can cast to.
        auto field = vmime::headerFieldFactory::getInstance()->create(std::string(name));
        const vmime::string buffer(value);
        if (place == MimeHeaderPlace::kMessage) {
            field->parse(MimeFactsParsingContext(), buffer, 0, buffer.size());
        } else {
            // Part headers use the default context, as the library does inside a multipart (see
            // MimeHeaderPlace).
            field->parse(vmime::parsingContext::getDefaultContext(), buffer, 0, buffer.size());
        }
        return field;
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A value that fails to parse gives null.
        return nullptr;
    }
}

void ReadContentTypeField(const vmime::headerField& field, MimeLeafPart& part) {
    const auto* type = dynamic_cast<const vmime::contentTypeField*>(&field);
    // A field of another class leaves the part untouched.
    if (type == nullptr) return;
    if (const auto media = type->getValue<vmime::mediaType>()) {
        part.type = media->getType();
        part.subtype = media->getSubType();
    }
    // Set only when present, so an empty charset means none was given.
    if (type->hasCharset()) part.charset = type->getCharset().getName();
    if (const auto name = type->findParameter("name")) part.file_name = ParameterWordText(name->getValue());
}

void ReadContentDispositionField(const vmime::headerField& field, MimeLeafPart& part) {
    const auto* disposition_field = dynamic_cast<const vmime::contentDispositionField*>(&field);
    if (disposition_field == nullptr) return;
    if (const auto disposition = disposition_field->getValue<vmime::contentDisposition>()) {
        // Only an exact "attachment" counts; "inline" or any other name gives false.
        part.attachment_disposition = disposition->getName() == vmime::contentDispositionTypes::ATTACHMENT;
    }
    if (disposition_field->hasFilename()) part.file_name = ParameterWordText(disposition_field->getFilename());
}

// generate writes the value back as written, angle brackets included; the message builder strips
// them.
std::string ContentIdOfField(const vmime::headerField& field) { return field.getValue()->generate(); }

std::optional<std::uint64_t> DateOfField(const vmime::headerField& field) {
    const auto date = field.getValue<vmime::datetime>();
    // Years before 1601, where FILETIME begins, give nothing.
    if (!date || date->getYear() < 1601) return std::nullopt;
    // Converted to UTC first because timegm reads its fields as UTC. For example, 10:00 at +0200
    // becomes 08:00.
    const vmime::datetime utc = vmime::utility::datetimeUtils::toUniversalTime(*date);
    std::tm parts{};
    parts.tm_year = utc.getYear() - 1900;
    parts.tm_mon = utc.getMonth() - 1;
    parts.tm_mday = utc.getDay();
    parts.tm_hour = utc.getHour();
    parts.tm_min = utc.getMinute();
    parts.tm_sec = utc.getSecond();
    return UnixSecondsToFileTime(static_cast<std::int64_t>(::timegm(&parts)));
}

std::string DecodeWithLibrary(std::string_view encoded, std::string_view encoding_name) {
    const vmime::string buffer(encoded);
    vmime::utility::inputStreamStringAdapter in(buffer);
    std::string out;
    vmime::utility::outputStreamStringAdapter stream(out);
    // The decoder is chosen by the encoding's name, as the library does for a part.
    vmime::encoding(std::string(encoding_name)).getEncoder()->decode(in, stream);
    return out;
}

std::string MimeLeafPart::Contents() const {
    // Parts the library read hold their decoded text.
    if (decoded) return *decoded;
    switch (encoding) {
        case MimeTransferEncoding::kBase64:
            // When the strict decoder refuses the text, the library decodes it as it would in a
            // full parse.
            if (auto bytes = DecodeBase64Strictly(encoded)) return std::move(*bytes);
            return DecodeWithLibrary(encoded, "base64");
        case MimeTransferEncoding::kQuotedPrintable:
            if (auto bytes = DecodeQuotedPrintableStrictly(encoded)) return std::move(*bytes);
            return DecodeWithLibrary(encoded, "quoted-printable");
        case MimeTransferEncoding::kIdentity:
            break;
    }
    // Identity parts give their stored bytes as they stand.
    return std::string(encoded);
}

std::vector<std::uint8_t> MimeLeafPart::ContentBytes() const {
    std::vector<std::uint8_t> bytes;
    // Byte to byte, so that the copy is one memmove (a part carried
    // unencoded may be megabytes).
    const auto copy = [&bytes](std::string_view text) {
        const auto* from = reinterpret_cast<const std::uint8_t*>(text.data());
        bytes.assign(from, from + text.size());
    };
    if (decoded) {
        copy(*decoded);
        return bytes;
    }
    switch (encoding) {
        case MimeTransferEncoding::kBase64:
            // The strict overload fills bytes and returns false when it refuses; the library's
            // result then replaces them.
            if (!DecodeBase64Strictly(encoded, bytes)) copy(DecodeWithLibrary(encoded, "base64"));
            return bytes;
        case MimeTransferEncoding::kQuotedPrintable:
            if (!DecodeQuotedPrintableStrictly(encoded, bytes)) copy(DecodeWithLibrary(encoded, "quoted-printable"));
            return bytes;
        case MimeTransferEncoding::kIdentity:
            break;
    }
    copy(encoded);
    return bytes;
}

bool MimeLeafPart::operator==(const MimeLeafPart& other) const {
    // Compares decoded contents, so a fast-reader part still holding encoded bytes equals a
    // library part holding decoded ones. Each comparison decodes both parts.
    return type == other.type && subtype == other.subtype && charset == other.charset &&
           file_name == other.file_name && attachment_disposition == other.attachment_disposition &&
           content_id == other.content_id && Contents() == other.Contents();
}

MimeFacts ReadMimeFactsWithLibrary(std::string_view text) {
    MimeFacts facts;
    MailMessage headers;
    // Parsing of parts and date goes on even when the header fails.
    facts.parsed = headers.LoadFromText(text);
    try {
        // The header reader parsed the same text the same way unless it
        // passed over blank lines at the start (or had no text at all):
        // its message is then read again as it is.
        std::shared_ptr<const vmime::message> message;
        if (!text.empty() && !text.starts_with('\n') && !text.starts_with("\r\n")) {
            // Parsed may be null, which the check below covers.
            message = headers.Parsed();
        } else {
            auto own = vmime::make_shared<vmime::message>();
            const vmime::string buffer(text);
            own->parse(MimeFactsParsingContext(), buffer, 0, buffer.size());
            message = std::move(own);
        }
        if (message) {
            CollectLibraryParts(*message, 0, facts.parts);
            // Only the message's own header gives the date; a missing or unreadable one leaves it
            // absent.
            if (const auto field = message->getHeader()->findField(vmime::fields::DATE)) facts.date = DateOfField(*field);
        }
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A message the MIME library cannot read still has its header.
    }
    if (facts.parsed) {
        facts.subject = headers.GetSubject();
        facts.from = headers.GetFromAddress();
        facts.to = headers.GetTo();
        facts.cc = headers.GetCc();
        facts.bcc = headers.GetBcc();
    }
    return facts;
}

MimeFacts ReadMimeFacts(std::string_view text) {
    // The fast reader gives nothing when it cannot read the message with certainty.
    if (auto facts = ReadMimeFactsFast(text)) return std::move(*facts);
    return ReadMimeFactsWithLibrary(text);
}

}  // namespace pst::engine_process
