// The end of an item's opening: the preview when viewing, the message file's
// recipients when saving, and the field text of the kinds that have one.

#include "engine/ltp/property_tags.h"
#include "export/opening/contact_text.h"
#include "export/opening/item_kind.h"
#include "export/opening/item_opening.h"
#include "export/opening/item_texts.h"
#include "export/opening/mime_message_builder.h"
#include "export/opening/property_rows.h"
#include "export/opening/rtf_reader.h"
#include "export/opening/work_files.h"
#include "platform/byte_sink.h"
#include "platform/guid.h"
#include "platform/html_escape.h"

namespace pst {
namespace {

// The RTF body as an HTML page in the work folder, for the preview; empty
// when it cannot be made.
std::filesystem::path RtfPreviewPage(const SourceReader& source, const std::filesystem::path& rtf_file) {
    const RtfDocument document = ReadRtf(ReadWholeFile(rtf_file).value_or(std::string()));
    std::string html = document.html;
    if (html.empty()) html = "<html><body><pre>" + EscapeHtml(document.text) + "</pre></body></html>";
    const std::filesystem::path folder = source.GetWorkFolder();
    if (folder.empty()) return {};
    std::error_code error;
    auto file = FileSink::Create(folder / (NewGuidText() + ".html"), error);
    if (!file) return {};
    source.NoteMadeFile(file->Path());
    try {
        file->Append({reinterpret_cast<const std::uint8_t*>(html.data()), html.size()});
    } catch (const std::system_error&) {
        return {};
    }
    return file->Path();
}

void ShowBody(ItemOpening& opening, const std::filesystem::path& message_file) {
    PreviewSink& preview = *opening.preview;
    const OpenedItem& item = opening.item;
    if (!item.rtf_preview_path.empty()) {
        preview.ShowRtfBody(RtfPreviewPage(opening.source, item.rtf_preview_path));
    } else if (!item.has_html_body && !item.plain_body_file.empty() && item.plain_body_is_unicode) {
        preview.ShowPlainText(ReadTextFileLines(item.plain_body_file));
    } else {
        preview.ShowPage(message_file);
    }
}

// The strip's entries named as the message file lists its attachments: the
// files by their names, the attached messages by their subjects (both in
// the entries' order, files first). When the file lists another number of
// them (a name or subject left empty), the entries keep their own names.
std::vector<PreviewAttachment> StripEntries(const std::filesystem::path& message_file,
                                            std::vector<PreviewAttachment> entries) {
    if (entries.empty()) return entries;
    const std::vector<std::string> names = ListAttachmentNames(message_file);
    if (names.size() != entries.size()) return entries;
    for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = names[i];
    return entries;
}

}  // namespace

void RenderItemByType(ItemOpening& opening, const std::filesystem::path& message_file, const CPropertyBag& bag,
                      std::uint64_t bid_sub) {
    const SourceReader& source = opening.source;
    OpenedItem& item = opening.item;
    const bool viewing = opening.Viewing() && opening.preview != nullptr;
    if (viewing) {
        ShowBody(opening, message_file);
        opening.preview->SetAttachments(message_file.empty() ? std::vector<PreviewAttachment>{}
                                                             : StripEntries(message_file, item.attachments));
        opening.preview->SetRecipientLines(item.to, item.cc, item.bcc);
    } else if (!opening.Viewing() && !message_file.empty() && message_file != item.recipients_completed_file) {
        CompleteMessageRecipients(message_file, item.to, item.cc, item.bcc);
    }

    std::string text;
    const char* type = nullptr;
    const FieldTextStyle style = opening.Viewing() ? FieldTextStyle::kViewing : FieldTextStyle::kSaving;
    switch (ItemTypeFromClass(bag.GetString(kPropMessageClass))) {
        case item_kind::kActivity:
            text = RenderJournal(source, bag, style);
            type = job_type::kJournal;
            break;
        case item_kind::kTask:
            text = RenderTask(source, bag, style);
            type = job_type::kTask;
            break;
        case item_kind::kCalendar: {
            text = RenderCalendar(source, bag, style);
            type = job_type::kCalendar;
            item.appointment_start = AppointmentStart(source, bag);
            break;
        }
        case item_kind::kContact:
        case item_kind::kDistList:
            text = RenderContactText(source, bag, bid_sub, style);
            type = job_type::kContact;
            break;
        default:
            return;
    }
    item.job.item_text = text;
    item.job.type = type;
    if (viewing) {
        opening.preview->SetItemText(text);
        // A calendar item whose start is lost leaves the planner where it is.
        if (type == job_type::kCalendar && item.appointment_start != 0) {
            opening.preview->ShowPlannerDate(DateFromFileTime(item.appointment_start));
        }
    }
}

}  // namespace pst
