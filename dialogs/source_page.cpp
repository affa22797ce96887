#include "dialogs/source_page.h"

#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/browse_path_edit.h"
#include "app/color_label.h"
#include "app/command_ids.h"
#include "app/resources.h"
#include "app/shell_icons.h"
#include "dialogs/drive_search_dialog.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

constexpr const char* kNetworkWarning =
    "You are selecting the file from network. \r\nIt's advisable to copy the file to local computer for better saving results ";

wxButton* IconButton(wxWindow* parent, int id, const wxString& text, const char* icon, const wxString& tip) {
    auto* button = new wxButton(parent, id, text);
    button->SetBitmap(LoadIcon(icon));
    button->SetToolTip(tip);
    return button;
}

}  // namespace

CWertoSelectEDBFileDlg::CWertoSelectEDBFileDlg(CWertoPropSheet* sheet, SettingsStore& profile, Prompter& prompter)
    : CWizardPage(sheet), profile_(profile), prompter_(prompter) {
    SetBackgroundColour(*wxWHITE);
    auto* heading = new CColorLabel(this, wxID_ANY, "Select the file(s) to recover");
    heading->SetIcon(LoadIcon("tree-source"));
    auto* intro = new wxStaticText(this, wxID_ANY,
                                   "Choose one damaged PST, OST or NST file, a list of several files, "
                                   "or a snapshot saved from an earlier scan.");
    single_ = new wxRadioButton(this, kIdRadioSingle, "Recover Single File :", wxDefaultPosition, wxDefaultSize,
                                wxRB_GROUP);
    multiple_ = new wxRadioButton(this, kIdRadioMultiple, "Recover Multiple File :");
    snapshot_ = new wxRadioButton(this, kIdRadioSnapshot, " Load Snapshot Only");
    source_combo_ = new CHistoryCombo(this, kIdSourceCombo, profile_);
    browse_ = IconButton(this, kIdSourceBrowse, "&Browse", "tool-select-file", "Select PST file to repair");
    search_ = IconButton(this, kIdSourceSearch, "&Search ", "tool-find", "Find PST file(s) in Drive");
    list_ = new wxListCtrl(this, kIdSourceList, wxDefaultPosition, wxSize(-1, 130), wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    list_->InsertColumn(0, "File Name", wxLIST_FORMAT_LEFT, 1000);
    list_->SetImageList(&ShellIcons::SmallList(), wxIMAGE_LIST_SMALL);
    add_ = IconButton(this, kIdSourceAdd, "Add", "add", "Add PST file(s)");
    remove_ = IconButton(this, kIdSourceRemove, "Remove", "remove", "Remove PST file(s)");

    auto* single_row = new wxBoxSizer(wxHORIZONTAL);
    single_row->Add(source_combo_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    single_row->Add(browse_, 0, wxRIGHT, 4);
    single_row->Add(search_, 0);
    auto* list_buttons = new wxBoxSizer(wxHORIZONTAL);
    list_buttons->Add(add_, 0, wxRIGHT, 4);
    list_buttons->Add(remove_, 0);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(intro, 0, wxBOTTOM, 14);
    body->Add(single_, 0, wxBOTTOM, 6);
    body->Add(single_row, 0, wxEXPAND | wxLEFT | wxBOTTOM, 20);
    body->AddSpacer(8);
    body->Add(multiple_, 0, wxBOTTOM, 6);
    body->Add(list_, 1, wxEXPAND | wxLEFT | wxBOTTOM, 20);
    body->Add(list_buttons, 0, wxLEFT | wxBOTTOM, 20);
    body->AddSpacer(8);
    body->Add(snapshot_, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(body, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
    SetMinSize(wxSize(640, 430));

    single_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectMode(SourceMode::Single); });
    multiple_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectMode(SourceMode::Multiple); });
    snapshot_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { SelectMode(SourceMode::Snapshot); });
    browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
    search_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnSearch(); });
    add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); });
    remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelectedFiles(); });
    // Enter and Escape neither press Next nor cancel the wizard here.
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_RETURN || e.GetKeyCode() == WXK_NUMPAD_ENTER || e.GetKeyCode() == WXK_ESCAPE) return;
        e.Skip();
    });

    // The histories, then the fields emptied and the temporary folder set.
    source_combo_->LoadHistory("Pelgrav Info 4", "Temp Path");
    folder_history_.Load(profile_, "Pelgrav Info 3", "Stm File");
    stm_history_.Load(profile_, "Pelgrav Info 2", "Log File");
    temp_history_.Load(profile_, "Pelgrav Info 1", "Edb File");
    source_combo_->ChangeValue(wxEmptyString);
    temp_path_ = SystemTempFolder().string();
    single_->SetValue(true);
    SelectMode(SourceMode::Single);
}

void CWertoSelectEDBFileDlg::SetSkipPaths(const std::string& first, const std::string& second) {
    selection_.skip_path1 = first;
    selection_.skip_path2 = second;
}

void CWertoSelectEDBFileDlg::OnSetActive() {
    Sheet()->SetWizardButtons(mode_ == SourceMode::Snapshot ? CWertoPropSheet::kFinish : CWertoPropSheet::kNext);
    Sheet()->SetTitle("Select Recovery Mode");
}

void CWertoSelectEDBFileDlg::SelectMode(SourceMode mode) {
    mode_ = mode;
    single_->SetValue(mode == SourceMode::Single);
    multiple_->SetValue(mode == SourceMode::Multiple);
    snapshot_->SetValue(mode == SourceMode::Snapshot);
    const bool single = mode == SourceMode::Single;
    const bool multiple = mode == SourceMode::Multiple;
    source_combo_->Enable(single);
    browse_->Enable(single);
    search_->Enable(single);
    list_->Enable(multiple);
    add_->Enable(multiple);
    remove_->Enable(multiple);
    Sheet()->SetWizardButtons(mode == SourceMode::Snapshot ? CWertoPropSheet::kFinish : CWertoPropSheet::kNext);
}

void CWertoSelectEDBFileDlg::SetSourcePath(const wxString& path) {
    if (path.empty()) return;
    source_combo_->ChangeValue(path);
    folder_path_ = SourceFolderOf(path.utf8_string());
    stm_path_ = folder_path_.empty() ? std::string() : FindFirstStmFile(folder_path_ + "/");
}

void CWertoSelectEDBFileDlg::OnBrowse() {
    CBrowsePathEdit picker(this, wxID_ANY);
    picker.Hide();
    picker.SetFileFilter(kOutlookDataFileFilter);
    if (picker.BrowseForPstFile()) SetSourcePath(picker.GetValue());
}

void CWertoSelectEDBFileDlg::OnSearch() {
    CSearchPstFilesDlg search(this, prompter_);
    if (search.ShowModal() == wxID_OK) SetSourcePath(wxString::FromUTF8(search.ChosenPath()));
}

void CWertoSelectEDBFileDlg::OnAdd() {
    wxFileDialog dialog(this, "Select file(s) to repair", wxEmptyString, wxEmptyString,
                        CaseBlindWildcard(kOutlookDataFileFilter), wxFD_OPEN | wxFD_MULTIPLE | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return;
    wxArrayString paths;
    dialog.GetPaths(paths);
    std::vector<std::string> chosen;
    for (const wxString& path : paths) chosen.push_back(path.utf8_string());
    AddFiles(chosen);
}

std::vector<std::string> CWertoSelectEDBFileDlg::ListedFiles() const {
    std::vector<std::string> files;
    for (long row = 0; row < list_->GetItemCount(); ++row) files.push_back(list_->GetItemText(row).utf8_string());
    return files;
}

void CWertoSelectEDBFileDlg::AddFiles(const std::vector<std::string>& chosen) {
    const AddFilesResult result = AddSourceFiles(ListedFiles(), chosen);
    for (const std::string& duplicate : result.duplicates) {
        prompter_.Ask(duplicate + " already exist in the list", PromptButtons::Ok, PromptIcon::Warning);
    }
    for (const std::string& refused : result.not_data_files) {
        prompter_.Ask(NotOutlookDataFileMessage(refused), PromptButtons::Ok, PromptIcon::Warning);
    }
    list_->DeleteAllItems();
    bool from_network = false;
    for (std::size_t row = 0; row < result.rows.size(); ++row) {
        const wxString path = wxString::FromUTF8(result.rows[row]);
        list_->InsertItem(static_cast<long>(row), path, ShellIcons::IconIndex(path));
        if (IsOnNetworkFileSystem(result.rows[row])) from_network = true;
    }
    if (from_network) prompter_.Ask(kNetworkWarning, PromptButtons::Ok, PromptIcon::Information);
}

void CWertoSelectEDBFileDlg::RemoveSelectedFiles() {
    for (long row = list_->GetItemCount() - 1; row >= 0; --row) {
        if (list_->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED) list_->DeleteItem(row);
    }
}

bool CWertoSelectEDBFileDlg::OnWizardNext() {
    selection_.mode = mode_;
    selection_.pst_path = source_combo_->GetValue().Trim().Trim(false).utf8_string();
    selection_.log_path = folder_path_;
    selection_.stm_path = stm_path_;
    selection_.temp_path = temp_path_;
    selection_.files.clear();
    finished_here_ = false;
    if (mode_ == SourceMode::Multiple) selection_.files = ListedFiles();
    if (auto message = ValidateSourceSelection(selection_)) {
        prompter_.Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    if (mode_ == SourceMode::Single) {
        // The scan keeps its files in a private folder it makes under the
        // temporary folder; make sure one can be made there.
        if (auto message = CheckWorkFolderCanBeMade(selection_.temp_path)) {
            prompter_.Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
            return false;
        }
        source_combo_->SaveHistory(true);
        folder_history_.Save(profile_, folder_path_);
        stm_history_.Save(profile_, stm_path_);
        temp_history_.Save(profile_, temp_path_);
    }
    return true;
}

bool CWertoSelectEDBFileDlg::OnWizardFinish() {
    finished_here_ = true;
    return true;
}

}  // namespace pst
