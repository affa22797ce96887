#include "app/item_list_view.h"

#include <wx/sizer.h>

#include "app/color_label.h"
#include "platform/item_list_sink.h"

namespace pst {

CPelgravListView::CPelgravListView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    caption_ = new CColorLabel(this, wxID_ANY, "Items");
    grid_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_NONE);
    int column = 0;
    for (const GridColumn& c : kItemListColumns) {
        // The hidden columns carry ids for the program, not for the user.
        if (c.width == 0) continue;
        const int width = c.width <= 20 ? 26 : c.width;
        grid_->InsertColumn(column++, c.width <= 20 ? wxString() : wxString::FromUTF8(c.caption), wxLIST_FORMAT_LEFT,
                            width);
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(caption_, 0, wxEXPAND);
    sizer->Add(grid_, 1, wxEXPAND);
    SetSizer(sizer);
}

void CPelgravListView::Reset(const wxString& folder_caption) {
    grid_->DeleteAllItems();
    SetCaption(folder_caption);
}

void CPelgravListView::SetCaption(const wxString& folder_caption) {
    caption_->SetText(folder_caption.empty() ? wxString("Items") : folder_caption);
}

wxString CPelgravListView::Caption() const { return caption_->GetText(); }

}  // namespace pst
