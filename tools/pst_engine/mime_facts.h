// What the engine takes from an item's MIME message: the subject, the
// sender, the recipients and the date of its header, and its parts that
// are no multipart, in document order, each with its type, names, content
// id and contents.
//
// Two readers give the facts: ReadMimeFactsWithLibrary parses the whole
// message with the MIME library; the fast reader (fast_mime_reader.h)
// finds the same fields and parts itself and leaves a part's contents
// encoded until they are asked for. Both read the values of the fields
// they use with the library's own field parsers, so a field reads the same
// whichever reader found it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/opening/mail_message.h"

namespace vmime {
class headerField;
}

namespace pst::engine_process {

// Parts nested deeper than this in multiparts are passed over.
inline constexpr int kMaxMimePartDepth = 64;

// How a part's stored bytes are decoded.
enum class MimeTransferEncoding { kIdentity, kBase64, kQuotedPrintable };

// One part that is no multipart.
struct MimeLeafPart {
    std::string type = "text";  // the media type as the library reads it
    std::string subtype = "plain";
    std::string charset;            // the Content-Type charset; empty when none
    std::string file_name;          // the disposition's file name, else the type's name
    bool attachment_disposition = false;
    std::optional<std::string> content_id;  // the Content-ID field's value as written

    // The decoded contents: held when the library decoded them, else decoded
    // from the stored bytes on every call (which stay in the message text).
    std::string Contents() const;
    // The same as bytes, decoded straight into them.
    std::vector<std::uint8_t> ContentBytes() const;
    bool operator==(const MimeLeafPart& other) const;

    std::optional<std::string> decoded;
    std::string_view encoded;
    MimeTransferEncoding encoding = MimeTransferEncoding::kIdentity;
};

struct MimeFacts {
    // Whether the header reads at all; the addresses and the subject are
    // only set when it does.
    bool parsed = false;
    std::string subject;
    MailAddress from;
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> bcc;
    std::optional<std::uint64_t> date;  // FILETIME
    std::vector<MimeLeafPart> parts;

    bool operator==(const MimeFacts&) const = default;
};

// The whole message parsed by the MIME library (the reader the fast one
// falls back to, and its reference in the tests).
MimeFacts ReadMimeFactsWithLibrary(std::string_view text);

// The facts of a message: the fast reader's where it reads the message with
// certainty, else the library's.
MimeFacts ReadMimeFacts(std::string_view text);

// Where a header stands: the message's own, or a part's within a multipart.
// The library reads the message's header as the engine asks it to (8-bit
// text as UTF-8) but the parts' headers with its default settings (8-bit
// text as US-ASCII), and so must the fast reader.
enum class MimeHeaderPlace { kMessage, kPart };

// What the two readers share: one field's value parsed by the library as it
// parses that field within a message, and the facts taken from such fields.
// ParseMimeField is null when the value cannot be parsed.
std::shared_ptr<vmime::headerField> ParseMimeField(std::string_view name, std::string_view value,
                                                   MimeHeaderPlace place = MimeHeaderPlace::kMessage);
void ReadContentTypeField(const vmime::headerField& field, MimeLeafPart& part);
void ReadContentDispositionField(const vmime::headerField& field, MimeLeafPart& part);
std::string ContentIdOfField(const vmime::headerField& field);
// The Date field as a FILETIME; nothing when it is no date.
std::optional<std::uint64_t> DateOfField(const vmime::headerField& field);
// Bytes decoded by the library's decoder for the encoding (so the fast
// reader decodes what it cannot decode itself exactly as the library).
std::string DecodeWithLibrary(std::string_view encoded, std::string_view encoding_name);

}  // namespace pst::engine_process
