#include "dialogs/about_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "ui/color_label.h"
#include "ui/desktop_open.h"
#include "ui/link_button.h"
#include "ui/resources.h"

namespace pst {
namespace {

// The maker's addresses are placeholders of this build.
constexpr const char* kMakerLine = "Made by the PST Recovery developers";
constexpr const char* kHomepage = "https://pst-recovery.example.org/";
constexpr const char* kProductList = "https://pst-recovery.example.org/tools/";
constexpr const char* kSalesAddress = "sales@pst-recovery.example.org";
constexpr const char* kSupportAddress = "support@pst-recovery.example.org";

// A failed launch is ignored: the box has nothing to add.
void OpenTarget(const wxString& target) { OpenWithDesktop(target.utf8_string()); }

}  // namespace

CAboutDlg::CAboutDlg(wxWindow* parent)
    : CStandardDialog(parent, wxID_ANY, wxString("About ") + kProductTitle + " " + kProductVersion) {
    SetBackgroundColour(*wxWHITE);
    auto* heading = new CColorLabel(this, wxID_ANY, wxString(kProductTitle) + " " + kProductVersion);
    heading->SetIcon(LoadIcon("about"));
    auto* title = new wxStaticText(this, 1053, wxString(kProductTitle) + "\nVersion " + kProductVersion + "\n" + kMakerLine,
                                   wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    title->SetFont(title->GetFont().Bold());
    auto* picture = new wxStaticBitmap(this, wxID_ANY, LoadIcon("app-icon", 32));

    auto* contacts = new wxFlexGridSizer(2, 6, 10);
    auto add_contact = [&](const char* caption, int id, const wxString& text, const wxString& target) {
        contacts->Add(new wxStaticText(this, wxID_ANY, caption), 0, wxALIGN_CENTER_VERTICAL);
        auto* link = new CLinkButton(this, id, text);
        link->Bind(wxEVT_BUTTON, [target](wxCommandEvent&) { OpenTarget(target); });
        contacts->Add(link, 0, wxALIGN_CENTER_VERTICAL);
    };
    add_contact("Company Website:", 1095, "Software Homepage", kHomepage);
    add_contact("Sales Email:", 1093, kSalesAddress, wxString("mailto:") + kSalesAddress);
    add_contact("Support Email:", 1096, kSupportAddress, wxString("mailto:") + kSupportAddress);

    auto* tools_text = new wxStaticText(this, wxID_ANY, "See our other tools for mail files:");
    auto* tools = new CLinkButton(this, 1094, kProductList);
    tools->Bind(wxEVT_BUTTON, [](wxCommandEvent&) { OpenTarget(kProductList); });

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(picture, 0, wxALIGN_CENTER | wxTOP, 14);
    sizer->Add(title, 0, wxALIGN_CENTER | wxALL, 10);
    sizer->Add(contacts, 0, wxALIGN_CENTER | wxALL, 10);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 16);
    sizer->Add(tools_text, 0, wxALIGN_CENTER | wxTOP, 10);
    sizer->Add(tools, 0, wxALIGN_CENTER | wxBOTTOM, 6);
    sizer->Add(MakeOkButton(), 0, wxALIGN_CENTER | wxALL, 12);
    FitAndCentre(sizer, wxSize(420, -1));
}

}  // namespace pst
