// The MBOX client page: the mail client the MBOX files are meant for, the
// folder they go to, and whether deleted items are left out. The files are
// the same for every client.
#pragma once

#include <memory>
#include <string>

#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include "dialogs/logic/save_wizard_state.h"
#include "dialogs/wizard_sheet.h"

namespace pst {

class SavingPathChooser;

class CDlgSavingInMBOX final : public CWizardPage {
public:
    CDlgSavingInMBOX(CWertoPropSheet* sheet, SaveWizardState& state);
    ~CDlgSavingInMBOX() override;

    void OnSetActive() override;
    bool OnWizardBack() override;
    bool OnWizardFinish() override;

    // What Browse does with a chosen folder (see CDlgSaving3).
    void AcceptBrowsedFolder(const std::string& folder);
    bool SelectClient(const std::string& client);

    const std::string& ClientName() const { return client_; }
    const std::string& Destination() const { return destination_; }
    bool ExcludeDeleted() const { return exclude_deleted_; }
    wxListCtrl* Clients() const { return clients_; }
    wxTextCtrl* PathField() const;
    wxCheckBox* ExcludeDeletedBox() const { return exclude_; }

private:
    SaveWizardState& state_;
    wxListCtrl* clients_;
    std::unique_ptr<SavingPathChooser> saving_path_;
    wxCheckBox* exclude_;
    std::string client_;
    std::string destination_;
    bool exclude_deleted_ = false;
};

}  // namespace pst
