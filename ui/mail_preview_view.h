// The mail preview ("Simple View"): a header drawn on a frame coloured by
// the item's kind (subject, From and Date, the To, Cc and Bcc lines), the
// attachment strip, the body pane, and, for contacts, tasks, journal
// entries, calendar items and distribution lists, a text pane with the
// item's field text left of the body. Item opening writes to it through
// PreviewSink; the frame sets the header and the status pages.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

#include "app/logic/preview_layout.h"
#include "platform/preview_sink.h"
#include "platform/prompter.h"

namespace pst {

class CBodyPreviewDlg;

class CPelgravMailPreviewView final : public wxPanel, public PreviewSink {
public:
    CPelgravMailPreviewView(wxWindow* parent, Prompter& prompter);

    // ---- Header (set by the frame for each item) ----
    // A new item's header; it is not marked lost or deleted until told.
    void SetHeaderFields(const wxString& from, const wxString& subject, int kind);
    void SetDateText(const wxString& date);
    // Marks the item shown as a lost or deleted one (red, with the words).
    void SetLostDeleted(bool lost);
    bool IsLostDeleted() const { return lost_deleted_; }
    // Empties everything of the item shown: header, recipients, date,
    // attachments, the field text and the body.
    void ClearItem();

    // The least size the view needs: a mail's header over its body at the
    // body's least size.
    wxSize LeastSize() const;

    // ---- Status pages and notices ----
    // A page of the program's res folder ("progress.html", "completed.html")
    // over the whole view, without header.
    void ShowStatusPage(const std::string& name);
    const std::string& ShownPage() const { return shown_page_; }
    // A notice in the body pane ("Click item to see preview").
    void ShowMessageText(const wxString& text);
    wxString MessageText() const;

    // ---- PreviewSink ----
    void ShowPage(const std::filesystem::path& file) override;
    void ShowRtfBody(const std::filesystem::path& html_file) override;
    void ShowPlainText(const std::string& text) override;
    void SetAttachments(const std::vector<PreviewAttachment>& attachments) override;
    void SetRecipientLines(const std::string& to, const std::string& cc, const std::string& bcc) override;
    void SetItemText(const std::string& text) override;
    void ShowPlannerDate(const OleDateTime& date) override;
    // Drawn in red below the recipients, wrapped to the header's width.
    void SetReadInPart(const std::string& text) override;
    // Where an opened calendar item's date goes: the planner beside the list.
    void SetPlannerDateHandler(std::function<void(const OleDateTime&)> handler) {
        planner_date_handler_ = std::move(handler);
    }

    // ---- Attachments ----
    // Opens the strip's entry (its position in the strip): the file written
    // for it, after a question for programs and scripts.
    void OpenAttachment(long entry);
    // How a file is handed to the desktop (xdg-open by default); tests
    // record instead. Answers false when it could not be started; the
    // user is then offered to save the file instead, as when the desktop
    // has no program for it.
    void SetFileLauncher(std::function<bool(const std::filesystem::path&)> launcher) {
        launcher_ = std::move(launcher);
    }
    // Where such a file is saved (a file dialog; tests answer). An empty
    // path saves nothing.
    void SetSaveChooser(std::function<std::filesystem::path(const std::string& name)> chooser) {
        save_chooser_ = std::move(chooser);
    }
    // Says that nothing on this computer opens the attachment and offers to
    // save it to a file the user chooses.
    void OfferToSaveAttachment(const PreviewAttachment& attachment);

    // ---- What is shown, for the hosts and the tests ----
    struct HeaderTexts {
        wxString from = "From", to = "To", cc, bcc, subject, date = "Date";
    };
    const HeaderTexts& Header() const { return header_; }
    int Kind() const { return state_.kind; }
    const wxString& ReadInPartNote() const { return read_in_part_; }
    // The note as drawn: its words wrapped to the header's width, a line
    // each below the recipients.
    const std::vector<wxString>& ReadInPartLines() const { return note_lines_; }
    wxString ItemText() const { return text_pane_->GetValue(); }
    CBodyPreviewDlg* Body() const { return body_; }
    wxListCtrl* AttachmentStrip() const { return strip_; }
    wxTextCtrl* TextPane() const { return text_pane_; }
    const std::vector<PreviewAttachment>& StripEntries() const { return strip_entries_; }

private:
    std::function<void(const OleDateTime&)> planner_date_handler_;
    void LayoutPanes();
    void WrapNote();
    static wxFont NoteFont();
    void OnPaint(wxPaintEvent& event);
    void OnStripMenu(wxListEvent& event);
    void SetPageMode(bool page);

    Prompter& prompter_;
    CBodyPreviewDlg* body_ = nullptr;
    wxListCtrl* strip_ = nullptr;
    wxTextCtrl* text_pane_ = nullptr;
    HeaderTexts header_;
    HeaderState state_;
    wxString read_in_part_;
    std::vector<wxString> note_lines_;
    std::string shown_page_;
    bool lost_deleted_ = false;
    // In strip order (the reverse of the list handed over).
    std::vector<PreviewAttachment> strip_entries_;
    std::function<bool(const std::filesystem::path&)> launcher_;
    std::function<std::filesystem::path(const std::string&)> save_chooser_;
};

}  // namespace pst
