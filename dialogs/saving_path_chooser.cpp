/*
 * Creates the Saving Path label, a read-only field, a Browse button and a hint on the given page,
 * and stacks them in sizer_, which the page places in its own layout. A press of Browse runs
 * AskForFolder and hands any folder it returns to the handler set by OnFolderChosen. When no
 * handler is set, the chosen folder is not used. Accept writes a folder into the field and keeps
 * it there only when CheckDestinationFolder has no objection.
 */
#include "dialogs/saving_path_chooser.h"

#include <wx/button.h>
#include <wx/dirdlg.h>

#include "ui/resources.h"
#include "dialogs/logic/save_page_checks.h"

namespace pst {

SavingPathChooser::SavingPathChooser(wxWindow* page, const wxString& hint, int hint_id) : page_(page) {
    auto* label = new wxStaticText(page, 1093, "Saving Path");
    label->SetFont(page->GetFont().Bold());
    // Read-only, so the user cannot type a path; the text changes through ChangeValue.
    field_ = new wxTextCtrl(page, 1042, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    field_->SetBackgroundColour(*wxWHITE);
    auto* browse = new wxButton(page, 1034, "&Browse");
    browse->SetBitmap(LoadIcon("tool-select-file"));
    hint_ = new wxStaticText(page, hint_id, hint);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(field_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(browse, 0, wxALIGN_CENTER_VERTICAL);
    sizer_ = new wxBoxSizer(wxVERTICAL);
    sizer_->Add(label, 0, wxBOTTOM, 4);
    sizer_->Add(row, 0, wxEXPAND | wxBOTTOM, 4);
    sizer_->Add(hint_, 0);

    browse->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        const std::optional<std::string> folder = AskForFolder();
        if (!folder) return;
        if (on_chosen_) on_chosen_(*folder);
    });
}

std::optional<std::string> SavingPathChooser::AskForFolder() {
    wxDirDialog dialog(page_, "Select the Saving Location", field_->GetValue(), wxDD_DEFAULT_STYLE);
    // A cancelled dialog and an empty path both give nothing.
    if (dialog.ShowModal() != wxID_OK || dialog.GetPath().empty()) return std::nullopt;
    return dialog.GetPath().utf8_string();
}

bool SavingPathChooser::Accept(const std::string& folder, Prompter& prompter) {
    // ChangeValue raises no wxEVT_TEXT. The folder is shown first and emptied again if refused, so
    // a refusal always leaves the field blank.
    field_->ChangeValue(wxString::FromUTF8(folder));
    if (auto message = CheckDestinationFolder(folder)) {
        prompter.Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        field_->ChangeValue(wxEmptyString);
        return false;
    }
    return true;
}

}  // namespace pst
