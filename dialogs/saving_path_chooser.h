// The "Saving Path" block of the save wizard's last pages: the label, a
// read-only path field with Browse beside it and a hint under it. Browse
// asks for a folder; a folder is accepted only when it is a local absolute
// path, otherwise the user is told why and the field is emptied.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/prompter.h"

namespace pst {

class SavingPathChooser {
public:
    // Makes the controls on page (path field 1042, Browse 1034, hint with
    // hint_id) and lays them out in Sizer().
    SavingPathChooser(wxWindow* page, const wxString& hint, int hint_id = wxID_ANY);
    SavingPathChooser(const SavingPathChooser&) = delete;
    SavingPathChooser& operator=(const SavingPathChooser&) = delete;

    wxSizer* Sizer() const { return sizer_; }
    wxTextCtrl* Field() const { return field_; }
    wxStaticText* Hint() const { return hint_; }

    // What a press of Browse does, given the chosen folder; by default the
    // folder is only accepted into the field.
    void OnFolderChosen(std::function<void(const std::string&)> handler) { on_chosen_ = std::move(handler); }
    // The folder dialog, starting at the field's folder; nothing when cancelled.
    std::optional<std::string> AskForFolder();
    // Shows folder in the field when it may be written to; otherwise says
    // why and empties the field. True when accepted.
    bool Accept(const std::string& folder, Prompter& prompter);

private:
    wxWindow* page_;
    wxSizer* sizer_;
    wxTextCtrl* field_;
    wxStaticText* hint_;
    std::function<void(const std::string&)> on_chosen_;
};

}  // namespace pst
