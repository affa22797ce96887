// "Select Destination Path": the last page of every file output. Browse
// picks the destination folder (a local folder; one on a network file
// system is refused); for an Outlook Express store it picks the store
// folder and then, in "Select Outlook Express Folder", the store folder
// below which the save makes its folders. An optional top folder is left
// out of the saved folder paths, and Finish ends the wizard.
#pragma once

#include <memory>
#include <string>

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/logic/save_wizard_state.h"
#include "dialogs/wizard_sheet.h"
#include "platform/settings_store.h"

namespace pst {

class CColorLabel;
class SavingPathChooser;

class CDlgSaving3 final : public CWizardPage {
public:
    CDlgSaving3(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile);
    ~CDlgSaving3() override;

    void OnSetActive() override;
    bool OnWizardBack() override;
    bool OnWizardFinish() override;

    // What Browse does with a chosen folder: shown in the path field and
    // kept, or refused with a message and the field emptied. For DBX the
    // folder is the store's: the Outlook Express folder dialog opens over
    // it, and the field shows the folder picked there (empty after Cancel).
    void AcceptBrowsedFolder(const std::string& folder);

    // After Finish: the destination folder (for DBX the store folder), and
    // for DBX the store folder id picked.
    const std::string& Destination() const { return destination_; }
    bool HierarchyWithoutTop() const { return hierarchy_without_top_; }
    int OeFolderId() const { return oe_folder_id_; }
    wxTextCtrl* PathField() const;
    wxTextCtrl* TopFolderField() const { return top_folder_; }
    wxString Heading() const;
    wxString Hint() const;

    // The text the path field shows for a folder picked in a store.
    static wxString OeFolderText(const std::string& folder_name, const std::string& store_folder);

private:
    bool IsOutlookExpressTarget() const;
    void ChooseOeFolder(const std::string& store_folder);

    SaveWizardState& state_;
    SettingsStore& profile_;
    CColorLabel* heading_;
    std::unique_ptr<SavingPathChooser> saving_path_;
    wxTextCtrl* top_folder_;
    wxRadioButton* all_items_;
    wxRadioButton* without_deleted_;
    wxRadioButton* deleted_only_;
    std::string destination_;
    bool hierarchy_without_top_ = true;
    int oe_folder_id_ = 0;
};

}  // namespace pst
