/*
 * Builds the folder-search dialog and runs the file search synchronously inside OnSearch. While
 * FindFiles runs, the finder calls OnFound at each step. OnFound puts every matched file on top of
 * the list, shows the folder being read and yields to the event loop, so the window repaints and
 * the Stop caption can be pressed. While searching_ is set, the path, Browse, OK and Cancel
 * controls are disabled, a second press of Search only asks the finder to stop, and the close box
 * does the same. OnOk copies the selected row's text into chosen_ and ends the modal loop with
 * wxID_OK.
 */
#include "dialogs/drive_search_dialog.h"

#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>

#include "ui/browse_path_edit.h"
#include "ui/color_label.h"
#include "ui/command_ids.h"
#include "ui/resources.h"
#include "dialogs/logic/source_selection.h"

namespace pst {
namespace {

constexpr const char* kIntro =
    "Click Browse button to select and list the path for .PST file. After path selection, click Search button to "
    "locate the .PST file(s).";
// Shown when a finished or stopped search left at least one row in the list; otherwise
// kNothingFound is shown.
constexpr const char* kAfterSearch =
    "Please select the path for searching, using the Browse button and click the Search button";
constexpr const char* kNothingFound = "No file found. Please select different location and click the Search button";

}  // namespace

CSearchPstFilesDlg::CSearchPstFilesDlg(wxWindow* parent, Prompter& prompter)
    : CStandardDialog(parent, wxID_ANY, "Search PST File(s)", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      prompter_(prompter), timer_(this) {
    SetBackgroundColour(kCaptionBackground);
    path_ = new CBrowsePathEdit(this, kIdSearchPath);
    browse_ = new wxButton(this, kIdSearchBrowse, "Browse");
    browse_->SetBitmap(LoadIcon("tool-select-file"));
    browse_->SetToolTip("Select path for searching PST file(s)");
    search_ = new wxButton(this, kIdSearchStart, "Search");
    search_->SetBitmap(LoadIcon("tool-find"));
    search_->SetToolTip("Start search");
    label_ = new wxStaticText(this, kIdSearchLabel, kIntro);
    label_->Wrap(460);
    list_ = new wxListCtrl(this, kIdSearchList, wxDefaultPosition, wxSize(480, 220), wxLC_REPORT | wxLC_SINGLE_SEL);
    list_->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 460);
    // The gauge is used as a busy pulse rather than a percentage: the timer pulses it, and it is
    // visible only while a search runs.
    gauge_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 10));
    gauge_->Hide();
    ok_ = MakeOkButton({}, "&OK");
    cancel_ = MakeCancelButton("&Cancel");

    auto* path_row = new wxBoxSizer(wxHORIZONTAL);
    path_row->Add(path_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    path_row->Add(browse_, 0, wxRIGHT, 4);
    path_row->Add(search_, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(path_row, 0, wxEXPAND | wxALL, 12);
    sizer->Add(label_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(list_, 1, wxEXPAND | wxALL, 12);
    sizer->Add(gauge_, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(OkCancelRow(ok_, cancel_, 6), 0, wxEXPAND | wxALL, 12);
    FitAndCentre(sizer);

    // FindFiles reports through this callback, so OnFound always runs nested inside OnSearch, on
    // the same call stack.
    finder_.SetCallback([this](const PstFileFinder& finder, PstFileFinder::Progress code) { OnFound(finder, code); });
    browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        path_->Clear();
        path_->BrowseForFolder();
    });
    search_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSearch(); });
    ok_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); });
    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (!searching_) EndModal(wxID_CANCEL);
    });
    // Started at 100 ms by OnSearch; ticks are delivered only during the yields in OnFound, since
    // the search otherwise holds the event loop.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { gauge_->Pulse(); });
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
        // Returning without Skip consumes Enter, keypad Enter and Escape, so they neither press a
        // default button nor close the dialog; every other key passes on.
        if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER || e.GetKeyCode() == WXK_ESCAPE) return;
        e.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // A close during a search is vetoed and only requests the stop; the user has to close
        // again once OnSearch has returned.
        if (searching_) {
            finder_.StopSearch();
            e.Veto();
            return;
        }
        EndModal(wxID_CANCEL);
    });
}

void CSearchPstFilesDlg::SetFolder(const wxString& folder) { path_->SetValue(folder); }

void CSearchPstFilesDlg::OnSearch() {
    if (searching_) {
        finder_.StopSearch();
        return;
    }
    const std::string folder = path_->GetValue().utf8_string();
    if (folder.empty()) {
        prompter_.Ask("Please select path using Browse button.", PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // F_OK tests existence only, so an existing path that is not a folder also passes here.
    if (::access(folder.c_str(), F_OK) != 0) {
        prompter_.Ask("Please select valid path using Browse button.", PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // searching_ is set before the finder starts, so the nested handlers reached through the
    // yields see the run and only stop it.
    searching_ = true;
    search_->SetLabel("Stop");
    gauge_->Show();
    Layout();
    timer_.Start(100);
    path_->Disable();
    browse_->Disable();
    ok_->Disable();
    cancel_->Disable();
    list_->DeleteAllItems();

    // Emptying the finder makes Results() hold only this run's matches, which OnFound relies on
    // when it reads back().
    finder_.RemoveAll();
    finder_.FindFiles(folder, kOutlookDataFileMask, true);

    // Reached when FindFiles returns, whether it finished or was stopped; the controls are
    // restored and searching_ is cleared last.
    timer_.Stop();
    gauge_->Hide();
    path_->Enable();
    browse_->Enable();
    ok_->Enable();
    cancel_->Enable();
    label_->SetLabel(list_->GetItemCount() > 0 ? kAfterSearch : kNothingFound);
    label_->Wrap(460);
    search_->SetLabel("Search");
    Layout();
    searching_ = false;
}

void CSearchPstFilesDlg::OnFound(const PstFileFinder& finder, PstFileFinder::Progress code) {
    if (code == PstFileFinder::Progress::Matched) {
        // Results().back() is the match just reported; inserting at row 0 keeps the newest file on
        // top.
        list_->InsertItem(0, wxString::FromUTF8(finder.Results().back()));
    }
    label_->SetLabel(wxString::FromUTF8(finder.CurrentFolder()));
    // Keeps the window alive (and Stop pressable) between entries.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->YieldFor(wxEVT_CATEGORY_ALL);
}

void CSearchPstFilesDlg::OnOk() {
    if (searching_) return;
    // The list is single-selection, so the first selected row is the only one; -1 means no row is
    // selected.
    const long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) {
        prompter_.Ask("Please select file from list.", PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    chosen_ = list_->GetItemText(row).utf8_string();
    EndModal(wxID_OK);
}

}  // namespace pst
