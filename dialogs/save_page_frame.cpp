/*
 * Builds the shared pieces of a save page on demand: the constructor makes the help line,
 * MakeTopFolder and MakePreferences fill their public members, and SetBody puts the help line
 * above the body the page assembled.
 */
#include "dialogs/save_page_frame.h"

#include <wx/statbox.h>

#include "app/bold_control.h"
#include "app/color_label.h"
#include "app/resources.h"

namespace pst {

SavePageFrame::SavePageFrame(wxWindow* page_window, const wxString& help_text, const char* icon_name)
    : page(page_window) {
    page->SetBackgroundColour(*wxWHITE);
    help_line = new CColorLabel(page, 1062, help_text);
    help_line->SetIcon(LoadIcon(icon_name));
}

void SavePageFrame::MakeTopFolder() {
    top_label = new wxStaticText(
        page, 1131, "Exclude the following \"Top of personal folder\" from the folder hierarchy  (Not mandatory)");
    top_label->SetFont(page->GetFont().Bold());
    top_folder = new wxTextCtrl(page, 1130);
}

void SavePageFrame::MakePreferences() {
    const wxFont bold = page->GetFont().Bold();
    preferences = new wxStaticBoxSizer(wxVERTICAL, page, "Saving Preferences");
    preferences->GetStaticBox()->SetFont(bold);
    wxWindow* box = preferences->GetStaticBox();
    // The buttons are children of the static box, and wxRB_GROUP on the first starts the group, so
    // the three exclude each other.
    all_items = new wxRadioButton(box, 1058, "Save all emails (including deleted)", wxDefaultPosition, wxDefaultSize,
                                  wxRB_GROUP);
    without_deleted = new wxRadioButton(box, 1059, "Save all emails (excluding deleted)");
    deleted_only = new wxRadioButton(box, 1060, "Save deleted emails only");
    for (wxRadioButton* radio : {all_items, without_deleted, deleted_only}) {
        MakeBold(radio);
        preferences->Add(radio, 0, wxALL, 4);
    }
}

void SavePageFrame::SetBody(wxSizer* body) const {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(help_line, 0, wxEXPAND);
    // With proportion 1 the body takes all the height left below the help line.
    sizer->Add(body, 1, wxEXPAND | wxALL, 16);
    page->SetSizer(sizer);
}

// Needs MakePreferences first; before it the three button members are null.
void SavePageFrame::OfferOnlyAllItems() const {
    all_items->SetValue(true);
    without_deleted->SetValue(false);
    deleted_only->SetValue(false);
    without_deleted->Disable();
    deleted_only->Disable();
}

}  // namespace pst
