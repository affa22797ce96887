// The pane under the folder list: a caption over the folder-kind pane (the
// folders of the non-mail kinds in every opened source).
#pragma once

#include <wx/panel.h>

namespace pst {

class CItemKindPaneDlg;

class CPelgravOtherItemView final : public wxPanel {
public:
    explicit CPelgravOtherItemView(wxWindow* parent);
    CItemKindPaneDlg* KindPane() const { return kind_pane_; }
    // Empties the pane's list before a scan rebuilds the tree.
    void ShowNoItems();

private:
    CItemKindPaneDlg* kind_pane_ = nullptr;
};

}  // namespace pst
