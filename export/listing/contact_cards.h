// Places contact cards in the list view's card grid, left to right, three to
// a row: the grid always ends with a row waiting for the next card. The
// place of the next card carries over from one card to the next within a
// listing; Reset empties the grid before a folder is listed.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/contact_card_sink.h"

namespace pst {

class ContactCardGrid {
public:
    // The cards a row takes.
    static constexpr std::size_t kCardsPerRow = 3;

    explicit ContactCardGrid(ContactCardSink& sink) : sink_(sink) {}

    // Places one card: in the current row at the next column, starting a
    // row first when there is none; a full row starts the next.
    void AddLinkCell(ContactCard card);

    // Empties the grid and starts again at the first column with no row.
    void Reset();

    std::size_t NextColumn() const { return next_column_; }
    std::optional<std::size_t> CurrentRow() const { return current_row_; }
    std::size_t CardCount() const { return card_count_; }

private:
    ContactCardSink& sink_;
    std::size_t next_column_ = 0;
    std::optional<std::size_t> current_row_;
    std::size_t card_count_ = 0;
};

}  // namespace pst
