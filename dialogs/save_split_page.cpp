/*
 * Builds the wizard page that asks whether the new PST file is split after a size and whether a
 * prefix goes on its store name. The constructor fills the split choice from SplitOptionTexts() in
 * order, so a selection index is also an index into that list. The prefix field starts disabled,
 * and OnAttachPrefix keeps it enabled only while the check box is checked. OnWizardNext reads the
 * controls into prefix_ and split_index_, which the getters return after Next; a refused prefix
 * keeps the wizard on this page.
 */
#include "dialogs/save_split_page.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/bold_control.h"
#include "app/color_label.h"
#include "app/resources.h"
#include "dialogs/logic/save_page_checks.h"

namespace pst {
namespace {
constexpr const char* kHeading = "Manage recovered PST data using Split option and Attach prefix to store name.";
}

// The function-local static is built once, on the first call, and the returned reference stays
// valid for the rest of the program; index 0 means no split.
const std::vector<std::string>& SplitOptionTexts() {
    static const std::vector<std::string> texts = {
        "Do not split file",      "Split file after 1gb",   "Split file after 1.5 gb",
        "Split file after 2gb",   "Split file after 2.5gb", "Split file after 3gb",
        "Split file after 3.5gb", "Split file after 4gb",   "Split file after 5gb",
    };
    return texts;
}

CDlgSaving2_1::CDlgSaving2_1(CWertoPropSheet* sheet) : CWizardPage(sheet) {
    SetBackgroundColour(*wxWHITE);
    auto* heading = new CColorLabel(this, 1062, kHeading);
    heading->SetIcon(LoadIcon("task-pst"));
    split_ = new wxChoice(this, 1090);
    for (const std::string& text : SplitOptionTexts()) split_->Append(text);
    // Index 0, "Do not split file", is the default, so a page left untouched reports no split.
    split_->SetSelection(0);
    attach_ = new wxCheckBox(this, 1052, "Attach prefix to store name ");
    prefix_field_ = new wxTextCtrl(this, 1042);
    // Stays disabled until the check box is checked; OnAttachPrefix is the only code here that
    // changes it.
    prefix_field_->Disable();
    auto* split_label = new wxStaticText(this, 1092, "Split option : ");
    auto* prefix_label = new wxStaticText(this, 1091, "Store name prefix : ");
    for (wxControl* control : {static_cast<wxControl*>(split_label), static_cast<wxControl*>(prefix_label),
                               static_cast<wxControl*>(attach_)}) {
        MakeBold(control);
    }
    auto* split_help = new wxStaticText(this, 1074,
                                        "Select \"Do not split file\" option if you want to create single PST file.\n"
                                        "Select other PST size split options, if you want to split the PST file after a "
                                        "particular size.");
    split_help->Wrap(580);
    auto* prefix_help = new wxStaticText(
        this, 1075,
        "Select \"Attach prefix to store name\" option to add prefix to store name that will be visible in Ms Outlook.");
    prefix_help->Wrap(580);

    auto* split_row = new wxBoxSizer(wxHORIZONTAL);
    split_row->Add(split_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    split_row->Add(split_, 0, wxALIGN_CENTER_VERTICAL);
    auto* prefix_row = new wxBoxSizer(wxHORIZONTAL);
    prefix_row->Add(prefix_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    prefix_row->Add(prefix_field_, 0, wxALIGN_CENTER_VERTICAL);
    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(split_row, 0, wxBOTTOM, 8);
    body->Add(split_help, 0, wxBOTTOM, 24);
    body->Add(attach_, 0, wxBOTTOM, 8);
    body->Add(prefix_row, 0, wxLEFT | wxBOTTOM, 20);
    body->Add(prefix_help, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(body, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
    // The field follows only the box's own events; wxCheckBox::SetValue raises no wxEVT_CHECKBOX,
    // so code that sets attach_ directly must call OnAttachPrefix itself.
    attach_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { OnAttachPrefix(); });
}

void CDlgSaving2_1::OnAttachPrefix() { prefix_field_->Enable(attach_->GetValue()); }

void CDlgSaving2_1::OnSetActive() {
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackNext);
    Sheet()->SetTitle("Manage Recovered PST");
}

bool CDlgSaving2_1::OnWizardNext() {
    const bool attach = attach_->GetValue();
    // With the box unchecked the prefix is empty, whatever text the field still holds, so text
    // typed before unchecking is dropped.
    prefix_ = attach ? prefix_field_->GetValue().utf8_string() : std::string();
    // CheckStorePrefix returns a message when the pair is refused; Next is then blocked with a
    // warning. By that point prefix_ already holds the new text, but split_index_ keeps its
    // earlier value.
    if (auto message = CheckStorePrefix(attach, prefix_)) {
        Sheet()->Prompts().Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    // The constructor selected index 0, so this is always an index into SplitOptionTexts().
    split_index_ = split_->GetSelection();
    return true;
}

}  // namespace pst
