/*
 * Builds the Save Snapshot dialog, which asks for a folder and a name and, on OK, turns them into
 * a checked path. Confirm hands both fields to CheckSnapshotTarget, then either warns and keeps
 * the dialog open or stores the path and ends the modal loop with wxID_OK.
 */
#include "dialogs/save_snapshot_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include "ui/browse_path_edit.h"
#include "ui/color_label.h"
#include "dialogs/logic/snapshot_target.h"

namespace pst {

CSaveSnapshotDlg::CSaveSnapshotDlg(wxWindow* parent, const wxString& info, Prompter& prompter)
    : CStandardDialog(parent, wxID_ANY, "Save Snapshot"), prompter_(prompter) {
    auto* heading = new CColorLabel(this, wxID_ANY, "Save Snapshot");
    info_ = new wxStaticText(this, kIdInfo, info);
    folder_ = new CBrowsePathEdit(this, kIdFolder);
    auto* browse = new wxButton(this, kIdBrowse, "Browse...");
    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { folder_->BrowseForFolder(); });
    name_ = new wxTextCtrl(this, kIdName, wxEmptyString);

    auto* fields = new wxFlexGridSizer(2, 8, 8);
    fields->AddGrowableCol(1);
    fields->Add(new wxStaticText(this, wxID_ANY, "Saving Location :"), 0, wxALIGN_CENTER_VERTICAL);
    auto* folder_row = new wxBoxSizer(wxHORIZONTAL);
    folder_row->Add(folder_, 1, wxEXPAND);
    folder_row->Add(browse, 0, wxLEFT, 4);
    fields->Add(folder_row, 1, wxEXPAND);
    fields->Add(new wxStaticText(this, wxID_ANY, "Snapshot Name:"), 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(name_, 1, wxEXPAND);

    auto* buttons = DesktopButtonRow(MakeOkButton([this] { Confirm(); }), MakeCancelButton());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(info_, 0, wxEXPAND | wxALL, 12);
    sizer->Add(fields, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 12);
    // The sizer fits the height to the content, then the width is set to 480 while -1 keeps that
    // fitted height.
    SetSizerAndFit(sizer);
    SetSize(wxSize(480, -1));
    CentreOnParent();
}

void CSaveSnapshotDlg::Confirm() {
    const SnapshotTarget target = CheckSnapshotTarget(folder_->GetValue().utf8_string(), name_->GetValue().utf8_string());
    // A non-empty message means the target was refused; path_ stays as it was and the dialog
    // remains open for a correction.
    if (!target.message.empty()) {
        prompter_.Ask(target.message, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    path_ = target.path;
    // path_ is set before EndModal, so it holds the checked path whenever the dialog ends with
    // wxID_OK.
    EndModal(wxID_OK);
}

}  // namespace pst
