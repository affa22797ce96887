#include "app/other_item_view.h"

#include <wx/sizer.h>

#include "app/color_label.h"

namespace pst {

CPelgravOtherItemView::CPelgravOtherItemView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundColour(*wxWHITE);
    auto* caption = new CColorLabel(this, wxID_ANY, "Other Items");
    empty_text_ = new wxStaticText(this, wxID_ANY, "No item to display");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(caption, 0, wxEXPAND);
    sizer->Add(empty_text_, 0, wxALL, 8);
    SetSizer(sizer);
}

void CPelgravOtherItemView::ShowNoItems() { empty_text_->Show(); Layout(); }

}  // namespace pst
