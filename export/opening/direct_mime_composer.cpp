#include "export/opening/direct_mime_composer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include <vmime/contentDispositionField.hpp>
#include <vmime/vmime.hpp>

#include "engine/items/attachment_data_stream.h"
#include "export/opening/mail_message.h"
#include "export/opening/mime_header_text.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/failure_reason.h"
#include "platform/filetime.h"
#include "platform/guid.h"
#include "platform/large_buffer.h"
#include "platform/quoted_printable.h"

namespace pst {
namespace {

// Unencoded header words fold so that a line keeps to this length (the last
// word of a value may take it, earlier ones leave room for the blank after).
constexpr std::size_t kWordLineLimit = 78;
// An unencoded header word longer than this makes the library encode the
// whole value; such values are left to it.
constexpr std::size_t kLongestPlainWord = 70;
// A file name parameter up to this long stays on its field's first line;
// longer ones start a line of their own.
constexpr std::size_t kNameOnFirstLine = 27;
// Longer file names are written in the RFC 2231 form.
constexpr std::size_t kLongestPlainName = 63;
// A "Content-Id" line longer than this folds before the id.
constexpr std::size_t kContentIdLineLimit = 78;
// Charset names longer than this are left to the library (it may fold them).
constexpr std::size_t kLongestCharset = 20;
// Media types longer than this are left to the library.
constexpr std::size_t kLongestMediaType = 60;
// The random part of a multipart boundary: this many characters from 64.
constexpr std::size_t kBoundaryRandomLength = 48;

constexpr char kBoundaryAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
constexpr char kMultipartPreamble[] =
    "This is a multi-part message in MIME format. Your mail reader does not\r\n"
    "understand MIME message format.";

// RFC 2045 token characters: printable ASCII other than the specials.
bool IsMimeTokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsMimeToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), IsMimeTokenChar);
}

bool IsPrintableAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 32 && u < 127;
    });
}

// The header fields of the message in order: the name as written (for
// removing those a later field replaces) and the whole field line(s).
struct HeaderLine {
    std::string name;
    std::string text;
};

void RemoveFields(std::vector<HeaderLine>& header, std::string_view name) {
    std::erase_if(header, [&](const HeaderLine& line) { return AsciiEqualNoCase(line.name, name); });
}

HeaderLine FoldedField(const std::string& name, const std::string& value) {
    HeaderLine line{name, name + ": "};
    Fold(line.text, value, name.size() + 2);
    line.text += "\r\n";
    return line;
}

// An unstructured value (a subject) as the library writes plain ASCII text
// that needs no encoding: folded at blanks before a word that would pass
// the line limit, one blank at the end dropped. Nothing for text the
// library would encode or space otherwise: other than printable ASCII,
// holding what looks like an encoded word, a blank at the start, blanks
// together, or a word too long for a line.
std::optional<std::string> PlainUnstructuredValue(std::string_view text, std::size_t column) {
    // The library drops one blank at the end.
    if (text.size() > 1 && text.back() == ' ') text.remove_suffix(1);
    if (!IsPrintableAscii(text)) return std::nullopt;
    if (text.find("=?") != std::string_view::npos || text.find("?=") != std::string_view::npos) return std::nullopt;
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return std::nullopt;
    if (text.find("  ") != std::string_view::npos) return std::nullopt;
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start + 1);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view word = text.substr(start, end - start);
        if (word.size() - (word.front() == ' ' ? 1 : 0) > kLongestPlainWord) return std::nullopt;
        const bool last = end == text.size();
        if (word.front() == ' ' && column + word.size() + (last ? 0 : 1) > kWordLineLimit) {
            out += "\r\n";
            column = 0;
        }
        out += word;
        column += word.size();
        start = end;
    }
    return out;
}

// "Tue, 2 Aug 2016 00:27:12 +0000".
std::string DateFieldValue(const std::tm& utc) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto two = [](int value) {
        std::string text = std::to_string(value);
        return text.size() < 2 ? "0" + text : text;
    };
    if (utc.tm_wday < 0 || utc.tm_wday > 6 || utc.tm_mon < 0 || utc.tm_mon > 11) return {};
    return std::string(kDays[utc.tm_wday]) + ", " + std::to_string(utc.tm_mday) + " " + kMonths[utc.tm_mon] + " " +
           std::to_string(utc.tm_year + 1900) + " " + two(utc.tm_hour) + ":" + two(utc.tm_min) + ":" +
           two(utc.tm_sec) + " +0000";
}

// Base64 lines of data written in place at the end of out.
void AppendBase64Lines(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    out.resize(start + Base64LinesSize(data.size()));
    EncodeBase64Lines(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data() + start);
}

// Data appended piece by piece (the blocks of an attachment as they are
// read), written as base64 lines at the end of out: each piece's whole
// lines at once, the bytes short of a line kept for the next piece, so the
// text is that of the whole data encoded at once.
class Base64LinesSink final : public ByteSink {
public:
    explicit Base64LinesSink(std::string& out) : out_(out) {}

    void Append(std::span<const std::uint8_t> bytes) override {
        size_ += bytes.size();
        const unsigned char* from = bytes.data();
        std::size_t left = bytes.size();
        if (carried_ > 0) {
            const std::size_t taken = std::min(left, kBase64LineInput - carried_);
            std::memcpy(carry_ + carried_, from, taken);
            carried_ += taken;
            from += taken;
            left -= taken;
            if (carried_ < kBase64LineInput) return;
            Encode(carry_, carried_);
            carried_ = 0;
        }
        const std::size_t whole = left / kBase64LineInput * kBase64LineInput;
        Encode(from, whole);
        carried_ = left - whole;
        std::memcpy(carry_, from + whole, carried_);
    }
    std::uint64_t Size() const override { return size_; }
    // Writes the last, short line.
    void Finish() {
        Encode(carry_, carried_);
        carried_ = 0;
    }

private:
    // Lines are encoded into a small buffer and appended: room at the end of
    // out need not be zero-filled first.
    static constexpr std::size_t kPieceLines = 64;
    static constexpr std::size_t kPieceInput = kPieceLines * kBase64LineInput;
    static constexpr std::size_t kPieceText = kPieceLines * (kBase64LineLength + 2);

    void Encode(const unsigned char* from, std::size_t size) {
        char text[kPieceText];
        while (size > 0) {
            const std::size_t piece = std::min(size, kPieceInput);
            EncodeBase64Lines(from, piece, text);
            out_.append(text, Base64LinesSize(piece));
            from += piece;
            size -= piece;
        }
    }

    std::string& out_;
    unsigned char carry_[kBase64LineInput];
    std::size_t carried_ = 0;
    std::uint64_t size_ = 0;
};

// An attachment part whose text waits until the whole message is laid out,
// so that the parts of a large message are written on several threads: its
// data (the attachment's bytes held in the request, which outlive the
// composing), where its text starts, and whether it goes as it stands
// ("binary") or in base64.
struct PendingPart {
    std::string_view data;
    std::size_t at = 0;
    bool unencoded = false;
};

// How the attachment parts of one composition are written: the delimiter
// line that opens each, its boundary, whether attachments go unencoded,
// the parts left pending, and whether a part written at once (its data
// read from a file) holds the boundary.
struct AttachmentPartsWriting {
    std::string delimiter;
    std::string_view boundary;
    bool unencoded = false;
    std::vector<PendingPart> pending;
    bool boundary_in_data = false;
};

bool HoldsBoundary(std::string_view data, std::string_view boundary) {
    return ::memmem(data.data(), data.size(), boundary.data(), boundary.size()) != nullptr;
}

// How many boundaries a message with unencoded parts tries.
constexpr int kBoundaryTries = 4;

// Parts of at least this many bytes in all are written on several threads.
constexpr std::size_t kSharedPartBytes = std::size_t{1} << 20;
// ... by up to this many threads (the composing one among them) ...
constexpr unsigned kMostPartThreads = 4;
// ... which take the parts' data in pieces of this many bytes (in base64,
// whole lines).
constexpr std::size_t kPartPiece = std::size_t{128} << 10;
constexpr std::size_t kBase64Piece = kPartPiece / kBase64LineInput * kBase64LineInput;

// Writes every pending part into its room in out: base64 lines, or the
// bytes as they stand, each piece then searched for the boundary while it
// is still in the cache (the search runs on into the next piece's first
// bytes, so a boundary across two pieces is found). True when an unencoded
// part holds the boundary.
bool WritePendingParts(std::string& out, const std::vector<PendingPart>& parts, std::string_view boundary) {
    struct Piece {
        const unsigned char* from;
        std::size_t size;
        char* to;
        std::size_t searched;  // bytes from `from` searched for the boundary; 0 for base64
    };
    std::vector<Piece> pieces;
    std::size_t total = 0;
    for (const PendingPart& part : parts) {
        const auto* from = reinterpret_cast<const unsigned char*>(part.data.data());
        const std::size_t piece = part.unencoded ? kPartPiece : kBase64Piece;
        for (std::size_t offset = 0; offset < part.data.size(); offset += piece) {
            const std::size_t size = std::min(piece, part.data.size() - offset);
            if (part.unencoded) {
                const std::size_t searched = std::min(size + boundary.size() - 1, part.data.size() - offset);
                pieces.push_back({from + offset, size, out.data() + part.at + offset, searched});
            } else {
                pieces.push_back({from + offset, size, out.data() + part.at + Base64LinesSize(offset), 0});
            }
        }
        total += part.data.size();
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> found{false};
    const auto write = [&pieces, &next, &found, boundary] {
        for (std::size_t i = next++; i < pieces.size(); i = next++) {
            const Piece& piece = pieces[i];
            if (piece.searched == 0) {
                EncodeBase64Lines(piece.from, piece.size, piece.to);
                continue;
            }
            std::memcpy(piece.to, piece.from, piece.size);
            if (HoldsBoundary({reinterpret_cast<const char*>(piece.from), piece.searched}, boundary)) found = true;
        }
    };
    std::vector<std::thread> helpers;
    if (total >= kSharedPartBytes) {
        const unsigned threads = std::min(kMostPartThreads, std::max(1u, std::thread::hardware_concurrency()));
        try {
            for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(write);
        } catch (const std::system_error&) {
            // Fewer helpers: the composing thread writes what they leave.
        }
    }
    write();
    for (std::thread& helper : helpers) helper.join();
    return found;
}

// "=_" and 48 random characters, as the library forms its boundaries.
std::string RandomBoundary() {
    std::string boundary = "=_";
    while (boundary.size() < 2 + kBoundaryRandomLength) {
        for (const std::uint8_t byte : NewGuid().bytes) {
            if (boundary.size() == 2 + kBoundaryRandomLength) break;
            boundary += kBoundaryAlphabet[byte & 63];
        }
    }
    return boundary;
}

// The content fields of a text part and the blank line after them.
std::optional<std::string> TextPartHeader(const MimeBodyText& body) {
    if (!IsMimeToken(body.charset) || body.charset.size() > kLongestCharset) return std::nullopt;
    return "Content-Type: " + std::string(body.media_type) + "; charset=" + std::string(body.charset) +
           "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
}

// A file name as the library writes it in the RFC 2231 form (a name with
// 8-bit characters, or a long one): UTF-8 percent-encoded (the specials,
// blanks, "%" and 8-bit bytes), in sections that each take bytes while
// they are shorter than their limit; a name that fits one section is one
// unnumbered parameter, else numbered ones, each after the first on a line
// of its own.
std::string EncodedNameParameters(const std::string& name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::size_t kFirstSection = 56;
    static constexpr std::size_t kLaterSection = 60;
    std::vector<std::string> sections(1);
    for (const char c : name) {
        const std::size_t limit = sections.size() == 1 ? kFirstSection : kLaterSection;
        if (sections.back().size() >= limit) sections.emplace_back();
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || std::string_view("()<>@,;:\\\"/[]?=%").find(c) != std::string_view::npos) {
            sections.back() += '%';
            sections.back() += kHex[u >> 4];
            sections.back() += kHex[u & 15];
        } else {
            sections.back() += c;
        }
    }
    if (sections.size() == 1) return "Content-Disposition: attachment; filename*=utf-8''" + sections[0] + "\r\n";
    std::string out = "Content-Disposition: attachment; filename*0*=utf-8''" + sections[0];
    for (std::size_t i = 1; i < sections.size(); ++i) {
        out += ";\r\n filename*" + std::to_string(i) + "*=" + sections[i];
    }
    return out + "\r\n";
}

// The disposition field of an attachment named name; nothing for a name
// the library writes in a way not known here (backslashes, control
// characters, bytes that are no UTF-8, a short name with quotes, "*" or "%").
std::optional<std::string> DispositionField(const std::string& name) {
    if (name.find('\\') != std::string::npos) return std::nullopt;
    const bool eight_bit = std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (eight_bit) {
        if (!IsValidUtf8(name) || std::any_of(name.begin(), name.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return u < 32 || u == 127;
            })) {
            return std::nullopt;
        }
        return EncodedNameParameters(name);
    }
    if (!IsPrintableAscii(name)) return std::nullopt;
    if (name.size() > kLongestPlainName) return EncodedNameParameters(name);
    if (name.find_first_of("\"\\*%") != std::string::npos) return std::nullopt;
    const bool quoted = !IsMimeToken(name);
    const std::string value = quoted ? "\"" + name + "\"" : name;
    const char* between = name.size() > kNameOnFirstLine ? " \r\n " : " ";
    return std::string("Content-Disposition: attachment;") + between + "filename=" + value + "\r\n";
}

std::optional<std::string> ContentIdField(const std::string& content_id) {
    if (content_id.empty()) return std::string();
    if (std::count(content_id.begin(), content_id.end(), '@') > 1 || content_id.front() == '@' ||
        content_id.back() == '@') {
        return std::nullopt;
    }
    const std::string id = "<" + content_id + ">";
    const std::string field = "Content-Id: ";
    // The library counts an "@" whether the id has one or not.
    const std::size_t counted = field.size() + id.size() + (content_id.find('@') == std::string::npos ? 1 : 0);
    if (counted > kContentIdLineLimit) return field + "\r\n " + id + "\r\n";
    return field + id + "\r\n";
}

// A header of library fields as the library writes it.
std::string LibraryHeaderText(const vmime::header& header) {
    vmime::generationContext generation;
    generation.setInternationalizedEmailSupport(false);
    std::string out;
    vmime::utility::outputStreamStringAdapter adapter(out);
    header.generate(generation, adapter);
    adapter.flush();
    return out;
}

// The Subject field of a subject PlainUnstructuredValue does not write
// (encoded words, blanks the library moves): the library's own text of the
// one field, without a message around it.
std::string LibrarySubjectField(const std::string& subject) {
    vmime::header header;
    header.Subject()->setValue(vmime::text(subject, vmime::charset(vmime::charsets::UTF_8)));
    return LibraryHeaderText(header);
}

// The disposition field of a name DispositionField does not write, as the
// library writes the field.
std::string LibraryDispositionField(const std::string& name) {
    vmime::header header;
    auto field = vmime::dynamicCast<vmime::contentDispositionField>(header.ContentDisposition());
    field->setValue(vmime::contentDisposition(vmime::contentDispositionTypes::ATTACHMENT));
    field->setFilename(vmime::word(name, vmime::charset(vmime::charsets::UTF_8)));
    return LibraryHeaderText(header);
}

// An attached message as the library writes it: parsed, then written anew.
std::optional<std::string> AttachedMessageText(std::string_view data) {
    const std::lock_guard composing(MailLibraryCompositionLock());
    try {
        vmime::parsingContext parsing;
        parsing.setInternationalizedEmailSupport(true);
        vmime::message message;
        message.parse(parsing, std::string(data));
        vmime::generationContext generation;
        generation.setInternationalizedEmailSupport(false);
        std::string out;
        vmime::utility::outputStreamStringAdapter adapter(out);
        message.generate(generation, adapter);
        adapter.flush();
        return out;
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return std::nullopt;
    }
}

// Appends one attachment part, after the delimiter line that opens it (its
// header, the blank line and its data); nothing when the attachment is left
// out as the library composition leaves it out (its file cannot be read).
// False when the library is to compose the message.
// Its data, when held in the lists, is left to be written with the others
// (pending): out keeps the room for it.
bool AppendAttachmentPart(std::string& out, const AttachmentLists& lists, std::size_t i,
                          AttachmentPartsWriting& writing) {
    const std::string& delimiter = writing.delimiter;
    const std::string name = OneLine(lists.file_names[i]);
    std::string type = AttachmentType(lists.mime_tags[i], name);
    // Data left in the source is read as its base64 is written; a part
    // that looks at its data first (an attached message, a composite type)
    // or carries it as it stands reads it whole.
    const bool composite = type.starts_with("message/") || type.starts_with("multipart/");
    const AttachmentDataStream* stream =
        lists.IsStreamed(i) && !writing.unencoded && !composite ? &*lists.streams[i] : nullptr;
    std::optional<std::string> storage;
    std::optional<std::string_view> data;
    if (stream == nullptr) {
        data = AttachmentData(lists, i, storage);
        if (!data) return true;
    }
    if (type == "message/rfc822") {
        if (StartsWithHeaderFields(*data)) {
            if (auto text = AttachedMessageText(*data)) {
                out += delimiter;
                out += "Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n";
                out += *text;
                return true;
            }
        }
        type = "application/octet-stream";
    }
    const std::string shown_name = name.empty() ? std::string("attachment") : name;
    const std::string clean_id = CleanContentId(lists.content_ids[i].empty() ? name : lists.content_ids[i]);
    if (type.starts_with("message/") || type.starts_with("multipart/")) {
        // Carried as it stands when it can be, as the library composition
        // writes these parts (their text is ours there too).
        if (auto part = CompositeAttachmentPart(type, *data, AttachmentNameFields(shown_name, clean_id))) {
            out += delimiter;
            out += *part;
            return true;
        }
        type = "application/octet-stream";
    }
    if (type.size() > kLongestMediaType) return false;
    auto disposition = DispositionField(shown_name);
    if (!disposition) disposition = LibraryDispositionField(shown_name);
    const auto content_id = ContentIdField(clean_id);
    if (!content_id) return false;
    out += delimiter;
    const char* encoding = writing.unencoded ? "binary" : "base64";
    out += "Content-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding + "\r\n" + *disposition + *content_id +
           "\r\n";
    if (stream != nullptr) {
        Base64LinesSink sink(out);
        // The opening notes the outcome (AttachmentDataStream::Outcome).
        static_cast<void>(stream->ReadInto(sink));
        sink.Finish();
    } else if (storage && writing.unencoded) {
        if (HoldsBoundary(*data, writing.boundary)) writing.boundary_in_data = true;
        out += *data;
    } else if (storage) {
        AppendBase64Lines(out, *data);
    } else {
        writing.pending.push_back({*data, out.size(), writing.unencoded});
        out.resize(out.size() + (writing.unencoded ? data->size() : Base64LinesSize(data->size())));
    }
    return true;
}

// Completes the recipients of the message's header, when the request asks
// for it, while the message is no more than its header.
void CompleteRequestedRecipients(const MhtRequest& request, std::string& header) {
    if (const auto& recipients = request.complete_recipients) {
        CompleteRecipientsInPlace(header, recipients->to, recipients->cc, recipients->bcc);
    }
}

// Makes room once for all that follows the header: the body (with room for
// its quoting) and each attachment's part, so a large message is not moved
// again as it grows.
void ReserveForBody(std::string& out, const MimeBodyText& body, const AttachmentLists& attachments, bool unencoded) {
    constexpr std::size_t kPartOverhead = 1024;
    std::size_t size = out.size() + body.bytes.size() + body.bytes.size() / 8 + kPartOverhead;
    for (std::size_t i = 0; i < attachments.Size(); ++i) {
        std::size_t data_size = attachments.held_data[i].size();
        if (attachments.IsStreamed(i)) {
            data_size = static_cast<std::size_t>(attachments.streams[i]->ExpectedSize());
        } else if (!attachments.IsHeld(i)) {
            std::error_code error;
            const auto file_size = std::filesystem::file_size(attachments.file_paths[i], error);
            data_size = error ? 0 : static_cast<std::size_t>(file_size);
        }
        size += (unencoded ? data_size : Base64LinesSize(data_size)) + kPartOverhead;
    }
    // A message of megabytes (large attachments) is filled once, front to
    // back.
    ReserveForFilling(out, size);
}

}  // namespace


std::optional<std::string> ComposeMimeDirectly(const MhtRequest& request, const MimeBodyText& body,
                                               const MimeBoundarySource& boundaries) {
    std::vector<HeaderLine> header;
    const auto utc = request.delivery_time != 0 ? FileTimeToUtc(request.delivery_time) : std::nullopt;
    bool copied_from = false;
    bool copied_subject = false;
    for (const RawField& field : SplitHeaderFields(request.transport_headers)) {
        const std::string name = AsciiLowered(field.name);
        if (IsContentField(name)) continue;
        if (utc && name == "date") continue;
        if (name == "from" && !field.value.empty()) copied_from = true;
        if (name == "subject" && !field.value.empty()) copied_subject = true;
        header.push_back(FoldedField(field.name, field.value));
    }
    if (!copied_from && (!request.sender.address.empty() || !request.sender.name.empty())) {
        RemoveFields(header, "From");
        header.push_back(FoldedField("From", AddressText(request.sender)));
    }
    if (!copied_subject) {
        const std::string subject = OneLine(request.subject);
        const auto plain = PlainUnstructuredValue(subject, 9);
        RemoveFields(header, "Subject");
        header.push_back({"Subject", plain ? "Subject: " + *plain + "\r\n" : LibrarySubjectField(subject)});
    }
    if (utc) {
        const std::string date = DateFieldValue(*utc);
        if (date.empty()) return std::nullopt;
        header.push_back({"Date", "Date: " + date + "\r\n"});
    }
    const auto text_header = TextPartHeader(body);
    if (!text_header) return std::nullopt;

    std::string head;
    for (const HeaderLine& line : header) head += line.text;
    head += "Mime-Version: 1.0\r\n";
    if (request.attachments.Size() == 0) {
        std::string out = std::move(head);
        out += *text_header;
        CompleteRequestedRecipients(request, out);
        ReserveForBody(out, body, request.attachments, false);
        AppendQuotedPrintable(out, body.bytes);
        return out;
    }
    // Parts written as they are may hold any text: a boundary they hold
    // is given up for another one (a random one never comes twice in
    // practice); after a few, the library composes the message.
    const bool unencoded = request.unencoded_attachments;
    const int tries = unencoded ? kBoundaryTries : 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        const std::string boundary = boundaries ? boundaries() : RandomBoundary();
        AttachmentPartsWriting writing;
        writing.delimiter = "\r\n--" + boundary + "\r\n";
        writing.boundary = boundary;
        writing.unencoded = unencoded;
        std::string out = head;
        out += "Content-Type: multipart/mixed; \r\n boundary=\"" + boundary + "\"\r\n\r\n";
        CompleteRequestedRecipients(request, out);
        ReserveForBody(out, body, request.attachments, unencoded);
        out += kMultipartPreamble;
        out += writing.delimiter;
        out += *text_header;
        AppendQuotedPrintable(out, body.bytes);
        for (std::size_t i = 0; i < request.attachments.Size(); ++i) {
            if (!AppendAttachmentPart(out, request.attachments, i, writing)) return std::nullopt;
        }
        out += "\r\n--" + boundary + "--\r\n";
        const bool boundary_in_pending = WritePendingParts(out, writing.pending, boundary);
        if (!boundary_in_pending && !writing.boundary_in_data) return out;
    }
    return std::nullopt;
}

}  // namespace pst
