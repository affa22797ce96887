#include "export/opening/mime_message_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/parsedMessageAttachment.hpp>
#include <vmime/vmime.hpp>

#include "engine/ltp/property_bag.h"
#include "export/opening/item_field_text.h"
#include "export/opening/mail_library_text.h"
#include "export/opening/mail_message.h"
#include "export/opening/direct_mime_composer.h"
#include "export/opening/item_lines.h"
#include "export/opening/mime_header_text.h"
#include "export/opening/rtf_reader.h"
#include "platform/ascii_text.h"
#include "platform/base64.h"
#include "platform/byte_sink.h"
#include "platform/code_page.h"
#include "platform/failure_reason.h"
#include "platform/filetime.h"
#include "platform/guid.h"
#include "platform/made_work_files.h"
#include "platform/html_escape.h"
#include "platform/quoted_printable.h"
#include "platform/replace_file.h"
#include "platform/system_code_page.h"
#include "platform/utf16.h"

namespace pst {

// A header value from the file on one line: CR, LF and other control
// characters become blanks.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}


std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    // One open, one size and the reads: the composer reads every body and
    // attachment file of every item through here.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::optional<std::string> bytes;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0) {
        bytes.emplace(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t got = ::read(fd, bytes->data() + done, bytes->size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done != bytes->size()) bytes.reset();
    }
    ::close(fd);
    return bytes;
}

std::optional<std::string_view> AttachmentData(const AttachmentLists& lists, std::size_t i,
                                               std::optional<std::string>& storage) {
    if (lists.IsStreamed(i)) {
        ReadStatus status = ReadStatus::Found();
        storage = lists.streams[i]->ReadAll(status);
        return std::string_view(*storage);
    }
    if (lists.IsHeld(i)) return std::string_view(lists.held_data[i]);
    storage = ReadWholeFile(lists.file_paths[i]);
    if (!storage) return std::nullopt;
    return std::string_view(*storage);
}


// A header value folded at blanks so that no line grows past the line
// limit; column is where the value starts on its first line. Gives the
// column after the value. A fold takes a whole run of blanks to the next
// line with the text after it: a line of blanks alone is read as the end of
// the header by some readers (the MIME library among them), which would lose
// the message's content fields and its attachments.
std::size_t Fold(std::string& out, const std::string& raw, std::size_t column) {
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find_first_not_of(' ', start);
        const bool has_text = end != std::string::npos;
        if (has_text) end = raw.find(' ', end);
        if (end == std::string::npos) end = raw.size();
        const std::string_view word(raw.data() + start, end - start);
        if (has_text && column + word.size() > 76 && column > 1 && word.front() == ' ') {
            out += "\r\n";
            column = 0;
        }
        out += word;
        column += word.size();
        start = end;
    }
    return column;
}

namespace {

// A header field value that is written back as the file gave it. The
// library's own reading of many stored fields loses text (a Received field
// without its date part comes out empty) or adds some (an address without a
// domain gets the local host's name), so the item's own fields keep their
// text; they are still read through the library's type.
template <typename Base>
class RawValue final : public Base {
public:
    explicit RawValue(std::string raw) : raw_(std::move(raw)) {}
    vmime::shared_ptr<vmime::component> clone() const override { return vmime::make_shared<RawValue>(raw_); }

protected:
    void generateImpl(const vmime::generationContext&, vmime::utility::outputStream& os,
                      const std::size_t cur_line_pos, std::size_t* new_line_pos) const override {
        std::string folded;
        const std::size_t column = Fold(folded, raw_, cur_line_pos);
        os << folded;
        if (new_line_pos != nullptr) *new_line_pos = column;
    }

private:
    std::string raw_;
};

// A field of the library's type for its name holding a value written as
// raw text; the value type is the one the library reads that field as.
vmime::shared_ptr<vmime::headerField> RawHeaderField(const std::string& name, const std::string& raw) {
    auto field = vmime::headerFieldFactory::getInstance()->create(name);
    const auto value = vmime::headerFieldFactory::getInstance()->createValue(name);
    vmime::shared_ptr<vmime::headerFieldValue> kept;
    const vmime::headerFieldValue* v = value.get();
    if (dynamic_cast<const vmime::relay*>(v)) kept = vmime::make_shared<RawValue<vmime::relay>>(raw);
    else if (dynamic_cast<const vmime::addressList*>(v)) kept = vmime::make_shared<RawValue<vmime::addressList>>(raw);
    else if (dynamic_cast<const vmime::mailboxList*>(v)) kept = vmime::make_shared<RawValue<vmime::mailboxList>>(raw);
    else if (dynamic_cast<const vmime::mailbox*>(v)) kept = vmime::make_shared<RawValue<vmime::mailbox>>(raw);
    else if (dynamic_cast<const vmime::messageIdSequence*>(v)) {
        kept = vmime::make_shared<RawValue<vmime::messageIdSequence>>(raw);
    } else if (dynamic_cast<const vmime::messageId*>(v)) kept = vmime::make_shared<RawValue<vmime::messageId>>(raw);
    else if (dynamic_cast<const vmime::path*>(v)) kept = vmime::make_shared<RawValue<vmime::path>>(raw);
    else if (dynamic_cast<const vmime::datetime*>(v)) kept = vmime::make_shared<RawValue<vmime::datetime>>(raw);
    else if (dynamic_cast<const vmime::text*>(v)) kept = vmime::make_shared<RawValue<vmime::text>>(raw);
    if (kept) {
        field->setValue(kept);
    } else {
        field->setValue(raw);
    }
    return field;
}

}  // namespace

bool IsContentField(const std::string& name) {
    const std::string lower = AsciiLowered(name);
    return lower.starts_with("content-") || lower == "mime-version";
}

namespace {


bool IsFieldName(const std::string& name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && c != ':';
    });
}

}  // namespace


// The fields of a header block, up to its first empty line. Lines before the
// first field and lines that are no field (no valid name before a colon)
// are passed over.
std::vector<RawField> SplitHeaderFields(std::string_view block, std::size_t* body_start) {
    std::vector<RawField> fields;
    std::size_t at = 0;
    auto line_end = [&](std::size_t from) {
        const std::size_t lf = block.find('\n', from);
        return lf == std::string_view::npos ? block.size() : lf + 1;
    };
    bool open = false;
    while (at < block.size()) {
        const std::size_t next = line_end(at);
        std::string_view line = block.substr(at, next - at);
        std::string_view content = line;
        while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
        if (content.empty()) {
            if (!fields.empty() || open) {
                at = next;
                break;  // the end of the header
            }
            at = next;  // blank lines before the first field
            continue;
        }
        if ((content.front() == ' ' || content.front() == '\t')) {
            if (open) {
                fields.back().value += ' ';
                fields.back().value.append(content.substr(1));
                fields.back().end = next;
            }
            at = next;
            continue;
        }
        const std::size_t colon = content.find(':');
        const std::string name = colon == std::string_view::npos ? std::string() : std::string(content.substr(0, colon));
        if (IsFieldName(name)) {
            RawField field;
            field.name = name;
            field.value = std::string(content.substr(colon + 1));
            field.begin = at;
            field.end = next;
            fields.push_back(std::move(field));
            open = true;
        } else {
            open = false;
        }
        at = next;
    }
    for (RawField& field : fields) {
        // Control characters become blanks, and the blanks around go.
        std::string& clean = field.value;
        for (char& c : clean) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) c = ' ';
        }
        const std::size_t first = clean.find_first_not_of(' ');
        if (first == std::string::npos) {
            clean.clear();
        } else {
            clean.erase(clean.find_last_not_of(' ') + 1);
            clean.erase(0, first);
        }
        if (!IsValidUtf8(clean)) {
            clean = CodePageToUtf8({reinterpret_cast<const std::uint8_t*>(clean.data()), clean.size()});
        }
    }
    if (body_start != nullptr) *body_start = at;
    return fields;
}

namespace {

// What the item's own header fields gave.
struct CopiedHeaders {
    bool from = false;     // a From field that is not blank
    bool subject = false;  // a Subject field that is not blank
};

// Copies the item's own header fields into header, except those the
// composition rebuilds. Their text is kept as stored: the library's own
// reading of many stored fields loses text (a Received field without its
// date part comes out empty) or adds some (an address without a domain gets
// the local host's name).
CopiedHeaders CopyTransportHeaders(std::string_view text, vmime::header& header, bool replace_date) {
    CopiedHeaders copied;
    for (const RawField& field : SplitHeaderFields(text)) {
        const std::string name = AsciiLowered(field.name);
        if (IsContentField(name)) continue;
        if (replace_date && name == "date") continue;
        if (name == "from" && !field.value.empty()) copied.from = true;
        if (name == "subject" && !field.value.empty()) copied.subject = true;
        header.appendField(RawHeaderField(field.name, field.value));
    }
    return copied;
}

bool IsAtext(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

std::string QuotedString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A display name as a phrase: atoms as they are, other ASCII text quoted,
// non-ASCII text as RFC 2047 encoded words (UTF-8, base64, each at most 75
// characters, split at character boundaries).
std::string PhraseText(std::string_view name) {
    bool ascii = true;
    bool atoms = true;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) ascii = false;
        if (!IsAtext(c) && c != ' ') atoms = false;
    }
    if (ascii) return atoms ? std::string(name) : QuotedString(name);
    // 42 bytes make 56 base64 characters, a 68-character word.
    constexpr std::size_t kWordBytes = 42;
    std::string out;
    std::size_t at = 0;
    while (at < name.size()) {
        std::size_t end = std::min(name.size(), at + kWordBytes);
        while (end > at && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
        // A run of continuation bytes longer than a word (no UTF-8; a damaged
        // name) is cut where the word is full.
        if (end == at) end = std::min(name.size(), at + kWordBytes);
        if (!out.empty()) out += ' ';
        out += "=?utf-8?B?" + Base64(name.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

// An address as an addr-spec: a local part that is no dot-atom is quoted.
std::string AddrSpec(std::string_view email) {
    const std::size_t at = email.rfind('@');
    const std::string_view local = email.substr(0, at);
    const std::string_view domain = email.substr(at + 1);
    bool dot_atom = !local.empty() && local.front() != '.' && local.back() != '.' &&
                    local.find("..") == std::string_view::npos;
    for (char c : local) {
        if (!IsAtext(c) && c != '.') dot_atom = false;
    }
    std::string domain_text;
    for (char c : domain) {
        if (c != ' ' && c != '<' && c != '>' && c != '"' && c != ',' && c != ';') domain_text += c;
    }
    return (dot_atom ? std::string(local) : QuotedString(local)) + "@" + domain_text;
}

}  // namespace

// The text of one address of an address field. An address without a
// domain (a directory name, a bare user name) is no internet address: it is
// written as an empty group named by it ("Name: ;"), which keeps the name in
// valid syntax.
std::string AddressText(const MailAddress& address) {
    const std::string email = OneLine(address.address);
    const std::string name = OneLine(address.name);
    if (email.find('@', 1) != std::string::npos && email.back() != '@') {
        if (name.empty()) return AddrSpec(email);
        return PhraseText(name) + " <" + AddrSpec(email) + ">";
    }
    const std::string shown = name.empty() ? email : name;
    if (shown.empty()) return {};
    return PhraseText(shown) + ": ;";
}

namespace {

// An address field's value: the addresses written as AddressText gives them.
template <typename Base>
vmime::shared_ptr<vmime::headerFieldValue> AddressValue(const std::vector<MailAddress>& addresses) {
    std::string raw;
    for (const MailAddress& address : addresses) {
        const std::string text = AddressText(address);
        if (text.empty()) continue;
        if (!raw.empty()) raw += ", ";
        raw += text;
    }
    return vmime::make_shared<RawValue<Base>>(raw);
}


}  // namespace

// The type of an attachment: its MIME tag when that is a valid type, else
// one from the name's extension.
std::string AttachmentType(const std::string& mime_tag, const std::string& file_name) {
    if (std::string checked = CheckedMediaType(mime_tag); !checked.empty()) return checked;
    const std::string lower = AsciiLowered(file_name);
    const std::size_t dot = lower.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : lower.substr(dot + 1);
    static const std::pair<const char*, const char*> kTypes[] = {
        {"eml", "message/rfc822"}, {"txt", "text/plain"},       {"htm", "text/html"},
        {"html", "text/html"},     {"gif", "image/gif"},        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},    {"png", "image/png"},        {"bmp", "image/bmp"},
        {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"doc", "application/msword"},
        {"xls", "application/vnd.ms-excel"}, {"ics", "text/calendar"}, {"vcf", "text/vcard"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

namespace {

// An attachment with its name and, when the item gives one, a content id.
class ItemAttachment final : public vmime::defaultAttachment {
public:
    ItemAttachment(vmime::shared_ptr<const vmime::contentHandler> data, const vmime::mediaType& type,
                   const std::string& name, std::string content_id)
        : vmime::defaultAttachment(data, vmime::encoding(vmime::encodingTypes::BASE64), type, vmime::NULL_TEXT,
                                   vmime::word(name, MailLibraryUtf8())),
          content_id_(std::move(content_id)) {}

protected:
    void generatePart(vmime::shared_ptr<vmime::bodyPart> part) const override {
        vmime::defaultAttachment::generatePart(part);
        if (!content_id_.empty()) {
            part->getHeader()->getField(vmime::fields::CONTENT_ID)->setValue(vmime::messageId(content_id_));
        }
    }

private:
    std::string content_id_;
};

}  // namespace

// A content id kept to the characters a message id allows. An id without
// "@" stays as it is: the HTML body's "cid:" links name it so.
std::string CleanContentId(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u > 32 && u < 127 && c != '<' && c != '>' && c != '"' && c != '\\' && c != '(' && c != ')' &&
            c != ',' && c != ';' && c != ':' && c != '[' && c != ']') {
            out += c;
        }
    }
    return out;
}

namespace {

// The lines of a text, each without its line break; the break is CR LF or LF.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    }
    return lines;
}

// Whether data can travel as it is, without a transfer encoding, as the
// standards require of message and multipart parts: no NUL, no CR outside
// a line break, no line longer than 998 characters; 8-bit bytes only when
// allowed. Gives the encoding to declare ("7bit" or "8bit"), or nothing.
std::optional<std::string> UnencodedTransfer(std::string_view data, bool allow_8bit) {
    bool eight_bit = false;
    std::size_t line = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto u = static_cast<unsigned char>(data[i]);
        if (u == 0) return std::nullopt;
        if (u == '\r') {
            if (i + 1 == data.size() || data[i + 1] != '\n') return std::nullopt;
            continue;
        }
        if (u == '\n') {
            line = 0;
            continue;
        }
        if (++line > 998) return std::nullopt;
        if (u >= 0x80) eight_bit = true;
    }
    if (eight_bit && !allow_8bit) return std::nullopt;
    return std::string(eight_bit ? "8bit" : "7bit");
}

}  // namespace

// Whether the lines up to the first empty one (or the end) are header
// fields: each a name and a colon, or the continuation of the field before.
bool StartsWithHeaderFields(std::string_view text, std::size_t* body_start) {
    const std::vector<std::string_view> lines = SplitLines(text);
    std::size_t offset = 0;
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t next = text.find('\n', offset);
        offset = next == std::string_view::npos ? text.size() : next + 1;
        if (line.empty()) {
            if (body_start != nullptr) *body_start = offset;
            return any;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            if (!any) return false;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !IsFieldName(std::string(line.substr(0, colon)))) return false;
        any = true;
    }
    if (body_start != nullptr) *body_start = text.size();
    return any;
}

namespace {

// Whether every block of a delivery status (blocks of header fields
// separated by empty lines) is header fields.
bool IsFieldBlocks(std::string_view text) {
    bool any = false;
    while (!text.empty()) {
        while (text.starts_with("\r\n") || text.starts_with("\n")) text.remove_prefix(text.front() == '\r' ? 2 : 1);
        if (text.empty()) break;
        std::size_t next = 0;
        if (!StartsWithHeaderFields(text, &next)) return false;
        any = true;
        text.remove_prefix(next);
    }
    return any;
}

std::string WithCrLfLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The boundary a multipart body opens with ("--boundary" on its first line
// that is not empty); empty when it has none.
std::string OpeningBoundary(std::string_view body) {
    for (const std::string_view line : SplitLines(body)) {
        if (line.empty()) continue;
        if (!line.starts_with("--")) return {};
        std::string_view boundary = line.substr(2);
        while (!boundary.empty() && (boundary.back() == ' ' || boundary.back() == '\t')) boundary.remove_suffix(1);
        if (boundary.empty() || boundary.size() > 70) return {};
        for (char c : boundary) {
            const auto u = static_cast<unsigned char>(c);
            if (!std::isalnum(u) && std::string_view("'()+_,-./:=? ").find(c) == std::string_view::npos) return {};
        }
        return std::string(boundary);
    }
    return {};
}

// Whether a multipart body holds the boundary's closing line.
bool HasClosingBoundary(std::string_view body, const std::string& boundary) {
    const std::string close = "--" + boundary + "--";
    for (const std::string_view line : SplitLines(body)) {
        if (line.starts_with(close)) return true;
    }
    return false;
}

}  // namespace

// The header fields that name an attachment part: its disposition with the
// file name and its content id, as the library writes them.
std::string AttachmentNameFields(const std::string& name, const std::string& content_id) {
    vmime::header header;
    auto disposition = vmime::dynamicCast<vmime::contentDispositionField>(header.ContentDisposition());
    disposition->setValue(vmime::contentDisposition(vmime::contentDispositionTypes::ATTACHMENT));
    disposition->setFilename(vmime::word(name, MailLibraryUtf8()));
    if (!content_id.empty()) header.ContentId()->setValue(vmime::messageId(content_id));
    return GenerateMailText(header);
}

// A message/* (other than rfc822) or multipart/* attachment as a part that
// carries its data as it is, as the standards require of these types:
// - message/* data is header fields (blocks of them for a delivery status),
//   written with CR LF line breaks as 7bit or 8bit;
// - multipart/* data is a whole entity (its own Content-Type with the
//   boundary, then the body), or a body that opens with its boundary; the
//   bytes are written untouched, so a signed part stays verifiable.
// Nothing when the data cannot be carried so.
std::optional<std::string> CompositeAttachmentPart(const std::string& type, std::string_view data,
                                                   const std::string& name_fields) {
    const std::string major = type.substr(0, type.find('/'));
    const std::string minor = type.substr(type.find('/') + 1);
    if (major == "message") {
        const std::string text = WithCrLfLines(data);
        const bool fields = minor == "delivery-status" || minor == "global-delivery-status" ? IsFieldBlocks(text)
                                                                                             : StartsWithHeaderFields(text);
        if (!fields) return std::nullopt;
        const bool allow_8bit = minor != "partial" && minor != "external-body";
        const auto transfer = UnencodedTransfer(text, allow_8bit);
        if (!transfer) return std::nullopt;
        return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: " + *transfer + "\r\n" + name_fields +
               "\r\n" + text;
    }
    if (major != "multipart") return std::nullopt;
    std::size_t body_start = 0;
    std::string own_fields;
    std::string boundary;
    if (StartsWithHeaderFields(data, &body_start)) {
        // The entity's own header: its Content-Type names the boundary.
        for (const RawField& field : SplitHeaderFields(data.substr(0, body_start))) {
            const std::string name = AsciiLowered(field.name);
            if (name == "content-disposition" || name == "content-id") continue;
            if (name == "content-transfer-encoding") {
                const std::string value = AsciiLowered(field.value);
                if (value != "7bit" && value != "8bit" && value != "binary") return std::nullopt;
            }
            if (name == "content-type") {
                vmime::header parsed;
                parsed.parse(MailLibraryParseContext(), "Content-Type: " + field.value + "\r\n");
                const auto content_type =
                    parsed.findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE);
                const auto media =
                    content_type ? vmime::dynamicCast<const vmime::mediaType>(content_type->getValue()) : nullptr;
                if (!media || AsciiLowered(media->getType()) != "multipart" || !content_type->hasBoundary()) return std::nullopt;
                boundary = content_type->getBoundary();
            }
            own_fields.append(data, field.begin, field.end - field.begin);
        }
        if (!own_fields.empty() && own_fields.back() != '\n') own_fields += "\r\n";
    } else {
        body_start = 0;
        boundary = OpeningBoundary(data);
        if (boundary.empty()) return std::nullopt;
        own_fields = "Content-Type: " + type + "; boundary=\"" + boundary + "\"\r\n";
    }
    const std::string_view body = data.substr(body_start);
    if (boundary.empty() || !HasClosingBoundary(body, boundary)) return std::nullopt;
    if (std::memchr(body.data(), '\0', body.size()) != nullptr) return std::nullopt;
    return own_fields + name_fields + "\r\n" + std::string(body);
}

namespace {

void AddAttachments(const vmime::shared_ptr<vmime::message>& message, const AttachmentLists& lists) {
    for (std::size_t i = 0; i < lists.Size(); ++i) {
        try {
            std::optional<std::string> storage;
            const std::optional<std::string_view> view = AttachmentData(lists, i, storage);
            if (!view) continue;
            std::optional<std::string> data = std::move(storage);
            if (!data) data.emplace(*view);
            const std::string name = OneLine(lists.file_names[i]);
            std::string type = AttachmentType(lists.mime_tags[i], name);
            const std::string shown_name = name.empty() ? std::string("attachment") : name;
            const std::string content_id = CleanContentId(lists.content_ids[i].empty() ? name : lists.content_ids[i]);
            if (type == "message/rfc822") {
                auto attached = vmime::make_shared<vmime::message>();
                try {
                    if (StartsWithHeaderFields(*data)) {
                        attached->parse(MailLibraryParseContext(), *data);
                        vmime::attachmentHelper::addAttachment(message, attached);
                        continue;
                    }
                } catch (const std::exception& failure) {
                    RethrowOutOfMemory(failure);
                }
                type = "application/octet-stream";  // not a message after all: its bytes
            } else if (type.starts_with("message/") || type.starts_with("multipart/")) {
                if (auto part = CompositeAttachmentPart(type, *data, AttachmentNameFields(shown_name, content_id))) {
                    message->getBody()->appendPart(vmime::make_shared<VerbatimBodyPart>(std::move(*part)));
                    continue;
                }
                // These types may not be encoded; data that cannot travel
                // as it is goes as plain bytes.
                type = "application/octet-stream";
            }
            auto content = vmime::make_shared<vmime::stringContentHandler>(*data);
            const std::size_t slash = type.find('/');
            auto attachment = vmime::make_shared<ItemAttachment>(
                content, vmime::mediaType(type.substr(0, slash), type.substr(slash + 1)), shown_name, content_id);
            vmime::attachmentHelper::addAttachment(message, attachment);
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            // That attachment is left out; the next one is added.
        }
    }
}

std::optional<std::string> MetaCharset(std::string_view html) {
    const std::string lower = AsciiLowered(html.substr(0, std::min<std::size_t>(html.size(), 4096)));
    const std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t start = at + 8;
    while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'' || lower[start] == ' ')) ++start;
    std::size_t end = start;
    while (end < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[end])) || lower[end] == '-' ||
                                  lower[end] == '_' || lower[end] == ':' || lower[end] == '.')) {
        ++end;
    }
    if (end == start) return std::nullopt;
    return lower.substr(start, end - start);
}

}  // namespace

std::string CharsetOfCodePage(std::uint32_t code_page) {
    switch (code_page) {
        case 65001: return "utf-8";
        case 20127: return "us-ascii";
        case 28591: return "iso-8859-1";
        case 28592: return "iso-8859-2";
        case 28595: return "iso-8859-5";
        case 28597: return "iso-8859-7";
        case 28605: return "iso-8859-15";
        case 20866: return "koi8-r";
        case 21866: return "koi8-u";
        case 932: return "shift_jis";
        case 936: return "gb2312";
        case 949: return "ks_c_5601-1987";
        case 950: return "big5";
        case 50220: return "iso-2022-jp";
        case 51932: return "euc-jp";
        case 51949: return "euc-kr";
        case 54936: return "gb18030";
        case 874: return "windows-874";
        default:
            if (code_page >= 1250 && code_page <= 1258) return "windows-" + std::to_string(code_page);
            return {};
    }
}

std::string SystemCodePageMimeCharset() { return CharsetOfCodePage(SystemAnsiCodePage()); }

std::string HtmlBodyCharset(std::uint32_t internet_code_page, std::string_view html, std::uint32_t message_code_page) {
    if (std::string charset = CharsetOfCodePage(internet_code_page); !charset.empty()) return charset;
    if (auto meta = MetaCharset(html)) return *meta;
    if (IsValidUtf8(html)) return "utf-8";
    if (std::string charset = CharsetOfCodePage(message_code_page); !charset.empty()) return charset;
    return SystemCodePageMimeCharset();
}

std::string CheckedMediaType(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == text.size()) return {};
    static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == slash) continue;
        const auto u = static_cast<unsigned char>(text[i]);
        if (u <= 32 || u >= 127 || kSpecials.find(text[i]) != std::string_view::npos) return {};
    }
    return AsciiLowered(text);
}

namespace {

// The body of a message as its text part carries it: the request's bytes
// (read from its body file when it names one) converted to the part's
// charset, and the part's type. False when the body file cannot be read.
struct PreparedBody {
    std::string bytes;
    bool html = false;
    std::string charset = vmime::charsets::UTF_8;
};

bool PrepareBody(const MhtRequest& request, PreparedBody& body) {
    body.bytes = request.body_text;
    if (!request.body_file.empty()) {
        auto read = ReadWholeFile(request.body_file);
        if (!read) return false;
        body.bytes = std::move(*read);
    }
    std::string& bytes = body.bytes;
    switch (request.body_kind) {
        case MhtBodyKind::kHtml:
            body.html = true;
            body.charset = request.body_charset.empty() ? SystemCodePageMimeCharset() : request.body_charset;
            break;
        case MhtBodyKind::kPlain8Bit: {
            const char* code_page = request.body_charset.empty() ? nullptr : request.body_charset.c_str();
            bytes = CodePageToUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, code_page);
            break;
        }
        case MhtBodyKind::kPlainUtf16:
            bytes = Utf16LeToUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            break;
        case MhtBodyKind::kPlainUtf8:
        case MhtBodyKind::kNone:
            break;
    }
    // A text body ends at its first zero character, as the item's own
    // string values do.
    if (request.body_kind != MhtBodyKind::kHtml) {
        if (const std::size_t zero = bytes.find('\0'); zero != std::string::npos) bytes.resize(zero);
    }
    return true;
}

// The message composed through the library's message tree.
std::string ComposeWithLibrary(const MhtRequest& request, const PreparedBody& body) {
    const std::lock_guard composing(MailLibraryCompositionLock());
    auto message = vmime::make_shared<vmime::message>();
    auto header = message->getHeader();
    const bool replace_date = request.delivery_time != 0 && FileTimeToUtc(request.delivery_time).has_value();
    CopiedHeaders copied;
    try {
        copied = CopyTransportHeaders(request.transport_headers, *header, replace_date);
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // Headers that do not parse are left out; the message is built without them.
    }
    if (!copied.from && (!request.sender.address.empty() || !request.sender.name.empty())) {
        header->removeAllFields(vmime::fields::FROM);
        header->From()->setValue(AddressValue<vmime::mailbox>({request.sender}));
    }
    if (!copied.subject) {
        header->removeAllFields(vmime::fields::SUBJECT);
        header->Subject()->setValue(vmime::text(OneLine(request.subject), MailLibraryUtf8()));
    }
    if (replace_date) {
        const std::tm utc = *FileTimeToUtc(request.delivery_time);
        header->Date()->setValue(vmime::datetime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                                                 utc.tm_min, utc.tm_sec, vmime::datetime::GMT));
    }
    header->getField(vmime::fields::MIME_VERSION)->setValue(std::string("1.0"));

    const vmime::mediaType type(vmime::mediaTypes::TEXT,
                                body.html ? vmime::mediaTypes::TEXT_HTML : vmime::mediaTypes::TEXT_PLAIN);
    // Encoded by the program's own writer, which never splits a line break
    // (the library's soft break may fall between a CR and its LF); the
    // library writes it as it stands.
    const vmime::encoding quoted(vmime::encodingTypes::QUOTED_PRINTABLE);
    auto content = vmime::make_shared<vmime::stringContentHandler>(QuotedPrintable(body.bytes), quoted);
    if (request.attachments.Size() == 0) {
        message->getBody()->setContents(content, type, vmime::charset(body.charset), quoted);
    } else {
        // multipart/mixed: the body first, then one part per attachment.
        message->getBody()->setContentType(vmime::mediaType(vmime::mediaTypes::MULTIPART,
                                                            vmime::mediaTypes::MULTIPART_MIXED));
        auto text_part = vmime::make_shared<vmime::bodyPart>();
        text_part->getBody()->setContents(content, type, vmime::charset(body.charset), quoted);
        message->getBody()->appendPart(text_part);
        AddAttachments(message, request.attachments);
    }
    return GenerateMailText(*message);
}

}  // namespace

std::optional<std::string> MimeMessageBuilder::ComposeMessage(const MhtRequest& request, std::string& error) {
    UseMailLibraryDefaults();
    error.clear();
    try {
        PreparedBody body;
        if (!PrepareBody(request, body)) {
            error = "Unable to read the body file";
            return {};
        }
        std::optional<std::string> text;
        if (composition_ != MimeComposition::kLibrary) {
            const MimeBodyText body_text{body.bytes, body.html ? "text/html" : "text/plain", body.charset};
            try {
                text = ComposeMimeDirectly(request, body_text);
            } catch (const std::exception& failure) {
                RethrowOutOfMemory(failure);
                // The library composes it, and says what fails.
                text.reset();
            }
            if (!text && composition_ == MimeComposition::kDirectOnly) {
                error = "Unable to compose the message directly";
                return {};
            }
        }
        // The direct composer completes the recipients itself, before the
        // body is written.
        if (!text) {
            text = ComposeWithLibrary(request, body);
            if (const auto& recipients = request.complete_recipients) {
                CompleteRecipientsInPlace(*text, recipients->to, recipients->cc, recipients->bcc);
            }
        }
        return text;
    } catch (const std::exception& failure) {
        error = "Unable to compose the message: " + FailureReason(failure);
        return std::nullopt;
    }
}

std::filesystem::path MimeMessageBuilder::WriteMhtFile(const MhtRequest& request, std::string& error) {
    std::optional<std::string> composed = ComposeMessage(request, error);
    if (!composed) return {};
    const std::string& text = *composed;
    try {
        if (!request.output_file.empty()) {
            if (RewriteWorkFile(request.output_file, text)) return request.output_file;
            error = "Unable to write the message file";
            return {};
        }
        const std::filesystem::path path = request.work_folder / (NewGuidText() + ".mht");
        std::error_code create_error;
        std::unique_ptr<FileSink> file = FileSink::Create(path, create_error);
        if (!file) {
            error = "Unable to create the message file";
            return {};
        }
        if (request.made_files != nullptr) request.made_files->Note(path);
        try {
            file->Append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        } catch (const std::system_error&) {
            file.reset();
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
            error = "Unable to write the message file";
            return {};
        }
        return path;
    } catch (const std::exception& failure) {
        error = "Unable to write the message file: " + FailureReason(failure);
        return {};
    }
}

}  // namespace pst
