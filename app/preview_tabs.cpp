#include "app/preview_tabs.h"

#include <wx/sizer.h>

#include "app/mail_preview_view.h"
#include "app/tab_control.h"
#include "app/property_view.h"

namespace pst {

CPelgravMailPreviewViewEX::CPelgravMailPreviewViewEX(wxWindow* parent, Prompter& prompter)
    : wxPanel(parent, wxID_ANY) {
    tabs_ = new CTabControl(this, wxID_ANY);
    simple_ = new CPelgravMailPreviewView(tabs_, prompter);
    properties_ = new CAdvancePropertyView(tabs_);
    tabs_->AddPage(simple_, "Simple View", true);
    tabs_->AddPage(properties_, "Advanced Properties View");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND);
    SetSizer(sizer);
}

}  // namespace pst
