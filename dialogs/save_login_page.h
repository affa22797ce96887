// "Login details": the last page of a save to a mail server. It asks for the
// login and password (and the server and port when the chosen account has
// no default server), tests the connection and the login before the wizard
// may finish, and writes the save settings the save reads from the profile.
// The password stays in memory for the save; it is never written anywhere.
#pragma once

#include <string>

#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/logic/imap_login_form.h"
#include "dialogs/logic/save_wizard_state.h"
#include "dialogs/wizard_sheet.h"
#include "platform/settings_store.h"

namespace pst {

class CColorLabel;

class CDlgImapSettings final : public CWizardPage {
public:
    CDlgImapSettings(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile,
                     const ImapLoginServices& services);

    void OnSetActive() override;
    bool OnWizardBack() override;
    bool OnWizardFinish() override;

    // The server and login that passed the test (after Finish).
    const ImapLogin& Login() const { return login_; }
    // True while the connection test runs.
    bool IsTesting() const { return testing_; }

    ImapLoginForm Form() const;
    wxString HelpLine() const;
    wxTextCtrl* LoginField() const { return user_; }
    wxTextCtrl* PasswordField() const { return password_; }
    wxTextCtrl* ServerField() const { return host_; }
    wxTextCtrl* PortField() const { return port_; }
    wxTextCtrl* TopFolderField() const { return top_folder_; }
    wxCheckBox* FolderBox() const { return use_folder_; }
    wxTextCtrl* FolderField() const { return folder_; }
    wxRadioButton* AllItemsButton() const { return all_items_; }
    wxRadioButton* WithoutDeletedButton() const { return without_deleted_; }
    wxRadioButton* DeletedOnlyButton() const { return deleted_only_; }

private:
    // Runs pending events while the test waits, so the window stays alive;
    // true once the wizard was cancelled or closed meanwhile.
    bool PollDuringTest();

    SaveWizardState& state_;
    SettingsStore& profile_;
    const ImapLoginServices& services_;
    CColorLabel* help_line_;
    wxTextCtrl* user_;
    wxTextCtrl* password_;
    wxStaticText* host_label_;
    wxTextCtrl* host_;
    wxStaticText* host_hint_;
    wxStaticText* port_label_;
    wxTextCtrl* port_;
    wxRadioButton* all_items_;
    wxRadioButton* without_deleted_;
    wxRadioButton* deleted_only_;
    wxTextCtrl* top_folder_;
    wxCheckBox* use_folder_;
    wxTextCtrl* folder_;
    wxStaticText* status_;
    ImapLogin login_;
    bool first_activation_ = true;
    bool testing_ = false;
};

}  // namespace pst
