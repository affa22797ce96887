/*
 * Shows a popup near a cell with the cell's whole text when LayoutTitleTip says it does not fit,
 * and hides it once the mouse leaves the hover rectangle or a key or button is pressed. ShowTip
 * measures the text with the parent's font, records the hover rectangle in screen coordinates and
 * sizes the window. OnPaint then draws the stored text and colours. Motion over the tip and motion
 * over the parent go through the same hover test.
 */
#include "ui/title_tip.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "app/logic/title_tip_rules.h"

namespace pst {

CTitleTipWnd::CTitleTipWnd(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_SIMPLE), parent_(parent) {
    SetFont(parent->GetFont());
    Bind(wxEVT_PAINT, &CTitleTipWnd::OnPaint, this);
    // A press on the tip hides it and goes on to the window below, so the
    // tip never stands in the way of a click.
    for (const wxEventTypeTag<wxMouseEvent>& type : {wxEVT_LEFT_DOWN, wxEVT_RIGHT_DOWN, wxEVT_MIDDLE_DOWN}) {
        Bind(type, &CTitleTipWnd::OnPress, this);
    }
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        HideTip();
        e.Skip();
    });
    // Inside the hover rectangle the tip stays, over itself or beside it.
    const auto follow = [this](wxMouseEvent& e) {
        if (IsShown() && !hover_.Contains(wxGetMousePosition())) HideTip();
        e.Skip();
    };
    Bind(wxEVT_MOTION, follow);
    Bind(wxEVT_LEAVE_WINDOW, follow);
    parent_->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        if (IsShown() && !hover_.Contains(parent_->ClientToScreen(e.GetPosition()))) HideTip();
        e.Skip();
    });
}

void CTitleTipWnd::OnPress(wxMouseEvent& event) {
    const wxPoint screen = ClientToScreen(event.GetPosition());
    HideTip();
    wxWindow* below = wxFindWindowAtPoint(screen);
    // When no window is found, or the tip itself is still found there, the press goes to the
    // parent.
    if (below == nullptr || below == this) below = parent_;
    wxMouseEvent press(event);
    press.SetEventObject(below);
    press.SetId(below->GetId());
    // The copied press is addressed to the receiver, with its position in that window's client
    // coordinates.
    press.SetPosition(below->ScreenToClient(screen));
    below->GetEventHandler()->ProcessEvent(press);
}

bool CTitleTipWnd::ShowTip(const wxRect& title, const wxString& text, int x_offset, const wxRect& hover,
                           const wxColour& text_colour, const wxColour& background) {
    // A tip already showing refuses a new one until HideTip has run.
    if (title.IsEmpty() || IsShown()) return false;
    wxClientDC dc(parent_);
    dc.SetFont(GetFont());
    const TitleTipLayout layout =
        LayoutTitleTip(text.utf8_string(), title.GetLeft(), title.GetRight(), x_offset, [&](std::string_view line) {
            const wxSize size = dc.GetTextExtent(wxString::FromUTF8(line.data(), line.size()));
            return std::make_pair(size.x, size.y);
        });
    if (!layout.show) return false;
    text_ = wxString::FromUTF8(layout.text);
    text_colour_ = text_colour.IsOk() ? text_colour : wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT);
    background_ = background.IsOk() ? background : wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK);
    wxRect area = hover.IsEmpty() ? title : hover;
    // One pixel more to the right and down, so a point just past the area's right or bottom edge
    // still counts as inside.
    area.width += 1;
    area.height += 1;
    hover_ = wxRect(parent_->ClientToScreen(area.GetTopLeft()), area.GetSize());
    // The measured size of the drawn lines keeps every line readable.
    const wxSize drawn = dc.GetMultiLineTextExtent(text_);
    // Two pixels of margin on each side, matching the text drawn at (2, 2) in OnPaint; x_offset
    // widens the tip further.
    const int width = std::max(layout.width, drawn.x) + x_offset + 4;
    const int height = std::max(layout.height, drawn.y) + 4;
    // The tip stands 20 pixels right of and below the cell's top-left corner.
    const wxPoint origin = parent_->ClientToScreen(title.GetTopLeft()) + wxPoint(20, 20);
    SetSize(origin.x, origin.y, width, height);
    Show();
    Refresh();
    return true;
}

void CTitleTipWnd::HideTip() {
    if (IsShown()) Hide();
}

void CTitleTipWnd::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(background_));
    dc.Clear();
    dc.SetTextForeground(text_colour_);
    dc.SetFont(GetFont());
    dc.DrawText(text_, 2, 2);
}

}  // namespace pst
