#include "app/preview_tabs.h"

#include <wx/sizer.h>

#include "ui/mail_preview_view.h"
#include "ui/tab_control.h"
#include "app/property_view.h"

namespace pst {

CPelgravMailPreviewViewEX::CPelgravMailPreviewViewEX(wxWindow* parent, Prompter& prompter)
    : wxPanel(parent, wxID_ANY) {
    tabs_ = new CTabControl(this, wxID_ANY);
    simple_ = new CPelgravMailPreviewView(tabs_, prompter);
    properties_ = new CAdvancePropertyView(tabs_);
    tabs_->AddPage(simple_, "Simple View", true);
    tabs_->AddPage(properties_, "Advanced Properties View");
    // The tabs ask for no more than the least (a page's best size would
    // keep the pane from being made smaller than a whole mail).
    tabs_->SetMinSize(LeastSize());
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND);
    SetSizer(sizer);
}

wxSize CPelgravMailPreviewViewEX::LeastSize() const {
    wxSize page = simple_->LeastSize();
    page.IncTo(properties_->LeastSize());
    wxSize least = tabs_->CalcSizeFromPage(page);
    // The tab control never takes less than its tab row.
    least.IncTo(static_cast<const CTabControl*>(tabs_)->TabRowSize());
    return least;
}

}  // namespace pst
