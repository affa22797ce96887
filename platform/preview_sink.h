// The mail preview of an opened item: the body pane, the attachment strip,
// the recipient lines of the header and the text pane that shows the field
// text of contacts, tasks, journal entries and calendar items. The preview
// view implements it; tests record what was handed over.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ole_date_time.h"

namespace pst {

// One entry of the attachment strip: the name shown (the attachment's own
// name, or an attached message's) and the file the program wrote for it in
// the session's work folder, the only file the preview ever opens for it.
struct PreviewAttachment {
    std::string name;
    std::filesystem::path file;
    bool operator==(const PreviewAttachment&) const = default;
};

class PreviewSink {
public:
    virtual ~PreviewSink() = default;

    // Shows an HTML page or a MIME message file in the body pane.
    virtual void ShowPage(const std::filesystem::path& file) = 0;
    // Shows an RTF body in the body pane; html_file holds the body as HTML,
    // made from the RTF by the program's own reader.
    virtual void ShowRtfBody(const std::filesystem::path& html_file) = 0;
    // Shows a plain text in the body pane.
    virtual void ShowPlainText(const std::string& text) = 0;
    // The attachment strip: the attachment files, then the attached
    // messages; an empty list hides the strip.
    virtual void SetAttachments(const std::vector<PreviewAttachment>& attachments) = 0;
    virtual void SetRecipientLines(const std::string& to, const std::string& cc, const std::string& bcc) = 0;
    // The field text of a contact, task, journal entry or calendar item.
    virtual void SetItemText(const std::string& text) = 0;
    // Moves the calendar planner to a local date (a calendar item's start).
    virtual void ShowPlannerDate(const OleDateTime& date) = 0;
    // Says that the item shown was read in part, and what was lost ("Read in
    // part: a block is missing"); empty for a whole item. A view without a
    // place for it ignores it.
    virtual void SetReadInPart(const std::string& text) { (void)text; }
};

}  // namespace pst
