// A notebook whose tabs can be torn off: a tab dragged out of the notebook
// and let go elsewhere becomes a small floating window of its own (titled
// with the tab's caption); closing that window puts the page back in its
// tab, where it was.
#pragma once

#include <vector>

#include <wx/frame.h>

#include "app/tab_control.h"

namespace pst {

class CDetachableNotebook final : public CTabControl {
public:
    CDetachableNotebook(wxWindow* parent, wxWindowID id);
    ~CDetachableNotebook() override;

    // Moves a page into a floating window near a screen point; the window,
    // or null when there is no such page.
    wxFrame* DetachPage(std::size_t index, const wxPoint& screen_point);
    // The floating window that holds a page, or null while it is a tab.
    wxFrame* FloatingFrameOf(const wxWindow* page) const;

private:
    struct Floating {
        wxWindow* page;
        wxString caption;
        std::size_t index;  // where the tab stood
        wxFrame* frame;
    };
    void OnFloatingClose(wxCloseEvent& event);
    void Reattach(wxFrame* frame);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);

    std::vector<Floating> floating_;
    int pressed_tab_ = wxNOT_FOUND;
};

}  // namespace pst
