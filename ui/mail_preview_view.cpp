/*
 * Draws a mail item's header on a frame coloured by its kind, and places three child panes (body,
 * attachment strip and text pane) in the rectangles that the shared layout code computes. Each
 * setter updates header_ or state_ and then calls LayoutPanes and Refresh, so the panes always
 * follow the header's state. LayoutPanes rewraps the red note first, because the note's line count
 * is part of the layout input. OnPaint draws the frame and, unless a page is shown, the header
 * texts at the positions of the same layout. An attachment with no program, or one whose launch
 * fails, goes to OfferToSaveAttachment, which copies it to the path that save_chooser_ returns.
 */
#include "ui/mail_preview_view.h"

#include <algorithm>

#include <wx/arrstr.h>
#include <wx/dcbuffer.h>
#include <wx/menu.h>
#include <wx/mimetype.h>
#include <wx/settings.h>
#include <wx/filedlg.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "ui/body_preview.h"
#include "ui/desktop_open.h"
#include "app/logic/attachment_rules.h"
#include "ui/resources.h"
#include "ui/shell_icons.h"
#include "export/opening/mime_message_builder.h"

namespace pst {
namespace {

// The id of the strip's single popup entry; OnStripMenu compares the popup's result with it.
constexpr int kOpenAttachmentCommand = 32867;
const wxColour kLabelColour(130, 130, 130);
const wxColour kSeparatorColour(192, 192, 192);
const wxColour kLostDeletedColour(255, 0, 0);
// Where the header's lines start, from either side.
constexpr int kNoteLeft = 21;

// Where a file the desktop cannot open is saved: a file dialog.
std::filesystem::path AskWhereToSave(wxWindow* parent, const std::string& name) {
    // Overwriting is confirmed by the dialog itself, which is why OfferToSaveAttachment later
    // copies with overwrite_existing.
    wxFileDialog dialog(parent, "Save the attachment", wxEmptyString, wxString::FromUTF8(name), "All files (*)|*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // A cancel returns an empty path, which OfferToSaveAttachment treats as saving nothing.
    if (dialog.ShowModal() != wxID_OK) return {};
    return std::filesystem::path(dialog.GetPath().utf8_string());
}

// True when the desktop knows a program for the file's type.
bool HasAssociatedApplication(const std::filesystem::path& file) {
    // extension() keeps the dot (".pdf" for "report.pdf"), so AfterFirst drops it; a file with no
    // extension counts as having no program.
    const wxString extension = wxString::FromUTF8(file.extension().string()).AfterFirst('.');
    if (extension.empty()) return false;
    // The returned file type is owned here. A missing type, a failed MIME lookup and an empty MIME
    // type all count as no program.
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
    if (!type) return false;
    wxString mime;
    return type->GetMimeType(&mime) && !mime.empty();
}

}  // namespace

CPelgravMailPreviewView::CPelgravMailPreviewView(wxWindow* parent, Prompter& prompter)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE), prompter_(prompter) {
    // OnPaint covers every pixel through a buffered DC, so the default background erase is turned
    // off.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);
    body_ = new CBodyPreviewDlg(this);
    strip_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxLC_LIST | wxLC_SINGLE_SEL | wxBORDER_NONE);
    // SetImageList does not take ownership; the list is the static one kept by ShellIcons, shared
    // by every strip.
    strip_->SetImageList(&ShellIcons::SmallList(), wxIMAGE_LIST_SMALL);
    text_pane_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxHSCROLL | wxTE_RICH2);
    // The real opener reports a late failure (no program found) back here.
    launcher_ = [this](const std::filesystem::path& file) {
        // The weak reference lets a late failure callback find the view destroyed and do nothing.
        // The matching entry is copied now, because strip_entries_ may be refilled before the
        // callback fires.
        wxWeakRef<CPelgravMailPreviewView> view(this);
        const std::optional<PreviewAttachment> opened = [&]() -> std::optional<PreviewAttachment> {
            for (const PreviewAttachment& entry : strip_entries_) {
                if (entry.file == file) return entry;
            }
            return std::nullopt;
        }();
        // A failure to start is told through the same callback.
        OpenWithDesktop(file.string(), [view, opened] {
            if (view && opened) view->OfferToSaveAttachment(*opened);
        });
        // Always answers true, so with this launcher OpenAttachment never takes its false branch;
        // failures arrive only through the callback.
        return true;
    };
    save_chooser_ = [this](const std::string& name) { return AskWhereToSave(this, name); };
    Bind(wxEVT_PAINT, &CPelgravMailPreviewView::OnPaint, this);
    // Note wrapping and pane rectangles both depend on the width, so every resize lays out again;
    // Skip lets wx continue its own size handling.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        LayoutPanes();
        Refresh();
        event.Skip();
    });
    strip_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent& event) { OpenAttachment(event.GetIndex()); });
    strip_->Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &CPelgravMailPreviewView::OnStripMenu, this);
    // The first placement, at whatever size the panel has before its first size event.
    LayoutPanes();
}

// WrapNote measures with this font and OnPaint draws with it, so the wrapped lines match what is
// drawn.
wxFont CPelgravMailPreviewView::NoteFont() { return wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold(); }

// A greedy wrap. For example, with a width of 100 and words measuring 40, 30 and 50 pixels, "w1
// w2" fits at about 75, so the line grows. Adding w3 goes past 100, so "w1 w2" is pushed and w3
// starts the next line.
void CPelgravMailPreviewView::WrapNote() {
    note_lines_.clear();
    const int width = GetClientSize().x - 2 * kNoteLeft;
    const wxFont font = NoteFont();
    const auto fits = [&](const wxString& text) {
        int text_width = 0, text_height = 0;
        GetTextExtent(text, &text_width, &text_height, nullptr, nullptr, &font);
        return text_width <= width;
    };
    // Whole words to a line; a word wider than the header is a line of its
    // own (cut at its end when drawn).
    wxString line;
    // Runs of spaces give empty pieces, which are skipped; '\0' as the escape character turns
    // escaping off.
    for (const wxString& word : wxSplit(read_in_part_, ' ', '\0')) {
        if (word.empty()) continue;
        const wxString longer = line.empty() ? word : line + " " + word;
        // An empty line takes the word even when that word alone is too wide, so no pushed line is
        // ever empty.
        if (line.empty() || fits(longer)) {
            line = longer;
            continue;
        }
        note_lines_.push_back(line);
        line = word;
    }
    if (!line.empty()) note_lines_.push_back(line);
    // The line count goes into state_ so that the layout functions leave room for that many note
    // lines.
    state_.note_lines = static_cast<int>(note_lines_.size());
}

// Must run after any change to state_, the note or the size, since every pane rectangle is derived
// from them.
void CPelgravMailPreviewView::LayoutPanes() {
    WrapNote();
    const wxSize size = GetClientSize();
    const PaneLayout panes = LayOutPanes(state_, size.x, size.y);
    const auto place = [](wxWindow* window, const PreviewRect& r) {
        window->SetSize(r.x, r.y, r.width, r.height);
        // A pane squeezed to zero width or height is hidden rather than given an empty rectangle.
        window->Show(r.width > 0 && r.height > 0);
    };
    // The strip starts after its "Attachments:" label however wide the
    // label's font draws it.
    PreviewRect strip = panes.strip;
    if (strip.width > 0) {
        // The label is drawn bold but measured here in the window's font, so its width is widened
        // by a fifth and an 8-pixel gap is added. For example, a 70-pixel measure gives 21 + 84 +
        // 8 = 113.
        const int label_end = 21 + GetTextExtent("Attachments:").x * 6 / 5 + 8;
        // The strip is only pushed right, and it loses as much width as it moved, never going
        // below 0; a strip already past the label is left as it is.
        if (label_end > strip.x) {
            strip.width = std::max(0, strip.width - (label_end - strip.x));
            strip.x = label_end;
        }
    }
    place(body_, panes.body);
    place(strip_, strip);
    place(text_pane_, panes.text);
}

wxSize CPelgravMailPreviewView::LeastSize() const {
    // Lays out a default, empty header at size 0 to learn where the body starts, then adds the
    // body's least size and the frame margin on both sides.
    const PaneLayout mail = LayOutPanes(HeaderState{}, 0, 0);
    const wxSize body = body_->GetEffectiveMinSize();
    return {mail.body.x + body.x + 2 * kPreviewMargin, mail.body.y + body.y + 2 * kPreviewMargin};
}

void CPelgravMailPreviewView::SetPageMode(bool page) {
    // In page mode the layout and OnPaint drop the header, leaving the frame and the body.
    state_.page = page;
    LayoutPanes();
    Refresh();
}

void CPelgravMailPreviewView::SetHeaderFields(const wxString& from, const wxString& subject, int kind) {
    header_.from = from;
    header_.subject = subject;
    SetReadInPart({});  // the opening of the item says it again
    lost_deleted_ = false;
    state_.kind = kind;
    // Only the flag is reset here; the strip keeps its entries until SetAttachments refills them.
    state_.attachments = false;
    LayoutPanes();
    Refresh();
}

void CPelgravMailPreviewView::SetLostDeleted(bool lost) {
    lost_deleted_ = lost;
    Refresh();
}

void CPelgravMailPreviewView::ClearItem() {
    // The default labels "From" and "Date" are cleared as well, so an emptied view shows no header
    // words at all.
    header_ = HeaderTexts{wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString, wxEmptyString};
    state_.has_cc = state_.has_bcc = false;
    lost_deleted_ = false;
    SetReadInPart({});
    SetAttachments({});
    text_pane_->ChangeValue(wxEmptyString);
    // In page mode the body holds a status page, which is left in place.
    if (!state_.page) body_->ShowText(std::string());
    LayoutPanes();
    Refresh();
}

void CPelgravMailPreviewView::SetDateText(const wxString& date) {
    header_.date = date;
    Refresh();
}

void CPelgravMailPreviewView::SetReadInPart(const std::string& text) {
    read_in_part_ = wxString::FromUTF8(text);
    // Also the header's tooltip, for a view too narrow to show it all.
    if (read_in_part_.empty()) UnsetToolTip();
    else SetToolTip(read_in_part_);
    LayoutPanes();
    Refresh();
}

void CPelgravMailPreviewView::ShowStatusPage(const std::string& name) {
    shown_page_ = name;
    // A page that cannot be read shows as an empty page rather than failing.
    const std::optional<std::string> page = ReadWholeFile(ResourcePath(name));
    body_->ShowHtml(page.value_or(std::string()));
    SetPageMode(true);
}

void CPelgravMailPreviewView::ShowMessageText(const wxString& text) { body_->ShowMessageText(text); }

wxString CPelgravMailPreviewView::MessageText() const { return body_->MessageControl()->GetValue(); }

void CPelgravMailPreviewView::ShowPage(const std::filesystem::path& file) {
    shown_page_ = file.string();
    body_->ShowHtmlFile(file);
    SetPageMode(false);
}

void CPelgravMailPreviewView::ShowRtfBody(const std::filesystem::path& html_file) {
    shown_page_ = html_file.string();
    SetPageMode(false);
    body_->ShowHtmlFile(html_file);
}

void CPelgravMailPreviewView::ShowPlainText(const std::string& text) {
    // Nothing counts as a shown page now, so ShownPage reads empty.
    shown_page_.clear();
    SetPageMode(false);
    body_->ShowText(text);
}

void CPelgravMailPreviewView::SetAttachments(const std::vector<PreviewAttachment>& attachments) {
    // OpenAttachment indexes strip_entries_ by the strip's row, so row i and strip_entries_[i]
    // must name the same attachment.
    strip_->DeleteAllItems();
    std::vector<std::string> names;
    for (const PreviewAttachment& attachment : attachments) names.push_back(attachment.name);
    const std::vector<std::string> shown = AttachmentStripNames(names);
    strip_entries_.assign(attachments.rbegin(), attachments.rend());
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const wxString name = wxString::FromUTF8(shown[i]);
        // ShellIcons caches the icon index per extension, so repeated types add nothing to the
        // image list.
        strip_->InsertItem(static_cast<long>(i), name, ShellIcons::IconIndex(name));
    }
    // The strip's place in the layout depends on this flag, so an empty list gives the strip no
    // room.
    state_.attachments = !attachments.empty();
    LayoutPanes();
    Refresh();
}

void CPelgravMailPreviewView::SetRecipientLines(const std::string& to, const std::string& cc, const std::string& bcc) {
    header_.to = wxString::FromUTF8(to);
    header_.cc = wxString::FromUTF8(cc);
    header_.bcc = wxString::FromUTF8(bcc);
    // The Cc and Bcc lines are laid out and drawn only when their text is non-empty; the To line
    // is drawn whenever its text is non-empty.
    state_.has_cc = !header_.cc.empty();
    state_.has_bcc = !header_.bcc.empty();
    LayoutPanes();
    Refresh();
}

void CPelgravMailPreviewView::SetItemText(const std::string& text) {
    // As the body's text: up to its first NUL, which the control refuses.
    text_pane_->ChangeValue(wxString::FromUTF8(text.substr(0, text.find('\0'))));
    // Scrolls the pane back to the start of the new text.
    text_pane_->SetInsertionPoint(0);
}

void CPelgravMailPreviewView::ShowPlannerDate(const OleDateTime& date) {
    // The planner belongs to the item list; the frame says where it is.
    if (planner_date_handler_) planner_date_handler_(date);
}

void CPelgravMailPreviewView::OpenAttachment(long entry) {
    // Rejects the -1 of no selection and rows left over after a refill.
    if (entry < 0 || static_cast<std::size_t>(entry) >= strip_entries_.size()) return;
    const PreviewAttachment& attachment = strip_entries_[static_cast<std::size_t>(entry)];
    std::error_code error;
    // A path that was never written, is not a regular file or is gone gets a warning; an error
    // from the check counts as missing instead of throwing.
    if (attachment.file.empty() || !std::filesystem::is_regular_file(attachment.file, error)) {
        prompter_.Ask(kAttachmentFileMissing, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // Either the stored name or the written file's name can mark an attachment executable. Such a
    // file opens only after a Yes, and it skips the program check.
    if (IsExecutableAttachment(attachment.name) || IsExecutableAttachment(attachment.file.filename().string())) {
        if (prompter_.Ask(ExecutableAttachmentQuestion(attachment.name), PromptButtons::YesNo,
                          PromptIcon::Warning) != PromptAnswer::Yes) {
            return;
        }
    } else if (!HasAssociatedApplication(attachment.file)) {
        OfferToSaveAttachment(attachment);
        return;
    }
    // Copied: the strip may be refilled while the question is open.
    const PreviewAttachment opened = attachment;
    // A launcher answering false leads to the save offer; with no launcher set, nothing happens.
    if (launcher_ && !launcher_(opened.file)) OfferToSaveAttachment(opened);
}

void CPelgravMailPreviewView::OfferToSaveAttachment(const PreviewAttachment& attachment) {
    // A No answer, a missing chooser or an empty path from the chooser all end without saving.
    if (prompter_.Ask(NoProgramForAttachmentQuestion(attachment.name), PromptButtons::YesNo,
                      PromptIcon::Information) != PromptAnswer::Yes) {
        return;
    }
    const std::filesystem::path target = save_chooser_ ? save_chooser_(attachment.name) : std::filesystem::path();
    if (target.empty()) return;
    std::error_code error;
    // The error code form reports a failure in error instead of throwing.
    std::filesystem::copy_file(attachment.file, target, std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        prompter_.Ask("The attachment could not be saved to " + target.string() + ": " + error.message(),
                      PromptButtons::Ok, PromptIcon::Error);
    }
}

void CPelgravMailPreviewView::OnStripMenu(wxListEvent& event) {
    const long entry = event.GetIndex();
    // A negative index brings up no menu.
    if (entry < 0) return;
    wxMenu menu;
    menu.Append(kOpenAttachmentCommand, "Open Attachment");
    // The popup runs synchronously and returns the chosen id, or wxID_NONE when it is dismissed.
    if (GetPopupMenuSelectionFromUser(menu) == kOpenAttachmentCommand) OpenAttachment(entry);
}

void CPelgravMailPreviewView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int w = size.x, h = size.y, m = kPreviewMargin;
    const PreviewRgb rgb = KindFrameColour(state_.kind);
    const wxColour frame(rgb.red, rgb.green, rgb.blue);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(frame));
    // The frame is four bands, each kPreviewMargin thick, in the kind's colour; a white interior
    // is then drawn over the middle.
    dc.DrawRectangle(0, 0, m, h);
    dc.DrawRectangle(0, 0, w, m);
    dc.DrawRectangle(w - m, 0, m, h);
    dc.DrawRectangle(0, h - m, w, m);
    dc.SetPen(*wxWHITE_PEN);
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.DrawRectangle(m, m, w - 2 * m, h - 2 * m);
    // A page covers the whole interior, so nothing of the header is drawn.
    if (state_.page) return;

    // A negative y from the layout means that line is not drawn; the To, Cc and Bcc lines, the
    // note and the attachments label all check for it.
    const HeaderLayout layout = LayOutHeader(state_, w, h);
    dc.SetPen(wxPen(kSeparatorColour));
    dc.DrawLine(layout.separator_left, layout.separator_y, layout.separator_right, layout.separator_y);

    const wxFont regular = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    const wxFont bold = regular.Bold();
    // Text wider than its room ends in an ellipsis; a room of zero or less draws nothing.
    const auto draw = [&](const wxString& text, int x, int y, int width, const wxFont& font, const wxColour& colour) {
        if (width <= 0) return;
        dc.SetFont(font);
        dc.SetTextForeground(colour);
        dc.DrawText(wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width), x, y);
    };
    // For a lost or deleted item its mark at the subject line's end; the
    // subject of such an item in red, as in the list.
    int subject_width = layout.subject.width;
    // The mark is right-aligned in the subject's room, and the subject ends 12 pixels before it.
    // For example, with the room at x 21 and width 300 and an 80-wide mark, the mark is drawn at
    // 241 and the subject gets a width of 208. If the mark does not fit, only the red subject is
    // drawn.
    if (lost_deleted_) {
        const wxString mark = "Lost/Deleted";
        dc.SetFont(bold);
        const int mark_width = dc.GetTextExtent(mark).x;
        const int mark_x = layout.subject.x + subject_width - mark_width;
        if (mark_x > layout.subject.x) {
            draw(mark, mark_x, layout.subject.y + 2, mark_width, bold, kLostDeletedColour);
            subject_width = mark_x - layout.subject.x - 12;
        }
    }
    draw(header_.subject, layout.subject.x, layout.subject.y, subject_width, bold.Larger(),
         lost_deleted_ ? kLostDeletedColour : *wxBLACK);
    draw(header_.from, layout.from.x, layout.from.y, layout.from.width, regular, *wxBLACK);
    draw(header_.date, layout.date.x, layout.date.y, layout.date.width, regular, *wxBLACK);
    // Values run to 21 pixels short of the right edge, the same inset that kNoteLeft gives the
    // note.
    const int value_width = w - 21 - layout.value_x;
    const auto line = [&](const char* label, const wxString& value, int y) {
        if (y < 0) return;
        draw(label, layout.label_x, y, layout.value_x - layout.label_x, bold, kLabelColour);
        draw(value, layout.value_x, y, value_width, regular, *wxBLACK);
    };
    if (!header_.to.empty()) line("To:", header_.to, layout.to_y);
    if (state_.has_cc) line("Cc:", header_.cc, layout.cc_y);
    if (state_.has_bcc) line("Bcc:", header_.bcc, layout.bcc_y);
    // What a damaged item lost, whole, in red.
    for (std::size_t i = 0; i < note_lines_.size() && layout.note_y >= 0; ++i) {
        draw(note_lines_[i], kNoteLeft, layout.note_y + 15 * static_cast<int>(i), w - 2 * kNoteLeft, NoteFont(),
             *wxRED);
    }
    if (layout.attachments_label_y >= 0) {
        // The label's room ends where the strip starts, and LayoutPanes has already pushed the
        // strip past the label's measured end.
        draw("Attachments:", layout.label_x, layout.attachments_label_y, strip_->GetPosition().x - layout.label_x,
             bold, kLabelColour);
    }
}

}  // namespace pst
