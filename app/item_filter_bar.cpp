/*
 * Builds one slot per shown grid column, holding a text box for text columns and null for image
 * columns, so a slot's index is its column's position in the grid. Typing in a box passes its text
 * to the grid's SetFilter for that model column. FollowColumns places each box over its column and
 * runs when the bar is resized, when the grid refits its columns, and after a column is dragged.
 */
#include "app/item_filter_bar.h"

#include "app/item_grid.h"

namespace pst {

ItemFilterBar::ItemFilterBar(wxWindow* parent, ItemGrid& grid) : wxPanel(parent, wxID_ANY), grid_(grid) {
    for (std::size_t column : ItemGrid::ShownColumns()) {
        wxTextCtrl* box = nullptr;
        if (ItemColumnKind(column) != ColumnKind::kImage) {
            box = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE);
            box->SetHint("<FILTER>");
            box->Bind(wxEVT_TEXT, [this, column, box](wxCommandEvent&) {
                grid_.SetFilter(column, box->GetValue().utf8_string());
            });
        }
        // Null is pushed for image columns too, so boxes_[i] matches grid column i; FollowColumns
        // and BoxOf rely on this.
        boxes_.push_back(box);
    }
    // The bar's height is the best height of the fourth slot's box when that slot is a text box,
    // else 24 pixels.
    const int height = boxes_.size() > 3 && boxes_[3] != nullptr ? boxes_[3]->GetBestSize().y : 24;
    SetMinSize(wxSize(-1, height));
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        FollowColumns();
    });
    grid_.SetColumnsFittedHandler([this] { FollowColumns(); });
    grid_.Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& event) {
        event.Skip();
        // Deferred, so the widths read are the ones the grid has after it has handled the drag.
        CallAfter([this] { FollowColumns(); });
    });
    grid_.Bind(wxEVT_LIST_COL_DRAGGING, [this](wxListEvent& event) {
        event.Skip();
        CallAfter([this] { FollowColumns(); });
    });
}

// A linear search of the shown columns; a model column that is not shown gives null, as an image
// column does.
wxTextCtrl* ItemFilterBar::BoxOf(std::size_t column) const {
    const auto& shown = ItemGrid::ShownColumns();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == column) return boxes_[i];
    }
    return nullptr;
}

void ItemFilterBar::FollowColumns() {
    const int height = GetClientSize().y;
    int x = 0;
    for (std::size_t i = 0; i < boxes_.size(); ++i) {
        const int width = grid_.GetColumnWidth(static_cast<int>(i));
        // One pixel narrower than its column, and x adds up the widths, so box i starts at the
        // left edge of column i.
        if (boxes_[i] != nullptr) boxes_[i]->SetSize(x, 0, std::max(0, width - 1), height);
        x += width;
    }
}

void ItemFilterBar::ClearAll() {
    for (wxTextCtrl* box : boxes_) {
        // ChangeValue: no text events, the store's filters go at once below.
        if (box != nullptr) box->ChangeValue(wxEmptyString);
    }
    grid_.Store().ClearFilters();
}

}  // namespace pst
