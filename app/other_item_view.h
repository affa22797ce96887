// The pane under the folder list: the items of the folder kinds other than
// mail (filled by a later step); until then "No item to display".
#pragma once

#include <wx/panel.h>
#include <wx/stattext.h>

namespace pst {

class CPelgravOtherItemView final : public wxPanel {
public:
    explicit CPelgravOtherItemView(wxWindow* parent);
    void ShowNoItems();

private:
    wxStaticText* empty_text_;
};

}  // namespace pst
