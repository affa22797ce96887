// The contact card grid shown instead of the item list for contacts folders:
// a grid of a few columns (three in the view) whose cells are cards, each
// drawn as a card picture with a title band over the contact's text. The
// engine places the cards; the view implements the grid and tests record it.
#pragma once

#include <cstddef>
#include <string>

namespace pst {

// What one card shows: the band across its top (the contact's name) and the
// lines below it, which a click on the card shows in the preview.
struct ContactCard {
    std::string title;
    std::string text;

    bool operator==(const ContactCard&) const = default;
};

class ContactCardSink {
public:
    virtual ~ContactCardSink() = default;

    virtual std::size_t GetColumnCount() const = 0;
    // Appends a row of empty cells, one per column, and repaints; returns
    // the new row's index.
    virtual std::size_t AddEmptyRow() = 0;
    // Replaces the cell at row and column by the card, repainting the cell
    // without moving the view.
    virtual void SetCard(std::size_t row, std::size_t column, ContactCard card) = 0;
    // Lets the grid lay its rows and columns out again.
    virtual void AdjustLayout() = 0;
    // Removes every row and repaints.
    virtual void RemoveAllRows() = 0;
};

}  // namespace pst
