// The item list pane: a caption with the folder's name over the item grid.
// The listing of a folder's items fills it (a later step); until then it
// shows its columns and no rows.
#pragma once

#include <wx/listctrl.h>
#include <wx/panel.h>

namespace pst {

class CColorLabel;

class CPelgravListView final : public wxPanel {
public:
    explicit CPelgravListView(wxWindow* parent);

    // Empties the grid and shows the caption for the folder (empty: none).
    void Reset(const wxString& folder_caption);
    void SetCaption(const wxString& folder_caption);
    wxString Caption() const;
    wxListCtrl* Grid() const { return grid_; }

private:
    CColorLabel* caption_;
    wxListCtrl* grid_;
};

}  // namespace pst
