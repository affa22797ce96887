// The contact cards shown instead of the item grid for contacts folders: a
// scrolled grid of cards, three to a row, each with the contact's name as
// its title over the contact's text (export/listing/contact_card_face.h). The listing places the
// cards through ContactCardSink (see export/listing/contact_cards.h).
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

    // The cards placed, row by row (a cell without a card holds no text).
    const std::vector<std::vector<ContactCard>>& Cells() const { return cells_; }
    std::size_t CardCount() const;
    // The card under a point of the window, as (row, column).
    std::optional<std::pair<std::size_t, std::size_t>> CardAt(const wxPoint& window_point) const;
    // The card chosen by the last click, as (row, column).
    std::optional<std::pair<std::size_t, std::size_t>> SelectedCard() const { return selected_; }
    // The tip that shows the whole text of the card under the mouse.
    CTitleTipWnd* Tip() const { return tip_; }

    // Called with the card when a card is clicked.
    void SetOnCardClicked(std::function<void(const ContactCard&)> handler) { on_card_clicked_ = std::move(handler); }

    // ContactCardSink
    std::size_t GetColumnCount() const override { return kColumns; }
    std::size_t AddEmptyRow() override;
    void SetCard(std::size_t row, std::size_t column, ContactCard card) override;
    void AdjustLayout() override;
    void RemoveAllRows() override;

private:
    void OnDraw(wxDC& dc) override;
    void DrawCard(wxDC& dc, const wxRect& rect, const ContactCard& card, bool selected);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);

    std::vector<std::vector<ContactCard>> cells_;
    std::optional<std::pair<std::size_t, std::size_t>> selected_;
    std::optional<std::pair<std::size_t, std::size_t>> hovered_;
    CTitleTipWnd* tip_;
    std::function<void(const ContactCard&)> on_card_clicked_;
};

}  // namespace pst
