// The rows of the item grid, kept apart from the control that shows them:
// the grid is virtual and asks for cells by the position shown, so the store
// keeps every row as the listing made it (texts, images, colours, hidden
// identifiers; each row one compact record, read back on demand) and an
// index of the rows that pass the filter bar, in the order of the sort
// column.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/compact_item_rows.h"
#include "platform/item_list_sink.h"

namespace pst {

// What the filter bar and the sort look at in a cell, by column of the item
// grid.
enum class ColumnKind { kImage, kText, kDateText, kHiddenId };
ColumnKind ItemColumnKind(std::size_t column);

class ItemRowStore {
public:
    // Appends a row; it is shown (at the end, until the next Refresh) when it
    // passes the filters.
    void Add(const ItemRow& row);
    // Forgets every row (and gives their memory back); the sort and the
    // filters stay.
    void Clear();

    std::size_t RowCount() const { return rows_.Count(); }
    std::size_t ShownCount() const { return shown_.size(); }
    // The row shown at a position, and its index among all rows. A row's
    // view is valid until Clear.
    ItemRowView Shown(std::size_t position) const { return rows_[shown_[position]]; }
    std::size_t RowIndexAt(std::size_t position) const { return shown_[position]; }
    ItemRowView Row(std::size_t index) const { return rows_[index]; }
    // The position at which a row is shown, or none when it is filtered out.
    std::optional<std::size_t> PositionOf(std::size_t row_index) const;

    // Sorts by a column (kept for the rows added later, applied by Refresh):
    // texts ignoring case, dates by their time, images by their index, with
    // ties kept in listing order. Sorting again by the same column reverses
    // the direction.
    void ToggleSort(std::size_t column);
    void SetSort(std::size_t column, bool ascending);
    void ClearSort();
    bool SortAscending() const { return ascending_; }

    // A column's filter: a row passes when the cell's text holds the filter
    // text, ignoring case (an empty text removes the filter). Every filter
    // must pass.
    void SetFilter(std::size_t column, const std::string& text);
    void ClearFilters();
    const std::map<std::size_t, std::string>& Filters() const { return filters_; }

    // Builds the shown index again from the filters and the sort.
    void Refresh();

private:
    bool Passes(ItemRowView row) const;

    CompactItemRows rows_;
    std::vector<std::size_t> shown_;
    std::optional<std::size_t> sort_column_;
    bool ascending_ = true;
    std::map<std::size_t, std::string> filters_;  // upper-cased
};

}  // namespace pst
