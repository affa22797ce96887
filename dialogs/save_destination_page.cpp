#include "dialogs/save_destination_page.h"

#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "app/color_label.h"
#include "app/resources.h"
#include "dialogs/logic/save_page_checks.h"
#include "dialogs/save_filter_page.h"

namespace pst {

CDlgSaving3::CDlgSaving3(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile)
    : CWizardPage(sheet), state_(state), profile_(profile) {
    SetBackgroundColour(*wxWHITE);
    heading_ = new CColorLabel(this, 1062, "Select the desired location to save EML file(s).");
    heading_->SetIcon(LoadIcon("tool-save"));
    const wxFont bold = GetFont().Bold();
    auto* path_label = new wxStaticText(this, 1093, "Saving Path");
    path_label->SetFont(bold);
    path_ = new wxTextCtrl(this, 1042, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    path_->SetBackgroundColour(*wxWHITE);
    auto* browse = new wxButton(this, 1034, "&Browse");
    browse->SetBitmap(LoadIcon("tool-select-file"));
    hint_ = new wxStaticText(this, 1074, "Click Browse and select a location to save EML file(s)");
    auto* top_label = new wxStaticText(
        this, 1131, "Exclude the following \"Top of personal folder\" from the folder hierarchy  (Not mandatory)");
    top_label->SetFont(bold);
    top_folder_ = new wxTextCtrl(this, 1130);
    auto* preferences = new wxStaticBoxSizer(wxVERTICAL, this, "Saving Preferences");
    preferences->GetStaticBox()->SetFont(bold);
    wxWindow* box = preferences->GetStaticBox();
    all_items_ = new wxRadioButton(box, 1058, "Save all emails (including deleted)", wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    without_deleted_ = new wxRadioButton(box, 1059, "Save all emails (excluding deleted)");
    deleted_only_ = new wxRadioButton(box, 1060, "Save deleted emails only");
    for (wxRadioButton* radio : {all_items_, without_deleted_, deleted_only_}) {
        radio->SetFont(bold);
        preferences->Add(radio, 0, wxALL, 4);
    }
    all_items_->SetValue(true);
    // Only the first choice is offered on this page; the MBOX page has its
    // own "Exclude deleted items".
    without_deleted_->Disable();
    deleted_only_->Disable();

    auto* path_row = new wxBoxSizer(wxHORIZONTAL);
    path_row->Add(path_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    path_row->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(path_label, 0, wxBOTTOM, 4);
    body->Add(path_row, 0, wxEXPAND | wxBOTTOM, 4);
    body->Add(hint_, 0, wxBOTTOM, 20);
    body->Add(top_label, 0, wxBOTTOM, 4);
    body->Add(top_folder_, 0, wxEXPAND | wxBOTTOM, 20);
    body->Add(preferences, 0, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading_, 0, wxEXPAND);
    sizer->Add(body, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
}

wxString CDlgSaving3::Heading() const { return heading_->GetText(); }

void CDlgSaving3::OnSetActive() {
    const DestinationTexts texts =
        DestinationPageTexts(state_.engine_variant, state_.store_variant, state_.target.output_type);
    hint_->SetLabel(wxString::FromUTF8(texts.hint));
    heading_->SetText(wxString::FromUTF8(texts.heading));
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackFinish);
    Sheet()->SetTitle("Select Destination Path");
    Layout();
}

void CDlgSaving3::OnBrowse() {
    wxDirDialog dialog(this, "Select the Saving Location", path_->GetValue(), wxDD_DEFAULT_STYLE);
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return;
    AcceptBrowsedFolder(dialog.GetPath().utf8_string());
}

void CDlgSaving3::AcceptBrowsedFolder(const std::string& folder) {
    path_->ChangeValue(wxString::FromUTF8(folder));
    if (auto message = CheckDestinationFolder(folder)) {
        Sheet()->Prompts().Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        path_->ChangeValue(wxEmptyString);
        return;
    }
    state_.target.destination = folder;
}

bool CDlgSaving3::OnWizardBack() {
    // Every type but PST goes back to the filters, past "Manage Recovered PST".
    CWertoPropSheet& sheet = *Sheet();
    if (!(state_.engine_variant && state_.store_variant)) {
        for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
            if (dynamic_cast<CDlgSaving2*>(sheet.PageAt(i)) != nullptr) sheet.SetActivePage(i + 1);
        }
    }
    path_->ChangeValue(wxEmptyString);
    return true;
}

bool CDlgSaving3::OnWizardFinish() {
    hierarchy_without_top_ = true;
    const std::string path = path_->GetValue().utf8_string();
    if (path.empty()) {
        Sheet()->Prompts().Ask(kPleaseProvideDestination, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    destination_ = path;
    profile_.SetString(kProfileFolderRoot, kProfileFolderRoot, top_folder_->GetValue().utf8_string());
    int mode = 0;
    if (deleted_only_->GetValue()) {
        mode = 3;
    } else if (without_deleted_->GetValue()) {
        mode = 2;
    } else if (all_items_->GetValue()) {
        mode = 1;
    }
    profile_.SetInt(kProfileDeleteMode, kProfileDeleteMode, mode);
    return true;
}

}  // namespace pst
