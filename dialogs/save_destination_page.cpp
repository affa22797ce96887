/*
 * Builds "Select Destination Path" from a SavePageFrame: a SavingPathChooser for the folder, the
 * top-folder field, and the deleted-items choices with only the first one offered. Browse results
 * pass through AcceptBrowsedFolder; for an Outlook Express (DBX) target, the chosen folder becomes
 * the store folder and CSelectOEFolderDlg picks a folder id inside it. OnSetActive rewrites the
 * heading and hint on every activation. Finish requires a non-empty path field, sets Destination,
 * and stores the top folder and the delete mode in the profile.
 */
#include "dialogs/save_destination_page.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

#include "ui/color_label.h"
#include "ui/resources.h"
#include "dialogs/logic/save_page_checks.h"
#include "dialogs/save_filter_page.h"
#include "dialogs/save_page_frame.h"
#include "dialogs/saving_path_chooser.h"
#include "dialogs/select_oe_folder_dialog.h"

namespace pst {

CDlgSaving3::CDlgSaving3(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile)
    : CWizardPage(sheet), state_(state), profile_(profile) {
    // The frame is a local object; the control pointers it made are copied into members so later
    // methods can reach them.
    SavePageFrame frame(this, "Select the desired location to save EML file(s).", "tool-save");
    heading_ = frame.help_line;
    saving_path_ =
        std::make_unique<SavingPathChooser>(this, "Click Browse and select a location to save EML file(s)", 1074);
    frame.MakeTopFolder();
    frame.MakePreferences();
    top_folder_ = frame.top_folder;
    all_items_ = frame.all_items;
    without_deleted_ = frame.without_deleted;
    deleted_only_ = frame.deleted_only;
    // Only the first choice is offered on this page; the MBOX page has its
    // own "Exclude deleted items".
    frame.OfferOnlyAllItems();

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(saving_path_->Sizer(), 0, wxEXPAND | wxBOTTOM, 20);
    body->Add(frame.top_label, 0, wxBOTTOM, 4);
    body->Add(top_folder_, 0, wxEXPAND | wxBOTTOM, 20);
    body->Add(frame.preferences, 0, wxEXPAND);
    frame.SetBody(body);
    saving_path_->OnFolderChosen([this](const std::string& folder) { AcceptBrowsedFolder(folder); });
}

CDlgSaving3::~CDlgSaving3() = default;

wxString CDlgSaving3::Heading() const { return heading_->GetText(); }
wxString CDlgSaving3::Hint() const { return saving_path_->Hint()->GetLabel(); }
wxTextCtrl* CDlgSaving3::PathField() const { return saving_path_->Field(); }

bool CDlgSaving3::IsOutlookExpressTarget() const {
    // PST is the other single store; it browses for a plain folder.
    return state_.target.output_type == SaveOutputType::kDbx;
}

wxString CDlgSaving3::OeFolderText(const std::string& folder_name, const std::string& store_folder) {
    return wxString::FromUTF8(folder_name + "  (" + store_folder + ")");
}

void CDlgSaving3::OnSetActive() {
    // The texts are recomputed on each activation because the help flags and the output type are
    // set on earlier pages and may change between visits.
    const DestinationTexts texts =
        DestinationPageTexts(Sheet()->HelpVariant1(), Sheet()->HelpVariant2(), state_.target.output_type);
    saving_path_->Hint()->SetLabel(wxString::FromUTF8(texts.hint));
    heading_->SetText(wxString::FromUTF8(texts.heading));
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackFinish);
    Sheet()->SetTitle("Select Destination Path");
    Layout();
}

void CDlgSaving3::AcceptBrowsedFolder(const std::string& folder) {
    // When Accept returns false, nothing is kept in the state and no store dialog opens.
    if (!saving_path_->Accept(folder, Sheet()->Prompts())) return;
    if (IsOutlookExpressTarget()) {
        ChooseOeFolder(folder);
        return;
    }
    state_.target.destination = folder;
}

void CDlgSaving3::ChooseOeFolder(const std::string& store_folder) {
    CSelectOEFolderDlg dialog(this, store_folder, Sheet()->Prompts());
    if (dialog.ShowModal() == wxID_OK) {
        // The id and the store folder are recorded only on OK. After Cancel the state keeps
        // whatever an earlier pick left.
        state_.target.oe_folder_id = dialog.ChosenFolderId();
        state_.target.destination = store_folder;
        oe_folder_id_ = dialog.ChosenFolderId();
    }
    // After Cancel the field is empty, so Finish asks for a folder again.
    const std::string& name = dialog.ChosenFolderName();
    // The field shows the folder name, two blanks and the store folder in parentheses, for example
    // "Inbox  (store)".
    PathField()->ChangeValue(name.empty() ? wxString() : OeFolderText(name, store_folder));
}

bool CDlgSaving3::OnWizardBack() {
    // Every type but PST goes back to the filters, past "Manage Recovered PST".
    CWertoPropSheet& sheet = *Sheet();
    // Only PST (both flags set) keeps the ordinary Back. For the other types, the page after
    // CDlgSaving2 is made active before returning true, mirroring CDlgSaving2::OnWizardNext, which
    // activates the page before its target.
    if (!(sheet.HelpVariant1() && sheet.HelpVariant2())) {
        for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
            if (dynamic_cast<CDlgSaving2*>(sheet.PageAt(i)) != nullptr) sheet.SetActivePage(i + 1);
        }
    }
    // The field is emptied on every Back, so a later Finish needs a newly browsed folder.
    PathField()->ChangeValue(wxEmptyString);
    return true;
}

bool CDlgSaving3::OnWizardFinish() {
    // This is set on every Finish attempt, including one refused for an empty path.
    hierarchy_without_top_ = true;
    const std::string path = PathField()->GetValue().utf8_string();
    if (path.empty()) {
        Sheet()->Prompts().Ask(kPleaseProvideDestination, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    // The field names the picked Outlook Express folder; the store is the
    // folder chosen before it.
    destination_ = IsOutlookExpressTarget() ? state_.target.destination : path;
    // The same constant serves as both section and key for the setting.
    profile_.SetString(kProfileFolderRoot, kProfileFolderRoot, top_folder_->GetValue().utf8_string());
    // The checks run in this order: deleted only gives 3, without deleted gives 2, all items gives
    // 1, and 0 remains when no button is set.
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
