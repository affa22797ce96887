/*
 * Builds the white panel that stacks a "Other Items" caption over a CItemKindPaneDlg, which takes
 * all leftover height; ShowNoItems only passes through to that pane.
 */
#include "app/other_item_view.h"

#include <wx/sizer.h>

#include "ui/color_label.h"
#include "app/item_kind_pane.h"

namespace pst {

CPelgravOtherItemView::CPelgravOtherItemView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    SetBackgroundColour(*wxWHITE);
    auto* caption = new CColorLabel(this, wxID_ANY, "Other Items");
    kind_pane_ = new CItemKindPaneDlg(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(caption, 0, wxEXPAND);
    sizer->Add(kind_pane_, 1, wxEXPAND);
    SetSizer(sizer);
}

void CPelgravOtherItemView::ShowNoItems() { kind_pane_->ShowNoItems(); }

}  // namespace pst
