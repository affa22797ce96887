// The contact cards shown instead of the item grid for contacts folders: a
// scrolled grid of cards, three to a row, each with the contact's "FILE
// UNDER" name as its title over the contact's text. The listing places the
// cards through ContactCardSink (see export/contact_cards.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/scrolwin.h>

#include "platform/contact_card_sink.h"

namespace pst {

class CTitleTipWnd;

class CContactCardView final : public wxScrolledCanvas, public ContactCardSink {
public:
    static constexpr int kCardWidth = 260;
    static constexpr int kCardHeight = 175;
    static constexpr std::size_t kColumns = 3;

    CContactCardView(wxWindow* parent, wxWindowID id);

    // The cards placed, row by row (empty cells hold no card).
    const std::vector<std::vector<std::string>>& Cells() const { return cells_; }
    std::size_t CardCount() const;
    // The card under a point of the window, as (row, column).
    std::optional<std::pair<std::size_t, std::size_t>> CardAt(const wxPoint& window_point) const;
    // The card chosen by the last click, as (row, column).
    std::optional<std::pair<std::size_t, std::size_t>> SelectedCard() const { return selected_; }
    // The tip that shows the whole text of the card under the mouse.
    CTitleTipWnd* Tip() const { return tip_; }

    // Called with a card's text when the card is clicked.
    void SetOnCardClicked(std::function<void(const std::string&)> handler) { on_card_clicked_ = std::move(handler); }

    // ContactCardSink
    std::size_t GetColumnCount() const override { return kColumns; }
    std::size_t AddEmptyRow() override;
    void SetCard(std::size_t row, std::size_t column, std::string text) override;
    void AdjustLayout() override;
    void RemoveAllRows() override;

private:
    void OnDraw(wxDC& dc) override;
    void DrawCard(wxDC& dc, const wxRect& rect, const std::string& text, bool selected);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);

    std::vector<std::vector<std::string>> cells_;
    std::optional<std::pair<std::size_t, std::size_t>> selected_;
    std::optional<std::pair<std::size_t, std::size_t>> hovered_;
    CTitleTipWnd* tip_;
    std::function<void(const std::string&)> on_card_clicked_;
};

}  // namespace pst
