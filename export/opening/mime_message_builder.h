// Composition of an item's message file: a MIME message in the session's
// work folder, made from the item's own internet headers, its body and its
// attachment files, written directly (direct_mime_composer.h) or with the
// MIME library, the same text either way. Text is UTF-8 throughout; every
// header value that comes from the file (subject, names, MIME tags, content
// ids) is cleaned of line breaks and encoded by the library, so it cannot
// break or inject header lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/items/attachment_lists.h"
#include "export/opening/mail_message.h"

namespace pst {

class MadeWorkFiles;

enum class MhtBodyKind {
    kNone,        // no body file: an empty text part
    kHtml,        // HTML bytes, declared in body_charset
    kPlain8Bit,   // 8-bit text in the code page body_charset
    kPlainUtf16,  // UTF-16LE text
    kPlainUtf8,   // UTF-8 text
};

struct MhtRequest {
    std::filesystem::path work_folder;
    // Where a new message file made in work_folder is noted, when given.
    MadeWorkFiles* made_files = nullptr;
    std::filesystem::path body_file;
    MhtBodyKind body_kind = MhtBodyKind::kNone;
    // kHtml: the charset the HTML is declared in; kPlain8Bit: the code page
    // (an iconv name) the text is read in. Empty: the system's ANSI code page.
    std::string body_charset;
    // A body given in memory (body_file empty): the bytes a body file of
    // body_kind would hold (UTF-8 for kHtml and kPlainUtf8 as built here).
    std::string body_text;
    AttachmentLists attachments;
    std::uint64_t delivery_time = 0;   // FILETIME; 0 keeps the headers' date
    std::string subject;               // used when the headers have none
    std::string transport_headers;     // the item's internet headers, may be empty
    MailAddress sender;                // used when the headers have no From
    // Saving: the recipient texts the message is completed with as it is
    // composed (CompleteRecipientsInText on its header), so that the file is
    // written once.
    struct Recipients {
        std::string to, cc, bcc;
    };
    std::optional<Recipients> complete_recipients;
    // When set, the message is written over this file in place
    // (RewriteWorkFile) rather than into a new file in work_folder.
    std::filesystem::path output_file;
    // Saving through the engine to a target that takes only the
    // attachments' bytes from the message (not its text): an attachment
    // the direct composer writes is carried as it is, "binary", instead of
    // in base64, and the multipart boundary is one its bytes do not hold.
    // The message is then no mail to hand to anyone else.
    bool unencoded_attachments = false;
};

// How a message is composed: directly (direct_mime_composer.h) when the
// direct composer is sure of the text and through the library's message
// tree otherwise; through the library alone; or directly alone (nothing
// when the direct composer leaves the message to the library). The last
// two let tests hold the two compositions against each other.
enum class MimeComposition { kDirectWhenCertain, kLibrary, kDirectOnly };

class MimeMessageBuilder {
public:
    explicit MimeMessageBuilder(MimeComposition composition = MimeComposition::kDirectWhenCertain)
        : composition_(composition) {}
    virtual ~MimeMessageBuilder() = default;

    // Writes the message to a new file "<GUID>.mht" in the work folder (or
    // over output_file) and returns its path; empty, with error set, when no
    // message could be composed (no partial file is left).
    //
    // The item's own header fields pass into the message except the content
    // fields and MIME-Version (rebuilt) and, when delivery_time is a date,
    // Date (set from it). An attachment whose MIME tag is no valid type gets
    // one from its name's extension; a message file attached (".eml" or an
    // rfc822 tag) that parses is attached as a message/rfc822 part.
    std::filesystem::path WriteMhtFile(const MhtRequest& request, std::string& error);
    // The same message as text, for a consumer in this program that takes
    // it in memory (output_file and work_folder are not used); nothing, with
    // error set, when no message could be composed.
    std::optional<std::string> ComposeMessage(const MhtRequest& request, std::string& error);

private:
    MimeComposition composition_;
};

// The charset to declare an HTML body in: the item's internet code page
// (0x3FDE) when it names one, else the HTML's own meta charset, else
// "utf-8" for HTML that is valid UTF-8, else the message's code page for
// its 8-bit text (0x3FFD), else the system's ANSI code page.
std::string HtmlBodyCharset(std::uint32_t internet_code_page, std::string_view html,
                            std::uint32_t message_code_page = 0);

// The charset name of a Windows code page ("windows-1252" for 1252,
// "utf-8" for 65001, ...); empty for code pages without one. A name for
// MIME labels: text is converted with the iconv names of
// platform/windows_code_page.h, which follow the Windows tables.
std::string CharsetOfCodePage(std::uint32_t code_page);

// The MIME name of the system's ANSI code page ("windows-1251").
std::string SystemCodePageMimeCharset();

// Turns a recipient text (entries separated by ";", each "name<address>" or
// an address) into mailboxes, the address taken from inside <...> when there
// is one. An empty entry ends the list.
std::vector<MailAddress> FormatRecipientList(std::string_view text);

// The message text with its recipients completed as CompleteMessageRecipients
// does it; nothing when it needs no change.
std::optional<std::string> CompleteRecipientsInText(std::string_view message, std::string_view to,
                                                    std::string_view cc, std::string_view bcc);

// The same completion on a message in memory: the header is rewritten in
// place, the body not copied. False when it needed no change.
bool CompleteRecipientsInPlace(std::string& message, std::string_view to, std::string_view cc,
                               std::string_view bcc);

// Completes the recipients of a message file: for To, then Bcc, then Cc,
// when none of the message's addresses of that kind holds an at sign after
// its first character, the given text's recipients replace the kind's; a
// field the message has already is replaced only by a text that names an
// internet address. The file is rewritten through a new file that takes its
// place (ReplaceWorkFile); false when it cannot be read or written (the file
// is then unchanged).
bool CompleteMessageRecipients(const std::filesystem::path& message_file, std::string_view to,
                               std::string_view cc, std::string_view bcc);

// Rewrites the message file of a contact, distribution list, task, journal
// entry or calendar item for saving: the subject becomes type + ":" + the
// old subject, a Date field is set to the delivery time (the current time
// when it is no date after 1900), and the body: the RTF body's text when
// rtf_file is given; otherwise, when the message's text and HTML bodies are
// both blank (IsBlankText), the item's field text (its values HTML-escaped,
// each line a paragraph in the HTML body). The message's own header fields
// keep their text. The new file is written beside the old one and then takes
// its place (ReplaceWorkFile), so a failure leaves the message file as it
// was: false, with error set.
bool WriteItemHtml(const std::filesystem::path& message_file, std::string_view item_text,
                   const std::filesystem::path& rtf_file, std::uint64_t delivery_time, std::string_view type,
                   std::string& error);
// The message WriteItemHtml writes, made from the message's text in memory;
// nothing, with error set, when the message cannot be rewritten.
std::optional<std::string> ItemHtmlMessage(std::string_view message_text, std::string_view item_text,
                                           const std::filesystem::path& rtf_file, std::uint64_t delivery_time,
                                           std::string_view type, std::string& error);

// The attachment file names of a message file, then the subjects of its
// attached messages, empty ones left out.
std::vector<std::string> ListAttachmentNames(const std::filesystem::path& message_file);

// A MIME media type token pair as "type/subtype" in lower case when text is
// one (RFC 2045 token characters only); empty otherwise.
std::string CheckedMediaType(std::string_view text);

// The whole content of a file; nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// The data of attachment i: the bytes held in the lists, or its file's,
// read into storage; nothing when the file cannot be read.
std::optional<std::string_view> AttachmentData(const AttachmentLists& lists, std::size_t i,
                                               std::optional<std::string>& storage);

}  // namespace pst
