/*
 * Draws contact cards on a scrolled canvas as a grid of kColumns cards per row. Each card is
 * kCardWidth by kCardHeight with kGap pixels around it, so a card's place follows from its row and
 * column alone: x = kGap + column * (kCardWidth + kGap), and y is found the same way from the card
 * height. The listing fills cells_ through ContactCardSink and must add rows with AddEmptyRow
 * before SetCard can place cards in them. A cell with empty text counts as no card: it is not
 * drawn, hit or counted. OnDraw paints only the rows in view, a click sets selected_ and calls the
 * handler, and mouse motion shows the card's whole text in the title tip.
 */
#include "app/contact_card_view.h"

#include <wx/dcclient.h>
#include <wx/settings.h>

#include "ui/color_label.h"
#include "ui/resources.h"
#include "ui/title_tip.h"

namespace pst {
namespace {

constexpr int kGap = 8;  // between cards and around the grid

// Cuts a text to the width with an ellipsis.
wxString FitText(wxDC& dc, const wxString& text, int width) {
    // The text is returned untouched when it already fits. Otherwise characters come off the end
    // until the rest plus "..." fits, and if nothing fits the result is "..." alone.
    if (dc.GetTextExtent(text).x <= width) return text;
    wxString cut = text;
    while (!cut.empty() && dc.GetTextExtent(cut + "...").x > width) cut.RemoveLast();
    return cut + "...";
}

}  // namespace

CContactCardView::CContactCardView(wxWindow* parent, wxWindowID id)
    : wxScrolledCanvas(parent, id, wxDefaultPosition, wxSize(200, 200), wxBORDER_SIMPLE | wxVSCROLL | wxHSCROLL),
      tip_(new CTitleTipWnd(this)) {
    SetBackgroundColour(*wxWHITE);
    // Scrolling moves 10 pixels per unit, while AdjustLayout gives the virtual size in pixels.
    SetScrollRate(10, 10);
    Bind(wxEVT_LEFT_DOWN, &CContactCardView::OnLeftDown, this);
    Bind(wxEVT_MOTION, &CContactCardView::OnMotion, this);
}

// Only cells with text count, so the empty cells that AddEmptyRow leaves in a row are not counted.
std::size_t CContactCardView::CardCount() const {
    std::size_t count = 0;
    for (const auto& row : cells_) {
        for (const ContactCard& card : row) count += card.text.empty() ? 0 : 1;
    }
    return count;
}

std::size_t CContactCardView::AddEmptyRow() {
    // The new row gets kColumns default cards, each with empty text, and the returned index is
    // that row's place.
    cells_.emplace_back(kColumns);
    AdjustLayout();
    return cells_.size() - 1;
}

void CContactCardView::SetCard(std::size_t row, std::size_t column, ContactCard card) {
    // Cells outside the rows added so far are ignored; SetCard never adds a row.
    if (row >= cells_.size() || column >= kColumns) return;
    cells_[row][column] = std::move(card);
    // Only this card's rectangle is repainted. It is moved from virtual to window coordinates so
    // it is right while the view is scrolled.
    const wxPoint at = CalcScrolledPosition(wxPoint(kGap + static_cast<int>(column) * (kCardWidth + kGap),
                                                    kGap + static_cast<int>(row) * (kCardHeight + kGap)));
    RefreshRect(wxRect(at, wxSize(kCardWidth, kCardHeight)));
}

void CContactCardView::AdjustLayout() {
    // With three columns the width is 8 + 3 * 268 = 812; the height is 8 + rows * 183.
    SetVirtualSize(kGap + static_cast<int>(kColumns) * (kCardWidth + kGap),
                   kGap + static_cast<int>(cells_.size()) * (kCardHeight + kGap));
    Refresh();
}

void CContactCardView::RemoveAllRows() {
    cells_.clear();
    // Selection, hover and tip are dropped with the cells, so no stale (row, column) indexes past
    // the cleared rows.
    selected_.reset();
    hovered_.reset();
    tip_->HideTip();
    AdjustLayout();
}

std::optional<std::pair<std::size_t, std::size_t>> CContactCardView::CardAt(const wxPoint& window_point) const {
    const wxPoint p = CalcUnscrolledPosition(window_point);
    // A worked case: x = 273 gives (273 - 8) / 268 = column 0 with remainder 265, which is 260 or
    // more, so the point is in the gap and no card is found.
    if (p.x < kGap || p.y < kGap) return std::nullopt;
    const int column = (p.x - kGap) / (kCardWidth + kGap);
    const int row = (p.y - kGap) / (kCardHeight + kGap);
    if ((p.x - kGap) % (kCardWidth + kGap) >= kCardWidth || (p.y - kGap) % (kCardHeight + kGap) >= kCardHeight) {
        return std::nullopt;
    }
    if (column >= static_cast<int>(kColumns) || row >= static_cast<int>(cells_.size())) return std::nullopt;
    // A cell that holds no text is treated like empty space.
    if (cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)].text.empty()) return std::nullopt;
    return std::make_pair(static_cast<std::size_t>(row), static_cast<std::size_t>(column));
}

void CContactCardView::OnDraw(wxDC& dc) {
    int first_y = 0, client_h = 0;
    CalcUnscrolledPosition(0, 0, nullptr, &first_y);
    GetClientSize(nullptr, &client_h);
    const int pitch = kCardHeight + kGap;
    // Only rows that can be in view are drawn. Scrolled to y 400, drawing starts at row (400 - 8)
    // / 183 = 2; max keeps a small negative quotient at row 0.
    const std::size_t first_row = static_cast<std::size_t>(std::max(0, (first_y - kGap) / pitch));
    const std::size_t last_row = static_cast<std::size_t>(std::max(0, (first_y + client_h) / pitch + 1));
    for (std::size_t row = first_row; row < cells_.size() && row <= last_row; ++row) {
        for (std::size_t column = 0; column < kColumns; ++column) {
            const ContactCard& card = cells_[row][column];
            if (card.text.empty()) continue;
            const wxRect rect(kGap + static_cast<int>(column) * (kCardWidth + kGap),
                              kGap + static_cast<int>(row) * pitch, kCardWidth, kCardHeight);
            DrawCard(dc, rect, card, selected_ == std::make_pair(row, column));
        }
    }
}

void CContactCardView::DrawCard(wxDC& dc, const wxRect& rect, const ContactCard& card, bool selected) {
    const wxColour border = selected ? wxColour(51, 102, 204) : wxColour(160, 176, 196);
    dc.SetPen(wxPen(border, selected ? 2 : 1));
    dc.SetBrush(wxBrush(selected ? wxColour(235, 242, 252) : wxColour(250, 251, 253)));
    dc.DrawRoundedRectangle(rect, 6);
    // The name band across the top.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kCaptionBackground));
    dc.DrawRectangle(rect.x + 1, rect.y + 22, rect.width - 2, 26);
    // The icon is loaded once, on the first card drawn, and is kept for every later draw.
    static const wxBitmap icon = LoadIcon("tree-contacts");
    if (icon.IsOk()) dc.DrawBitmap(icon, rect.x + 16, rect.y + 27, true);

    wxFont bold = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    wxFont regular = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    // The body text is one point smaller than the system font, but never below 7 points.
    regular.SetPointSize(std::max(7, regular.GetPointSize() - 1));
    dc.SetTextForeground(*wxBLACK);
    dc.SetFont(bold);
    const int right = rect.GetRight();
    // The title starts 50 pixels in, after the icon, and is cut with an ellipsis 6 pixels before
    // the card's right edge.
    dc.DrawText(FitText(dc, wxString::FromUTF8(card.title), right - (rect.x + 50) - 6), rect.x + 50, rect.y + 27);

    dc.SetFont(regular);
    dc.SetTextForeground(wxColour(40, 40, 40));
    const int left = rect.x + 50;
    const int width = right - 15 - left;
    const int bottom = rect.GetBottom() - 10;
    const int line_height = dc.GetCharHeight();
    int y = rect.y + 60;
    const wxString body = wxString::FromUTF8(card.text);
    wxString line;
    // The loop goes one step past the text; that step acts as a newline so the last line is drawn.
    // It stops when another line would pass the bottom margin.
    for (std::size_t i = 0; i <= body.size() && y + line_height <= bottom; ++i) {
        const bool end = i == body.size();
        const wxUniChar c = end ? wxUniChar('\n') : body[i];
        // Carriage returns are dropped so CRLF text breaks lines the same as LF.
        if (c == '\r') continue;
        if (c != '\n') {
            line += c;
            continue;
        }
        // Empty lines take no height, so blank lines in the text are skipped.
        if (!line.empty()) {
            // When the line after this one would not fit and the text goes on, this line gets
            // "..." to show that the text was cut.
            const bool last_fits = y + 2 * line_height > bottom;
            dc.DrawText(FitText(dc, last_fits && !end ? line + "..." : line, width), left, y);
            y += line_height;
        }
        line.clear();
    }
}

void CContactCardView::OnLeftDown(wxMouseEvent& event) {
    // A click off any card clears the selection.
    selected_ = CardAt(event.GetPosition());
    Refresh();
    SetFocus();
    event.Skip();
    if (selected_ && on_card_clicked_) {
        const ContactCard& card = cells_[selected_->first][selected_->second];
        // CardAt only yields cells with text, so the handler never gets an empty cell.
        if (!card.text.empty()) on_card_clicked_(card);
    }
}

void CContactCardView::OnMotion(wxMouseEvent& event) {
    event.Skip();
    const auto card = CardAt(event.GetPosition());
    // The tip is only redrawn when the mouse moves onto a different card or off all cards.
    if (card == hovered_) return;
    hovered_ = card;
    // The whole text of the card under the mouse, in the title tip over the
    // card; it hides itself when the mouse leaves the card.
    tip_->HideTip();
    if (!card) return;
    const wxPoint at = CalcScrolledPosition(wxPoint(kGap + static_cast<int>(card->second) * (kCardWidth + kGap),
                                                    kGap + static_cast<int>(card->first) * (kCardHeight + kGap)));
    tip_->ShowTip(wxRect(at, wxSize(kCardWidth, kCardHeight)),
                  wxString::FromUTF8(cells_[card->first][card->second].text), 0);
}

}  // namespace pst
