// What the save wizard's destination and login pages share: a white page
// with the help line (a caption strip with the page's icon) at the top, the
// body below it, and the two option groups both offer: the name of the
// "Top of personal folder" to leave out of the folder hierarchy, and the
// "Saving Preferences" choice of which emails to save. The page places
// these controls in its body among its own and then sets the body.
#pragma once

#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/string.h>
#include <wx/textctrl.h>

namespace pst {

class CColorLabel;

// The controls are made when asked for, so that each page keeps its own
// order of them (the order in which the keyboard visits them).
struct SavePageFrame {
    // Paints page white and makes its help line.
    SavePageFrame(wxWindow* page, const wxString& help_text, const char* icon_name);

    // Makes the label and field of the "Top of personal folder".
    void MakeTopFolder();
    // Makes the "Saving Preferences" box and its three choices.
    void MakePreferences();

    // Lays the page out: the help line, then body with a 16-pixel margin.
    void SetBody(wxSizer* body) const;
    // Only "Save all emails (including deleted)" is offered: it is chosen
    // and the other two are cleared and disabled.
    void OfferOnlyAllItems() const;

    wxWindow* page;
    CColorLabel* help_line;
    wxStaticText* top_label = nullptr;
    wxTextCtrl* top_folder = nullptr;
    wxStaticBoxSizer* preferences = nullptr;
    wxRadioButton* all_items = nullptr;
    wxRadioButton* without_deleted = nullptr;
    wxRadioButton* deleted_only = nullptr;
};

}  // namespace pst
