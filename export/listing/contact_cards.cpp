/*
 * Lays cards into the sink's rows three to a row, keeping the column and row between calls until
 * Reset.
 */
#include "export/listing/contact_cards.h"

#include <utility>

namespace pst {

void ContactCardGrid::AddLinkCell(ContactCard card) {
    ++card_count_;
    if (!current_row_) {
        next_column_ = 0;
        current_row_ = sink_.AddEmptyRow();
    }
    sink_.SetCard(*current_row_, next_column_, std::move(card));
    sink_.AdjustLayout();
    ++next_column_;
    // After the third card, an empty row opens at once, ready for the next card.
    if (next_column_ == kCardsPerRow) {
        next_column_ = 0;
        current_row_ = sink_.AddEmptyRow();
    }
}

void ContactCardGrid::Reset() {
    sink_.RemoveAllRows();
    next_column_ = 0;
    current_row_.reset();
    card_count_ = 0;
}

}  // namespace pst
