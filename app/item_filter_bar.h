// The filter bar over the item grid: one box per text column, as wide as its
// column, with the prompt "<FILTER>". Typing filters the grid's rows.
#pragma once

#include <vector>

#include <wx/panel.h>
#include <wx/textctrl.h>

namespace pst {

class ItemGrid;

class ItemFilterBar final : public wxPanel {
public:
    ItemFilterBar(wxWindow* parent, ItemGrid& grid);

    // The box of an item list column, or null for an image column.
    wxTextCtrl* BoxOf(std::size_t column) const;
    // Lines the boxes up with the grid's columns again.
    void FollowColumns();
    // Empties every box and every filter.
    void ClearAll();

private:
    ItemGrid& grid_;
    std::vector<wxTextCtrl*> boxes_;  // by shown column; null for image columns
};

}  // namespace pst
