// "Select Destination Path": the last page of every file output. Browse
// picks the destination folder (a local folder; one on a network file
// system is refused), an optional top folder is left out of the saved
// folder paths, and Finish ends the wizard.
#pragma once

#include <string>

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/logic/save_wizard_state.h"
#include "dialogs/wizard_sheet.h"
#include "platform/settings_store.h"

namespace pst {

class CColorLabel;

class CDlgSaving3 final : public CWizardPage {
public:
    CDlgSaving3(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile);

    void OnSetActive() override;
    bool OnWizardBack() override;
    bool OnWizardFinish() override;

    // What Browse does with a chosen folder: shown in the path field and
    // kept, or refused with a message and the field emptied.
    void AcceptBrowsedFolder(const std::string& folder);

    const std::string& Destination() const { return destination_; }
    bool HierarchyWithoutTop() const { return hierarchy_without_top_; }
    int OeFolderId() const { return oe_folder_id_; }
    wxTextCtrl* PathField() const { return path_; }
    wxTextCtrl* TopFolderField() const { return top_folder_; }
    wxString Heading() const;
    wxString Hint() const { return hint_->GetLabel(); }

private:
    void OnBrowse();

    SaveWizardState& state_;
    SettingsStore& profile_;
    CColorLabel* heading_;
    wxTextCtrl* path_;
    wxStaticText* hint_;
    wxTextCtrl* top_folder_;
    wxRadioButton* all_items_;
    wxRadioButton* without_deleted_;
    wxRadioButton* deleted_only_;
    std::string destination_;
    bool hierarchy_without_top_ = true;
    int oe_folder_id_ = 0;
};

}  // namespace pst
