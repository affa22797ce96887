/*
 * Builds and drives the MBOX client page: a report list of clients with their versions, a saving
 * path chooser and the exclude-deleted box. Folders picked with Browse go through
 * AcceptBrowsedFolder into the wizard state, while Finish reads the selected client and the typed
 * path, checks them with CheckMboxFinish, and only then copies them and the check box into the
 * members the save reads.
 */
#include "dialogs/save_mbox_page.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/bold_control.h"
#include "app/color_label.h"
#include "app/resources.h"
#include "dialogs/logic/save_page_checks.h"
#include "dialogs/save_split_page.h"
#include "dialogs/saving_path_chooser.h"

namespace pst {

CDlgSavingInMBOX::CDlgSavingInMBOX(CWertoPropSheet* sheet, SaveWizardState& state)
    : CWizardPage(sheet), state_(state) {
    SetBackgroundColour(*wxWHITE);
    auto* heading =
        new CColorLabel(this, wxID_ANY, "Select the Email client and specify the location to save MBOX files.");
    heading->SetIcon(LoadIcon("task-mbox"));
    clients_ = new wxListCtrl(this, 1116, wxDefaultPosition, wxSize(-1, 230),
                              wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
    clients_->InsertColumn(0, "E-mail client", wxLIST_FORMAT_LEFT, 200);
    clients_->InsertColumn(1, "Versions", wxLIST_FORMAT_LEFT, 500);
    // Rows follow the order MboxClients returns, counting from 0, with the client in column 0 and
    // its versions in column 1.
    long row = 0;
    for (const MailClientRow& client : MboxClients()) {
        clients_->InsertItem(row, wxString::FromUTF8(client.client));
        clients_->SetItem(row, 1, wxString::FromUTF8(client.versions));
        ++row;
    }
    saving_path_ = std::make_unique<SavingPathChooser>(this, "Click Browse and select a location to save MBOX files");
    exclude_ = new wxCheckBox(this, 1084,
                              "  Exclude deleted items while saving  (Check this option if you do not want to save "
                              "deleted item(s))");
    MakeBold(exclude_);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(clients_, 1, wxEXPAND | wxBOTTOM, 12);
    body->Add(saving_path_->Sizer(), 0, wxEXPAND | wxBOTTOM, 12);
    body->Add(exclude_, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(body, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
    // A folder picked with Browse is checked by the chooser before it becomes the destination in
    // the shared state.
    saving_path_->OnFolderChosen([this](const std::string& folder) { AcceptBrowsedFolder(folder); });
}

CDlgSavingInMBOX::~CDlgSavingInMBOX() = default;

wxTextCtrl* CDlgSavingInMBOX::PathField() const { return saving_path_->Field(); }

void CDlgSavingInMBOX::OnSetActive() {
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackFinish);
    Sheet()->SetTitle("Select Email Client");
    Layout();
}

bool CDlgSavingInMBOX::OnWizardBack() {
    // Back to the filters: the sheet goes back one from the split page.
    CWertoPropSheet& sheet = *Sheet();
    // Each CDlgSaving2_1 found is made active in turn, so the last one in page order is the page
    // shown.
    for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
        if (dynamic_cast<CDlgSaving2_1*>(sheet.PageAt(i)) != nullptr) sheet.SetActivePage(i);
    }
    return true;
}

void CDlgSavingInMBOX::AcceptBrowsedFolder(const std::string& folder) {
    // When Accept returns false, the shared destination keeps its previous value.
    if (saving_path_->Accept(folder, Sheet()->Prompts())) state_.target.destination = folder;
}

bool CDlgSavingInMBOX::SelectClient(const std::string& client) {
    const long row = clients_->FindItem(-1, wxString::FromUTF8(client));
    // When no row carries that label, false is returned and the list is left as it was.
    if (row < 0) return false;
    clients_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    return true;
}

bool CDlgSavingInMBOX::OnWizardFinish() {
    // The first selected row, or -1 when none is; no selection becomes an empty client name for
    // the check.
    const long row = clients_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const std::string client = row >= 0 ? clients_->GetItemText(row).utf8_string() : std::string();
    const std::string folder = PathField()->GetValue().utf8_string();
    if (auto message = CheckMboxFinish(client, folder)) {
        Sheet()->Prompts().Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    // Stored only after the check passes, so a refused Finish leaves the previous values in place.
    client_ = client;
    destination_ = folder;
    exclude_deleted_ = exclude_->GetValue();
    return true;
}

}  // namespace pst
