/*
 * Draws a caption strip with a solid background, an optional icon at the left and the label text
 * after it. Every setter calls Refresh, and the best size is measured from the same text and icon
 * that OnPaint lays out.
 */
#include "ui/color_label.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

namespace pst {

CColorLabel::CColorLabel(wxWindow* parent, wxWindowID id, const wxString& text)
    : wxControl(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE), text_(text) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT).Bold());
    Bind(wxEVT_PAINT, &CColorLabel::OnPaint, this);
}

void CColorLabel::SetText(const wxString& text) {
    text_ = text;
    Refresh();
}

void CColorLabel::SetIcon(const wxBitmap& icon) {
    icon_ = icon;
    Refresh();
}

void CColorLabel::SetColours(const wxColour& background, const wxColour& text) {
    background_ = background;
    foreground_ = text;
    Refresh();
}

wxSize CColorLabel::DoGetBestSize() const {
    // wxClientDC takes a non-const window, but only text is measured here.
    wxClientDC dc(const_cast<CColorLabel*>(this));
    dc.SetFont(GetFont());
    // An empty label is measured as "Ag", so the strip still keeps the height of a line of text.
    const wxSize extent = dc.GetTextExtent(text_.empty() ? wxString("Ag") : text_);
    // Width adds 4 pixels on each side plus 20 for an icon; height adds 6 pixels and is never
    // below 21.
    return wxSize(extent.x + 8 + (icon_.IsOk() ? 20 : 0), std::max(21, extent.y + 6));
}

void CColorLabel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxRect area = GetClientRect();
    dc.SetBrush(wxBrush(background_));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(area);
    int x = 4;
    if (icon_.IsOk()) {
        dc.DrawBitmap(icon_, x, (area.height - icon_.GetHeight()) / 2, true);
        // The text starts 20 pixels after the icon, the same room DoGetBestSize allows for it.
        x += 20;
    }
    dc.SetFont(GetFont());
    dc.SetTextForeground(foreground_);
    const wxSize extent = dc.GetTextExtent(text_);
    dc.DrawText(text_, x, (area.height - extent.y) / 2);
}

}  // namespace pst
