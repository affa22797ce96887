#include "export/listing/contact_cards.h"

namespace pst {

void ContactCardGrid::AddLinkCell(const std::string& text) {
    ++card_count_;
    if (!current_row_) {
        next_column_ = 0;
        current_row_ = sink_.AddEmptyRow();
    }
    sink_.SetCard(*current_row_, next_column_, text);
    sink_.AdjustLayout();
    ++next_column_;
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
