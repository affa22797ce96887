// The message file of an item: its summary, attachments (embedded messages as
// message files of their own), recipients and the best body it has.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/items/attachment_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ndb/block_reader.h"
#include "export/opening/item_opening.h"
#include "export/opening/mime_message_builder.h"
#include "export/opening/recipients.h"
#include "export/opening/rtf_reader.h"
#include "export/opening/work_files.h"
#include "platform/utf16.h"
#include "platform/windows_code_page.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

// The attachment table is no attachment.
constexpr std::uint32_t kAttachmentTableNid = 0x671;
// The body of an item without any: four tabs and three blanks.
constexpr char kPlaceholderBody[] = "\t\t\t\t   ";
// The HTML charset is looked for in the first bytes of the body.
constexpr std::size_t kCharsetProbeBytes = 4096;
// A message composed in memory keeps up to this many bytes of its
// attachments' data in memory too, instead of in files of the work folder;
// the rest goes to files.
constexpr std::uint64_t kHeldAttachmentBudget = 32u << 20;
// Why an item that needed the work folder has no message.
constexpr char kNoWorkFolder[] = "Unable to create the work folder";

std::size_t CharacterCount(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string ReadHead(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    std::string head(limit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(limit));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head;
}

std::string ReadAll(const std::filesystem::path& path) { return ReadWholeFile(path).value_or(std::string()); }

// The iconv name of the code page an item's 8-bit body is in: the internet
// code page names the body's, the message code page that of all its 8-bit
// strings; the system's when neither names one iconv knows.
std::string PlainCodePage(const MessageSummary& summary) {
    for (const std::uint32_t code_page : {summary.internet_code_page, summary.message_code_page}) {
        if (std::string charset = CharsetOfWindowsCodePage(code_page); !charset.empty()) return charset;
    }
    return CharsetOfCodePageOrSystem(0);
}

// Composes the message of an item or of an attached message; a top-level
// message stays in memory when keep_in_memory says so (saving only).
ComposedMessage ComposeMessageOfItem(ItemOpening& opening, const CPropertyBag& bag, const CSubnodeMap& subnodes,
                                     bool keep_in_memory);

// Chooses the body of the message file: HTML, else (viewing or saving
// through the engine) no body when there is an RTF body, else the plain
// body, else the RTF body read by the RTF reader, else the placeholder.
BodyKind ChooseBody(ItemOpening& opening, const MessageSummary& summary, MhtRequest& request) {
    OpenedItem& item = opening.item;
    if (summary.HasHtmlBody()) {
        request.body_kind = MhtBodyKind::kHtml;
        const std::optional<std::string>& in_memory = summary.html_body_bytes;
        if (summary.html_body_is_unicode) {
            const std::string bytes = in_memory ? *in_memory : ReadAll(summary.html_body_file);
            request.body_text = Utf16LeToUtf8({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
            request.body_charset = "utf-8";
        } else if (in_memory) {
            // The composer reads body_text as it would read the body file.
            request.body_text = *in_memory;
            request.body_charset = HtmlBodyCharset(summary.internet_code_page,
                                                   std::string_view(*in_memory).substr(0, kCharsetProbeBytes),
                                                   summary.message_code_page);
        } else {
            request.body_file = summary.html_body_file;
            request.body_charset =
                HtmlBodyCharset(summary.internet_code_page, ReadHead(summary.html_body_file, kCharsetProbeBytes),
                                summary.message_code_page);
        }
        return BodyKind::kHtml;
    }
    if (!summary.rtf_body_file.empty() && !opening.DirectSaving()) {
        item.rtf_preview_path = summary.rtf_body_file;
        item.job.rtf_body_file = summary.rtf_body_file;
        request.body_kind = MhtBodyKind::kNone;
        return BodyKind::kRtf;
    }
    if (summary.HasPlainBody()) {
        if (summary.plain_body_bytes) {
            request.body_text = *summary.plain_body_bytes;
        } else {
            request.body_file = summary.plain_body_file;
        }
        request.body_kind = summary.plain_body_is_unicode ? MhtBodyKind::kPlainUtf16 : MhtBodyKind::kPlain8Bit;
        if (!summary.plain_body_is_unicode) request.body_charset = PlainCodePage(summary);
        return BodyKind::kText;
    }
    if (!summary.rtf_body_file.empty()) {
        // Saved directly: the RTF body's own text, not the placeholder.
        const RtfDocument document = ReadRtf(ReadAll(summary.rtf_body_file));
        if (document.origin == RtfOrigin::kHtml && !document.html.empty()) {
            request.body_kind = MhtBodyKind::kHtml;
            request.body_charset = "utf-8";
            request.body_text = document.html;
        } else {
            request.body_kind = MhtBodyKind::kPlainUtf8;
            request.body_text = document.text;
        }
        return BodyKind::kRtf;
    }
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = kPlaceholderBody;
    return BodyKind::kNone;
}

// Whether the body ChooseBody chose holds any text: the placeholder of a
// message without a body does not, nor a body value of no bytes.
bool BodyHasText(BodyKind body, const MhtRequest& request, const std::filesystem::path& rtf_file) {
    if (body == BodyKind::kNone) return false;
    if (!request.body_text.empty()) return true;
    const std::filesystem::path& file = request.body_file.empty() ? rtf_file : request.body_file;
    std::error_code error;
    const std::uintmax_t size = file.empty() ? 0 : std::filesystem::file_size(file, error);
    return !error && size > 0;
}

// The strip's entries of a message's attachments: files first, then
// attached messages under their attachment's name (without the ".eml" that
// reading gave them).
std::vector<PreviewAttachment> PreviewAttachments(const AttachmentLists& lists) {
    constexpr std::string_view kMessageSuffix = ".eml";
    std::vector<PreviewAttachment> files, messages;
    for (std::size_t i = 0; i < lists.Size(); ++i) {
        std::string name = lists.file_names[i];
        const bool message = lists.file_paths[i].extension() == ".mht" && name.ends_with(kMessageSuffix);
        if (message) {
            name.resize(name.size() - kMessageSuffix.size());
            messages.push_back({std::move(name), lists.file_paths[i]});
        } else {
            files.push_back({std::move(name), lists.file_paths[i]});
        }
    }
    files.insert(files.end(), messages.begin(), messages.end());
    return files;
}

// Saving through the engine process: the engine makes a ".msg" file of an
// embedded message, which then stands for it among the attachments. The
// job and the engine property file are the embedded message's meanwhile;
// the job's kind and text come back afterwards (the opening writes the
// item's own property file again when it is done).
void ConvertEmbeddedMessage(ItemOpening& opening, const CPropertyBag& bag, std::filesystem::path& data_path,
                            std::string& file_name, std::string& mime_tag, std::string& content_id) {
    const ItemJob outer = opening.item.job;
    try {
        RenderItemByType(opening, data_path, bag, 0);
        const std::filesystem::path folder =
            opening.exchange_folder.empty() ? GetEngineExchangeFolder() : opening.exchange_folder;
        opening.property_file_written =
            !folder.empty() && bag.WriteEngineFile(folder / kEnginePropertyFileName, opening.source.named_props);
        if (opening.property_file_written) opening.written_property_file.Assign(folder / kEnginePropertyFileName);
        const std::filesystem::path msg = opening.convert_embedded(data_path);
        // The engine made it in the work folder: it goes with the item's files.
        if (!msg.empty() && msg.parent_path() == opening.source.GetWorkFolder()) opening.made_work_files.Note(msg);
        std::error_code error;
        if (!msg.empty() && std::filesystem::is_regular_file(msg, error)) {
            for (std::size_t at = file_name.find(".eml"); at != std::string::npos; at = file_name.find(".eml", at + 4)) {
                file_name.replace(at, 4, ".msg");
            }
            data_path = msg;
            mime_tag.clear();
            content_id.clear();
        }
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // The embedded message's own message file stays the attachment.
    }
    opening.item.job.type = outer.type;
    opening.item.job.item_text = outer.item_text;
}

// How the report names an attached message left out: its attachment's name
// as the file holds it (the reader appended ".eml"), else its subject.
std::string LeftOutMessageName(const std::string& file_name, const CPropertyBag& properties) {
    constexpr std::string_view kAppended = ".eml";
    std::string name = file_name;
    if (name.ends_with(kAppended)) name.resize(name.size() - kAppended.size());
    return name.empty() ? properties.GetString(kPropSubject, true) : name;
}

// Reads into memory the data of the attachments collected so far that were
// left to be read as the message is written, noting their damage: done
// before any later damage of the item is noted, so the first damage noted
// is the one met first, as when each attachment is read whole at once.
void ReadStreamsNow(ItemOpening& opening, AttachmentLists& lists) {
    for (std::size_t i = 0; i < lists.Size(); ++i) {
        if (!lists.streams[i]) continue;
        ReadStatus status = ReadStatus::Found();
        lists.held_data[i] = lists.streams[i]->ReadAll(status);
        lists.streams[i].reset();
        if (status.IsDamaged()) opening.item.NoteReadInPart(status.Damage());
    }
}

// Notes the damage met in the data of the attachments read as the message
// was written (read now when the writing never came to them).
void NoteStreamDamage(ItemOpening& opening, const AttachmentLists& lists) {
    for (std::size_t i = 0; i < lists.Size(); ++i) {
        if (!lists.streams[i]) continue;
        const ReadStatus status = lists.streams[i]->Outcome();
        if (status.IsDamaged()) opening.item.NoteReadInPart(status.Damage());
    }
}

}  // namespace

const char* BodyKindName(BodyKind kind) {
    switch (kind) {
        case BodyKind::kHtml: return "html";
        case BodyKind::kText: return "text";
        case BodyKind::kRtf: return "rtf";
        case BodyKind::kNone: break;
    }
    return "none";
}

AttachmentLists CollectAttachments(ItemOpening& opening, const CSubnodeMap& subnodes, std::uint32_t code_page,
                                   RecipientTableNode* recipient_table) {
    AttachmentLists lists;
    // Saving a message composed in memory: its attachments' data stays in
    // memory, within the budget, rather than going through files; a message
    // written in base64 reads it only as it is written, each block encoded
    // straight into the message (an item a filter may drop is read whole
    // first, as the filter's damage notes need).
    const bool hold = opening.message_in_memory && !opening.Viewing();
    const bool stream = hold && !opening.unencoded_attachments && !opening.save_filter;
    std::uint64_t held_total = 0;
    for (std::size_t i = 0; i < subnodes.Size(); ++i) {
        if (subnodes.nid[i] == kAttachmentTableNid) continue;
        // Each attachment object is read once per opening, so a damaged file
        // whose attachment leads back to its own message ends here.
        if (!opening.visited_attachments.insert(subnodes.data_bid[i]).second) continue;
        // The recipient table is read once, for the recipients too.
        if (recipient_table != nullptr && subnodes.nid[i] == kRecipientTableNid &&
            recipient_table->HoldsNoAttachment()) {
            continue;
        }
        std::string file_name, mime_tag, content_id;
        std::vector<AttachedMessage> attached;
        HeldAttachmentData held;
        held.limit = kHeldAttachmentBudget - held_total;
        // Every subnode is tried as an attachment; only an attachment
        // object's damage (NID type 5) is the item's.
        const bool attachment_object = (subnodes.nid[i] & 0x1F) == 0x05;
        held.may_stream = stream && attachment_object;
        ReadResult<std::filesystem::path> read =
            ReadAttachment(opening.source.context, subnodes.nid[i], file_name, subnodes, mime_tag, content_id,
                           attached, code_page, hold ? &held : nullptr);
        if (read.status.IsDamaged() && attachment_object) {
            ReadStreamsNow(opening, lists);
            opening.item.NoteReadInPart(read.status.Damage());
        }
        std::filesystem::path data_path = std::move(read.value);
        if (held.stream) {
            held_total += held.stream->ExpectedSize();
            lists.AppendStreamed(std::move(mime_tag), std::move(file_name), std::move(*held.stream),
                                 std::move(content_id));
            continue;
        }
        if (attached.size() == 1) {
            // The attached message's opening notes its own damage.
            ReadStreamsNow(opening, lists);
            if (opening.depth >= kMaxEmbeddedDepth) {
                opening.embedded_left_out.push_back(LeftOutMessageName(file_name, attached.front().properties));
                continue;
            }
            try {
                opening.item.job.Reset();
                ++opening.depth;
                data_path = BuildItemMht(opening, attached.front().properties, attached.front().subnodes);
                --opening.depth;
            } catch (const std::exception& failure) {
                --opening.depth;
                RethrowOutOfMemory(failure);
                data_path.clear();
            }
            if (!data_path.empty() && !opening.Viewing() && opening.save_options.engine &&
                mime_tag.find("rfc822") == std::string::npos) {
                if (opening.engine_files_in_memory) {
                    opening.wants_engine = true;
                } else if (opening.convert_embedded) {
                    ConvertEmbeddedMessage(opening, attached.front().properties, data_path, file_name, mime_tag,
                                           content_id);
                }
            }
        }
        if (held.kept && attached.empty()) {
            held_total += held.bytes.size();
            lists.AppendHeld(std::move(mime_tag), std::move(file_name), std::move(held.bytes), std::move(content_id));
        } else if (!data_path.empty()) {
            lists.Append(mime_tag, file_name, data_path, content_id);
        }
    }
    return lists;
}

std::filesystem::path BuildItemMht(ItemOpening& opening, const CPropertyBag& bag, const CSubnodeMap& subnodes) {
    return ComposeMessageOfItem(opening, bag, subnodes, false).file;
}

ComposedMessage ComposeItemMessage(ItemOpening& opening, const CPropertyBag& bag, const CSubnodeMap& subnodes) {
    return ComposeMessageOfItem(opening, bag, subnodes, opening.message_in_memory);
}

namespace {

ComposedMessage ComposeMessageOfItem(ItemOpening& opening, const CPropertyBag& bag, const CSubnodeMap& subnodes,
                                     bool keep_in_memory) {
    OpenedItem& item = opening.item;
    // A message composed in memory makes no file of its own: the work folder
    // is looked for only when a step makes one (an item with nothing to put
    // in a file never looks at the disk). A message file needs it first.
    const bool in_memory = item.top_level && keep_in_memory && !opening.Viewing();
    std::filesystem::path folder;
    if (!in_memory) {
        folder = opening.source.GetWorkFolder();
        if (folder.empty()) {
            opening.last_error = kNoWorkFolder;
            return {};
        }
    }
    // Saving composes the message file from the bodies in memory; only the
    // preview opens their files, and only the engine program reads an RTF
    // body beside a plain or HTML one.
    const BodyValues bodies = opening.Viewing()         ? BodyValues::kFiles
                              : opening.DirectSaving() ? BodyValues::kInMemoryRtfWhenAlone
                                                       : BodyValues::kInMemory;
    MessageSummary summary = ExtractBody(
        bag, BodyFileFolder([&opening] { return opening.source.GetWorkFolder(); }, &opening.made_work_files), bodies);
    const bool top_level = item.top_level;
    if (top_level) {
        item.top_level = false;
        item.has_html_body = summary.HasHtmlBody();
    }

    RecipientTableNode recipient_table(opening.source, subnodes);
    AttachmentLists attachments;
    try {
        attachments = CollectAttachments(opening, subnodes, summary.message_code_page, &recipient_table);
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // The attachments gathered before the failure are kept by
        // CollectAttachments' own handlers; a failure here loses the rest.
    }
    // This message's body files, set after its attached messages were read
    // (each of them passes through here too, with the same item).
    item.plain_body_file = summary.plain_body_file;
    item.html_body_file = summary.html_body_file;
    item.plain_body_is_unicode = summary.plain_body_is_unicode;

    const RecipientTexts recipients =
        BuildRecipients(opening.source, subnodes, summary.transport_headers, summary.message_code_page, &recipient_table);
    // Damage in attachment data read as the message is written comes first,
    // as it was met first: the recipients' is noted after it.
    const bool streams = attachments.HasStreams();
    if (recipients.table.IsDamaged() && !streams) opening.item.NoteReadInPart(recipients.table.Damage());
    if (CharacterCount(recipients.to) > CharacterCount(summary.to)) summary.to = recipients.to;
    if (CharacterCount(recipients.cc) > CharacterCount(summary.cc)) summary.cc = recipients.cc;
    if (CharacterCount(recipients.bcc) > CharacterCount(summary.bcc)) summary.bcc = recipients.bcc;

    item.to = summary.to;
    item.cc = summary.cc;
    item.bcc = summary.bcc;
    item.rtf_preview_path.clear();
    item.job.delivery_time = summary.job.delivery_time;
    item.job.message_class = summary.job.message_class;
    item.job.message_flags = summary.job.message_flags;
    item.job.subject = summary.job.subject;
    item.job.sender = summary.from;
    item.job.icon_index = summary.job.icon_index;
    item.job.importance = summary.job.importance;

    if (!opening.Viewing() && opening.save_filter) {
        const SaveFilterQuery query{summary.from, summary.to, summary.subject,
                                    DateFromFileTime(summary.job.delivery_time), summary.job.message_class};
        if (!opening.save_filter(query)) {
            item.job.sender.clear();
            item.job.subject.clear();
            item.job.delivery_time = 0;
            return {};
        }
    }

    MhtRequest request;
    request.work_folder = folder;
    request.made_files = &opening.made_work_files;
    request.delivery_time = summary.job.delivery_time;
    request.subject = summary.subject;
    request.transport_headers = summary.transport_headers;
    request.sender = summary.sender;
    // Saving: the top-level message's recipients are completed as it is
    // written rather than by rewriting the file afterwards (RenderItemByType).
    if (top_level && !opening.Viewing()) request.complete_recipients = MhtRequest::Recipients{item.to, item.cc, item.bcc};
    if (top_level && !opening.Viewing()) request.output_file = opening.message_file_in_place;
    request.unencoded_attachments = top_level && !opening.Viewing() && opening.unencoded_attachments;
    const BodyKind body = ChooseBody(opening, summary, request);
    const std::size_t attachment_count = attachments.Size();
    request.attachments = std::move(attachments);

    if (opening.on_compose) opening.on_compose(request);
    MimeMessageBuilder builder;
    std::string error;
    ComposedMessage message;
    if (in_memory) {
        message.text = builder.ComposeMessage(request, error);
        // A step that needed a file and found no folder lost part of the
        // message: it fails, as one whose message file has no folder.
        if (opening.source.WorkFolderMissing()) {
            message.text.reset();
            error = kNoWorkFolder;
        }
    } else {
        message.file = builder.WriteMhtFile(request, error);
    }
    if (streams) {
        NoteStreamDamage(opening, request.attachments);
        if (recipients.table.IsDamaged()) opening.item.NoteReadInPart(recipients.table.Damage());
    }
    if (!message.Made()) opening.last_error = error;
    if (request.complete_recipients) item.recipients_completed_file = message.file;
    if (top_level) {
        item.body_kind = body;
        item.body_has_text = BodyHasText(body, request, item.rtf_preview_path);
        item.attachment_count = attachment_count;
        item.attachments = PreviewAttachments(request.attachments);
    }
    return message;
}

}  // namespace

}  // namespace pst
