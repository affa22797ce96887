// The title tip: a borderless popup beside a cell that shows the cell's
// whole text when it does not fit (see app/logic/title_tip_rules.h). It
// hides as soon as the mouse leaves the cell or any key or button is
// pressed; a press on the tip reaches the window below it.
#pragma once

#include <wx/popupwin.h>

namespace pst {

class CTitleTipWnd final : public wxPopupWindow {
public:
    explicit CTitleTipWnd(wxWindow* parent);

    // title: the cell in the parent's client coordinates; hover: where the
    // mouse may move without hiding the tip (the title when empty). Returns
    // true when the tip shows.
    bool ShowTip(const wxRect& title, const wxString& text, int x_offset, const wxRect& hover = wxRect(),
                 const wxColour& text_colour = wxNullColour, const wxColour& background = wxNullColour);
    void HideTip();
    wxString Text() const { return text_; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnPress(wxMouseEvent& event);

    wxWindow* parent_;
    wxString text_;
    wxRect hover_;  // screen coordinates
    wxColour text_colour_;
    wxColour background_;
};

}  // namespace pst
