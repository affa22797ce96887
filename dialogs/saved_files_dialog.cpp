#include "dialogs/saved_files_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/settings.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string_view>

#include "ui/desktop_open.h"
#include "ui/link_button.h"

namespace pst {
namespace {

// Nothing may simply not happen: with no program for folders the user learns
// where the files are. The answer may come after the dialog has closed, so
// it holds only the frame's prompter and the folder's name.
void OpenFolderOrSaySo(const std::string& folder, Prompter* prompter) {
    if (prompter == nullptr) {
        OpenWithDesktop(folder);
        return;
    }
    OpenWithDesktop(folder, [prompter, folder] {
        prompter->Ask("The files were saved in " + folder + ", but no program on this computer opens the folder.",
                      PromptButtons::Ok, PromptIcon::Warning);
    });
}

constexpr int kFolderColumnWidth = 180;
constexpr int kItemColumnWidth = 200;
constexpr int kResultColumnWidth = 250;
// The rows whose result text sets the result column's width: a report of a
// million rows is not measured whole (the tooltip shows any row whole).
constexpr std::size_t kMeasuredRows = 2000;
// Room beside a cell's text (the list's own margins).
constexpr int kCellMargin = 16;
// The widest the list starts, so that the dialog fits a 1280-pixel screen.
constexpr int kMostListWidth = 1180;

wxStaticText* SummaryText(wxWindow* parent, const std::string& summary) {
    auto* text = new wxStaticText(parent, wxID_ANY, wxString::FromUTF8(summary));
    // A long reason (a path, the system's words) wraps within the list's width.
    text->Wrap(640);
    return text;
}

}  // namespace

CSaveReportList::CSaveReportList(wxWindow* parent, const SaveReport& report)
    : wxListCtrl(parent, 1046, wxDefaultPosition, wxSize(640, 220),
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME),
      report_(report) {
    InsertColumn(0, "Folder", wxLIST_FORMAT_LEFT, kFolderColumnWidth);
    InsertColumn(1, "Item", wxLIST_FORMAT_LEFT, kItemColumnWidth);
    SetItemCount(static_cast<long>(report.Rows().size()));
    // A row's result (a reason with the system's words, what was lost) is
    // shown whole: the column is as wide as the longest, and the list starts
    // wide enough for it as far as the screen allows (past that it scrolls
    // sideways).
    result_width_ = kResultColumnWidth;
    const std::size_t measured = std::min(report.Rows().size(), kMeasuredRows);
    for (std::size_t row = 0; row < measured; ++row) {
        const int width = GetTextExtent(OnGetItemText(static_cast<long>(row), 2)).GetWidth() + kCellMargin;
        result_width_ = std::max(result_width_, width);
    }
    InsertColumn(2, "Result", wxLIST_FORMAT_LEFT, result_width_);
    const int wanted = kFolderColumnWidth + kItemColumnWidth + result_width_ +
                       wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this) + kCellMargin;
    SetInitialSize(wxSize(std::clamp(wanted, 640, kMostListWidth), 220));
    // The result takes the width the list is given beyond that.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        const int rest = GetClientSize().GetWidth() - GetColumnWidth(0) - GetColumnWidth(1);
        SetColumnWidth(2, std::max(rest, result_width_));
    });
}

wxString CSaveReportList::OnGetItemText(long item, long column) const {
    if (item < 0 || static_cast<std::size_t>(item) >= report_.Rows().size()) return {};
    const SaveReportRow& row = report_.Rows()[static_cast<std::size_t>(item)];
    switch (column) {
    case 0: {
        // The report keeps the folder path as the save joined it, each level
        // followed by '\'; the list shows it without the last one.
        std::string_view folder = row.folder;
        if (folder.ends_with('\\')) folder.remove_suffix(1);
        return wxString::FromUTF8(folder.data(), folder.size());
    }
    case 1: return wxString::FromUTF8(row.subject);
    default: break;
    }
    switch (row.outcome) {
    case SaveOutcome::kSaved: {
        wxString text = row.file.empty() ? wxString("Saved") : wxString::FromUTF8(row.file.filename().string());
        // Saved with what could be read of it: what was lost goes beside it.
        if (!row.read_in_part.empty()) text << " (read in part: " << wxString::FromUTF8(row.read_in_part) << ")";
        return text;
    }
    case SaveOutcome::kDropped: return wxString("Left out: ") + SaveDropReasonText(row.drop_reason);
    case SaveOutcome::kFailed: {
        // An item not saved, a folder not made or a save not started.
        wxString text = wxString(SaveFailureScopeText(row.scope)) + ": " + SaveFailureReasonText(row.failure_reason);
        if (!row.detail.empty()) text << " (" << wxString::FromUTF8(row.detail) << ")";
        return text;
    }
    }
    return {};
}

CSavedFilesDlg::CSavedFilesDlg(wxWindow* parent, const std::string& destination, const std::string& summary,
                               const SaveReport& report, Prompter* prompter)
    : CStandardDialog(parent, wxID_ANY, "Saved Files", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      destination_(destination),
      prompter_(prompter) {
    SetBackgroundColour(wxColour(213, 228, 242));
    // "Successfully" only when nothing failed; the summary's headline says how much was saved.
    auto* label = new wxStaticText(this, 1100,
                                   !report.AllSaved() ? "Not all items could be saved. What was saved is in the "
                                                        "following location:"
                                   : report.ReadInPartCount() > 0
                                       ? "Items have been saved to the following location, some of them only in part:"
                                       : "Items have been saved successfully to the following location:");
    auto* link = new CLinkButton(this, 1094, wxString::FromUTF8(destination));
    list_ = new CSaveReportList(this, report);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 14);
    sizer->Add(link, 0, wxLEFT | wxRIGHT | wxTOP, 14);
    sizer->Add(SummaryText(this, summary), 0, wxALL, 14);
    sizer->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 14);
    sizer->Add(MakeOkButton(), 0, wxALIGN_RIGHT | wxALL, 14);
    FitAndCentre(sizer);
    link->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenDestination(); });
}

void CSavedFilesDlg::OpenDestination() { OpenFolderOrSaySo(destination_, prompter_); }

CSavedPstFilesDlg::CSavedPstFilesDlg(wxWindow* parent, const std::string& destination, const std::string& summary,
                                     const SaveReport& report, Prompter* prompter)
    : CStandardDialog(parent, wxID_ANY, "Saved Files", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      destination_(destination),
      prompter_(prompter) {
    SetBackgroundColour(wxColour(213, 228, 242));
    auto* label = new wxStaticText(this, wxID_ANY,
                                   !report.AllSaved()               ? "Not all items could be saved. The new PST file (s) are at: "
                                   : report.ReadInPartCount() > 0 ? "New PST file (s) saved, some items only in part, at: "
                                                                  : "New PST file (s) saved successfully at: ");
    auto* link = new CLinkButton(this, 1094, wxString::FromUTF8(destination));
    files_ = new wxListCtrl(this, 1047, wxDefaultPosition, wxSize(640, 110),
                            wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
    files_->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 225);
    files_->InsertColumn(1, "Outlook Store Name", wxLIST_FORMAT_LEFT, 225);
    // The last reported file comes first, named exactly as on disk.
    for (const SavedStore& store : report.stores) {
        files_->InsertItem(0, wxString::FromUTF8(store.pst_file_name));
        files_->SetItem(0, 1, wxString::FromUTF8(store.store_name));
    }
    auto* steps = new wxStaticText(this, wxID_ANY,
                                   "To add PST file(s) in MS Outlook, follow these steps: Open MS Outlook  >> Go to "
                                   "File Menu >> Click Open >> Select Open Data File >>  Browse and select PST file "
                                   "from drive.");
    steps->Wrap(640);
    list_ = new CSaveReportList(this, report);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 14);
    sizer->Add(link, 0, wxLEFT | wxRIGHT | wxTOP, 14);
    sizer->Add(files_, 0, wxEXPAND | wxALL, 14);
    sizer->Add(steps, 0, wxLEFT | wxRIGHT, 14);
    sizer->Add(SummaryText(this, summary), 0, wxALL, 14);
    sizer->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, 14);
    sizer->Add(MakeOkButton(), 0, wxALIGN_RIGHT | wxALL, 14);
    FitAndCentre(sizer);
    link->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OpenDestination(); });
}

void CSavedPstFilesDlg::OpenDestination() { OpenFolderOrSaySo(destination_, prompter_); }

}  // namespace pst
