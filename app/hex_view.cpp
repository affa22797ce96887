/*
 * Shows a byte buffer as hex lines in a virtually scrolled window. SetData stores the bytes and
 * sets the row count from HexLineCount, and OnPaint formats with FormatHexLine only the rows
 * between the first and last visible ones, drawing each in three coloured parts. LineText gives
 * the same formatted text for any line.
 */
#include "app/hex_view.h"

#include <wx/dcbuffer.h>

#include "app/logic/value_preview.h"

namespace pst {

namespace {
const wxColour kOffsetColour(0, 0, 160);
const wxColour kCharColour(96, 96, 96);
}  // namespace

CHexEditCtrl::CHexEditCtrl(wxWindow* parent, wxWindowID id)
    : wxVScrolledWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
    // The paint-style background is what wxAutoBufferedPaintDC needs; OnPaint clears the
    // background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);
    font_ = wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE));
    wxClientDC dc(this);
    dc.SetFont(font_);
    // Measured once with the control's font, two pixels of spacing added; OnGetRowHeight returns
    // this for every row, so all rows are the same height.
    line_height_ = dc.GetCharHeight() + 2;
    SetRowCount(0);
    Bind(wxEVT_PAINT, &CHexEditCtrl::OnPaint, this);
}

void CHexEditCtrl::SetData(std::vector<std::uint8_t> bytes) {
    data_ = std::move(bytes);
    SetRowCount(HexLineCount(data_.size()));
    // The old scroll position may lie past the new row count, so the view always goes back to the
    // top.
    ScrollToRow(0);
    Refresh();
}

std::string CHexEditCtrl::LineText(std::size_t line) const { return FormatHexLine(data_, line); }

wxCoord CHexEditCtrl::OnGetRowHeight(size_t) const { return line_height_; }

void CHexEditCtrl::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetFont(font_);
    const int char_width = dc.GetCharWidth();
    const std::size_t first = GetVisibleRowsBegin();
    const std::size_t end = GetVisibleRowsEnd();
    int y = 0;
    for (std::size_t row = first; row < end; ++row, y += line_height_) {
        const std::string text = FormatHexLine(data_, row);
        const int x = 4;
        dc.SetTextForeground(kOffsetColour);
        // The first eight characters of a line are its offset.
        dc.DrawText(wxString::FromAscii(text.substr(0, 8).c_str()), x, y);
        dc.SetTextForeground(*wxBLACK);
        // Each part is placed at its character column times the character width, which lines up
        // only because the font is monospaced (teletype).
        dc.DrawText(wxString::FromAscii(text.substr(kHexColumn, kCharColumn - kHexColumn).c_str()),
                    x + static_cast<int>(kHexColumn) * char_width, y);
        // A line with no character part is drawn without one.
        if (text.size() > kCharColumn) {
            dc.SetTextForeground(kCharColour);
            dc.DrawText(wxString::FromAscii(text.substr(kCharColumn).c_str()), x + static_cast<int>(kCharColumn) * char_width, y);
        }
    }
}

}  // namespace pst
