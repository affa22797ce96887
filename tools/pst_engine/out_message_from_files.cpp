/*
 * Builds the writer's OutMessage for an item from its files. The engine property records come
 * first; the job facts, then default values, then the MIME header only fill in ids still missing,
 * because PropertyList adds each tagged id once. BuildFromMime sorts the MIME leaf parts into the
 * first inline text and HTML bodies and attachments, builds attached messages recursively up to
 * kMaxAttachedMessageDepth, and adds recipients from To, Cc and Bcc. ReadItemFiles loads the three
 * files from a work folder, where only the message file is required.
 */
#include "tools/pst_engine/out_message_from_files.h"

#include <bitset>
#include <ctime>
#include <iterator>

#include <vmime/vmime.hpp>

#include "platform/failure_reason.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "export/opening/mail_message.h"
#include "platform/code_page.h"
#include "platform/filetime.h"
#include "platform/utf16.h"
#include "tools/pst_engine/engine_input_file.h"
#include "tools/pst_engine/html_inline_pictures.h"
#include "tools/pst_engine/mime_facts.h"

namespace pst::engine_process {
namespace {

using writer::OutAttachment;
using writer::OutMessage;
using writer::OutProperty;

// UTF-8 converted to UTF-16LE bytes, the form a Unicode property holds.
OutProperty Text(std::uint16_t id, std::string_view text) {
    OutProperty property;
    property.id = id;
    property.type = prop_type::kUnicode;
    property.value.bytes = Utf8ToUtf16Le(text);
    return property;
}

OutProperty Int32(std::uint16_t id, std::int32_t value) {
    OutProperty property;
    property.id = id;
    property.type = prop_type::kInt32;
    property.value.bytes.resize(4);
    // The cast keeps a negative value's two's-complement bits; -1 becomes FF FF FF FF.
    WriteLe32(property.value.bytes.data(), static_cast<std::uint32_t>(value));
    return property;
}

OutProperty Time(std::uint16_t id, std::uint64_t filetime) {
    OutProperty property;
    property.id = id;
    property.type = prop_type::kSysTime;
    property.value.bytes.resize(8);
    // A FILETIME stored as 8 little-endian bytes.
    WriteLe64(property.value.bytes.data(), filetime);
    return property;
}

OutProperty Binary(std::uint16_t id, std::vector<std::uint8_t> bytes) {
    OutProperty property;
    property.id = id;
    property.type = prop_type::kBinary;
    property.value.bytes = std::move(bytes);
    return property;
}

// Adds tagged properties whose ids the list does not hold yet.
class PropertyList {
public:
    // Named properties are not recorded, so a named property never blocks a tagged one with the
    // same id. The list keeps a reference, so the vector must outlive it.
    explicit PropertyList(std::vector<OutProperty>& properties) : properties_(properties) {
        for (const OutProperty& property : properties_) {
            if (!property.name) ids_.set(property.id);
        }
    }
    bool Has(std::uint16_t id) const { return ids_.test(id); }
    void AddMissing(OutProperty property) {
        if (Has(property.id)) return;
        ids_.set(property.id);
        properties_.push_back(std::move(property));
    }
    // A text property, converted only when its id is missing.
    void AddMissingText(std::uint16_t id, std::string_view text) {
        // The text is converted only when the id is missing.
        if (!Has(id)) AddMissing(Text(id, text));
    }

private:
    std::vector<OutProperty>& properties_;
    // One bit for each 16-bit id (65536 bits, 8 KiB), so Has takes constant time.
    std::bitset<0x10000> ids_;  // the tagged ids the list holds
};

// Body text in UTF-8 from its declared charset (US-ASCII when none is given;
// bytes that are no UTF-8 then are read in the system's ANSI code page).
std::string TextToUtf8(const std::string& bytes, const std::string& charset) {
    if (!charset.empty()) {
        // When conversion from the declared charset fails, the code falls through to the
        // undeclared path below.
        try {
            std::string out;
            vmime::charset::convert(bytes, out, vmime::charset(charset), vmime::charset("utf-8"));
            return out;
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
        }
    }
    const std::u16string check = Utf8ToUtf16(bytes);
    // Text whose round trip through UTF-16 gives back the same bytes is kept as UTF-8; any other
    // is read in the ANSI code page.
    if (Utf16ToUtf8(check) == bytes) return bytes;
    return CodePageToUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The message's first inline text and HTML parts are its bodies; they are
// decoded only for a message whose properties lack them.
struct MimeParts {
    // Both point into the MimeFacts being read, so they are valid only while it lives.
    const MimeLeafPart* text_body = nullptr;
    const MimeLeafPart* html_body = nullptr;
    std::vector<OutAttachment> attachments;
};

OutMessage BuildFromMime(std::string_view mime_text, const EnginePropertyFileContents* properties,
                         const ItemJobFacts* job, int depth, AttachmentContents wanted);

bool AttachmentContentsWanted(const MimeLeafPart& part, const OutAttachment& attachment, AttachmentContents wanted) {
    switch (wanted) {
        case AttachmentContents::kAll:
            // With kPicturesWithContentId, only parts with a Content-ID that IsInlinablePicture
            // accepts keep their bytes; with kNone, no part does.
            return true;
        case AttachmentContents::kPicturesWithContentId:
            return part.content_id.has_value() && IsInlinablePicture(attachment);
        case AttachmentContents::kNone:
            break;
    }
    return false;
}

void AddPart(const MimeLeafPart& part, int message_depth, AttachmentContents wanted, MimeParts& parts) {
    const bool inline_text = part.type == vmime::mediaTypes::TEXT && !part.attachment_disposition && part.file_name.empty();
    // Only the first of each kind is a body; a second inline text/plain part becomes an
    // attachment.
    if (inline_text && part.subtype == vmime::mediaTypes::TEXT_PLAIN && parts.text_body == nullptr) {
        parts.text_body = &part;
        return;
    }
    if (inline_text && part.subtype == vmime::mediaTypes::TEXT_HTML && parts.html_body == nullptr) {
        parts.html_body = &part;
        return;
    }
    OutAttachment attachment;
    std::optional<std::size_t> data_at;  // where the attachment's bytes go
    const std::string mime_tag = part.type + "/" + part.subtype;
    // Past the depth limit an attached message falls to the by-value branch and stays as its
    // bytes.
    if (part.type == vmime::mediaTypes::MESSAGE && part.subtype == vmime::mediaTypes::MESSAGE_RFC822 &&
        message_depth < kMaxAttachedMessageDepth) {
        const std::string data = part.Contents();
        // The attached message has no property file and no job, so it is built from its MIME text
        // alone.
        attachment.embedded = std::make_unique<OutMessage>(BuildFromMime(data, nullptr, nullptr, message_depth + 1, wanted));
        attachment.properties.push_back(Int32(kPropAttachMethod, kAttachEmbeddedMessage));
        // An empty object property stands where the embedded message goes.
        OutProperty object;
        object.id = kPropAttachData;
        object.type = prop_type::kObject;
        attachment.properties.push_back(std::move(object));
        std::string name = part.file_name;
        MailMessage inner;
        // Without a file name, the inner subject names it; if the inner header does not load,
        // there is no display name.
        if (name.empty() && inner.LoadFromText(data)) name = inner.GetSubject();
        if (!name.empty()) attachment.properties.push_back(Text(kPropDisplayName, name));
    } else {
        attachment.properties.push_back(Int32(kPropAttachMethod, kAttachByValue));
        // Its bytes are put in below, once its names tell whether they are wanted.
        data_at = attachment.properties.size();
        // Placeholder whose index data_at keeps for the bytes.
        attachment.properties.push_back(Binary(kPropAttachData, {}));
        const std::string& file_name = part.file_name;
        if (!file_name.empty()) {
            attachment.properties.push_back(Text(kPropAttachLongFilename, file_name));
            attachment.properties.push_back(Text(kPropAttachFilename, file_name));
            attachment.properties.push_back(Text(kPropDisplayName, file_name));
            // The extension keeps its dot and is taken from the last one: "report.pdf" gives
            // ".pdf", "a.tar.gz" gives ".gz".
            if (const std::size_t dot = file_name.rfind('.'); dot != std::string::npos) {
                attachment.properties.push_back(Text(kPropAttachExtension, file_name.substr(dot)));
            }
        }
    }
    attachment.properties.push_back(Text(kPropAttachMimeTag, mime_tag));
    if (part.content_id) {
        std::string content_id = *part.content_id;
        // "<img1@x>" becomes "img1@x"; "<>" becomes empty and is not stored.
        if (content_id.size() >= 2 && content_id.front() == '<' && content_id.back() == '>') {
            content_id = content_id.substr(1, content_id.size() - 2);
        }
        if (!content_id.empty()) attachment.properties.push_back(Text(kPropAttachContentId, content_id));
    }
    // A document that only names its attachments leaves their bytes encoded.
    if (data_at && AttachmentContentsWanted(part, attachment, wanted)) {
        // Only by-value attachments have data_at, so attached messages get no bytes here.
        attachment.properties[*data_at].value.bytes = part.ContentBytes();
    }
    parts.attachments.push_back(std::move(attachment));
}

std::vector<OutProperty> Recipient(const MailAddress& address, std::int32_t kind, std::int32_t row) {
    std::vector<OutProperty> properties;
    properties.push_back(Int32(kPropRowId, row));
    properties.push_back(Int32(kPropRecipientType, kind));
    // The display name falls back to the address; the address properties are set only when there
    // is an address.
    properties.push_back(Text(kPropDisplayName, address.name.empty() ? address.address : address.name));
    if (!address.address.empty()) {
        properties.push_back(Text(kPropAddressType, "SMTP"));
        properties.push_back(Text(kPropEmailAddress, address.address));
        properties.push_back(Text(kPropSmtpAddress, address.address));
    }
    return properties;
}

// A subject as stored in a PST may begin with the marker U+0001 and one
// character that gives the length of its prefix ("RE: "); item files and
// readers expect the plain subject.
void DropSubjectPrefixMarker(std::vector<OutProperty>& properties) {
    for (OutProperty& property : properties) {
        if (property.name || property.id != kPropSubject) continue;
        std::vector<std::uint8_t>& bytes = property.value.bytes;
        // In Unicode, the marker and the length character are two UTF-16LE units, so 4 bytes go
        // (01 00 04 00 before "RE: "); in String8 they are 2 bytes.
        if (property.type == prop_type::kUnicode && bytes.size() >= 4 && bytes[0] == 0x01 && bytes[1] == 0x00) {
            bytes.erase(bytes.begin(), bytes.begin() + 4);
            // A stored terminator left alone after the marker would make
            // the subject one NUL character instead of empty.
            while (bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0) bytes.resize(bytes.size() - 2);
        } else if (property.type == prop_type::kString8 && bytes.size() >= 2 && bytes[0] == 0x01) {
            bytes.erase(bytes.begin(), bytes.begin() + 2);
            while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
        }
    }
}

OutMessage BuildFromMime(std::string_view mime_text, const EnginePropertyFileContents* properties,
                         const ItemJobFacts* job, int depth, AttachmentContents wanted) {
    OutMessage out;
    // Stored records come first, so every fallback below yields to them.
    if (properties) out.properties = ToOutProperties(properties->records);
    // Only stored subjects are touched; those added below come from the job or the header.
    DropSubjectPrefixMarker(out.properties);
    PropertyList list(out.properties);

    const MimeFacts facts = ReadMimeFacts(mime_text);
    MimeParts parts;
    // AddPart keeps pointers into facts.parts, which lives until the return.
    for (const MimeLeafPart& part : facts.parts) AddPart(part, depth, wanted, parts);

    if (job) {
        // The job comes before the MIME header, so its subject and delivery time win over the
        // header's.
        if (!job->message_class.empty()) list.AddMissingText(kPropMessageClass, job->message_class);
        if (!job->subject.empty()) list.AddMissingText(kPropSubject, job->subject);
        if (job->delivery_time) list.AddMissing(Time(kPropMessageDeliveryTime, *job->delivery_time));
        if (job->message_flags) list.AddMissing(Int32(kPropMessageFlags, *job->message_flags));
        if (job->icon_index) list.AddMissing(Int32(kPropIconIndex, *job->icon_index));
        if (job->importance) list.AddMissing(Int32(kPropImportance, *job->importance));
    }
    // IPM.Note only when neither the records nor the job gave a class.
    list.AddMissingText(kPropMessageClass, "IPM.Note");
    if (facts.parsed) {
        if (!facts.subject.empty()) list.AddMissingText(kPropSubject, facts.subject);
        const MailAddress& from = facts.from;
        if (!from.name.empty() || !from.address.empty()) {
            const std::string name = from.name.empty() ? from.address : from.name;
            list.AddMissingText(kPropSenderName, name);
            list.AddMissingText(kPropSentRepresentingName, name);
            if (!from.address.empty()) {
                list.AddMissingText(kPropSenderAddressType, "SMTP");
                list.AddMissingText(kPropSenderEmailAddress, from.address);
                list.AddMissingText(kPropSentRepresentingEmailAddress, from.address);
            }
        }
        std::int32_t row = 0;
        // Kinds 1, 2 and 3 are the MAPI To, Cc and Bcc types. Rows run on across the lists: two To
        // and one Cc give rows 0 and 1 of kind 1 and row 2 of kind 2.
        for (const auto& [kind, addresses] : {std::pair{1, &facts.to}, std::pair{2, &facts.cc}, std::pair{3, &facts.bcc}}) {
            for (const MailAddress& address : *addresses) {
                // Blank entries are skipped without using a row number.
                if (address.name.empty() && address.address.empty()) continue;
                out.recipients.push_back(Recipient(address, kind, row++));
            }
        }
    }
    if (facts.date) {
        // The header date fills both times, each only where still missing.
        list.AddMissing(Time(kPropClientSubmitTime, *facts.date));
        list.AddMissing(Time(kPropMessageDeliveryTime, *facts.date));
    }
    if (parts.text_body && !list.Has(kPropBody)) {
        // Has is checked first because TextToUtf8 would run before AddMissingText could refuse the
        // text.
        list.AddMissingText(kPropBody, TextToUtf8(parts.text_body->Contents(), parts.text_body->charset));
    }
    // HTML keeps its bytes; its charset travels in its meta tag or the message's code page.
    if (parts.html_body && !list.Has(kPropHtml)) list.AddMissing(Binary(kPropHtml, parts.html_body->ContentBytes()));
    // Attachments come only from the MIME parts.
    out.attachments = std::move(parts.attachments);
    return out;
}

}  // namespace

OutMessage BuildItemMessage(std::string_view mime_text, const EnginePropertyFileContents* properties,
                            const ItemJobFacts* job, AttachmentContents wanted) {
    // Depth 0 is the item itself; attached messages count up from it.
    return BuildFromMime(mime_text, properties, job, 0, wanted);
}

std::optional<ItemFiles> ReadItemFiles(EngineInputFolders& inputs, const std::filesystem::path& work_folder,
                                       std::string& error) {
    ItemFiles files;
    auto mime = inputs.Read(work_folder, kItemMessageFileName, kMaxItemMessageFileSize);
    // Without the message file there is no item.
    if (!mime) {
        error = "the item's message file cannot be read";
        return std::nullopt;
    }
    files.mime_text = std::move(*mime);
    // The property and job files are optional; one that cannot be read leaves its field unset.
    if (const auto bytes = inputs.Read(work_folder, pst::kEnginePropertyFileName, kMaxEnginePropertyFileSize)) {
        files.properties = ParseEnginePropertyFile(InputBytes(*bytes));
    }
    if (const auto bytes = inputs.Read(work_folder, kItemJobFileName, kMaxItemJobFileSize)) {
        // A damaged job file still gives the facts it holds.
        files.job = ParseItemJobText(InputBytes(*bytes));
    }
    return files;
}

}  // namespace pst::engine_process
