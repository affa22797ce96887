/*
 * Opens the folder chooser or the open-file dialog and writes the chosen path into the text field.
 * The open-file dialog's filter is first rewritten so that its patterns ignore letter case.
 */
#include "ui/browse_path_edit.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/tokenzr.h>

namespace pst {

wxString CaseBlindWildcard(const wxString& filter) {
    wxArrayString parts = wxStringTokenize(filter, "|", wxTOKEN_RET_EMPTY_ALL);
    while (!parts.empty() && parts.back().empty()) parts.pop_back();
    wxString out;
    // Tokens alternate caption and pattern. A caption left without a pattern is ignored.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        wxString pattern;
        for (wxUniChar c : parts[i + 1]) {
            if (wxIsalpha(c)) {
                // Each letter becomes a bracket class holding both cases, so "PST" becomes
                // "[pP][sS][tT]". Other characters pass through unchanged.
                pattern << '[' << wxString(c).Lower() << wxString(c).Upper() << ']';
            } else {
                pattern << c;
            }
        }
        if (!out.empty()) out << '|';
        out << parts[i] << '|' << pattern;
    }
    return out;
}

CBrowsePathEdit::CBrowsePathEdit(wxWindow* parent, wxWindowID id) : wxTextCtrl(parent, id, wxEmptyString) {}

bool CBrowsePathEdit::BrowseForFolder() {
    wxDirDialog dialog(this, "Select the Location", GetValue(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return false;
    SetValue(dialog.GetPath());
    return true;
}

bool CBrowsePathEdit::BrowseForPstFile() {
    wxFileDialog dialog(this, "Open", wxEmptyString, wxEmptyString, CaseBlindWildcard(filter_),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK) return false;
    SetValue(dialog.GetPath());
    return true;
}

}  // namespace pst
