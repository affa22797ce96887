// A path field with browsing: the owner's browse buttons run the file or
// folder chooser, and the chosen path becomes the field's text. The file
// filter is given as captions and patterns between bars
// ("Pst File(*.PST)|*.PST||") and its patterns match in any letter case.
#pragma once

#include <wx/textctrl.h>

namespace pst {

// "Name(*.PST)|*.PST||" as a wx wildcard whose patterns ignore letter case
// ("Name(*.PST)|*.[pP][sS][tT]").
wxString CaseBlindWildcard(const wxString& filter);

class CBrowsePathEdit : public wxTextCtrl {
public:
    CBrowsePathEdit(wxWindow* parent, wxWindowID id);

    void SetFileFilter(const wxString& filter) { filter_ = filter; }
    // The folder chooser, "Select the Location"; a chosen folder becomes the text.
    bool BrowseForFolder();
    // The open-file dialog, "Open", with the stored filter; a chosen file
    // becomes the text. False (text unchanged) when cancelled.
    bool BrowseForPstFile();

private:
    wxString filter_;
};

}  // namespace pst
