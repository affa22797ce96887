/*
 * Keeps every row of the grid and a shown index that maps each display position to a row index.
 * Add appends to the compact row list and also to the end of the shown index when the row passes
 * every upper-cased column filter. SetSort, ClearSort, SetFilter and ClearFilters change their
 * state and then call Refresh, which rebuilds the index from all rows and stable-sorts it by the
 * kind of the sort column. Rows added after a sort stay unsorted at the end until the next
 * Refresh.
 */
#include "app/logic/item_row_store.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

#include "export/listing/item_rows.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

// Whether text holds the upper-cased needle, ignoring the case of A-Z.
bool RowTextHoldsNoCase(std::string_view text, std::string_view upper_needle) {
    // Only the text side is upper-cased, so the needle must already be upper-case; the filters are
    // stored that way by SetFilter.
    const auto found = std::search(text.begin(), text.end(), upper_needle.begin(), upper_needle.end(),
                                   [](char t, char n) { return AsciiUpper(t) == n; });
    // An empty needle makes std::search return text.begin(), which equals text.end() for an empty
    // cell, so the empty check is what lets an empty needle match an empty cell.
    return found != text.end() || upper_needle.empty();
}

template <typename T>
int CompareRowNumbers(T x, T y) {
    return x < y ? -1 : (x > y ? 1 : 0);
}

// -1, 0 or 1 as a's image or hidden id sorts before, with or after b's.
int CompareNumberCells(ItemRowView a, ItemRowView b, std::size_t column) {
    // Refresh handles date and text columns itself, so this is reached only for image and
    // hidden-id columns.
    if (ItemColumnKind(column) == ColumnKind::kImage) return CompareRowNumbers(a.Image(column), b.Image(column));
    return CompareRowNumbers(a.HiddenId(column), b.HiddenId(column));
}

}  // namespace

ColumnKind ItemColumnKind(std::size_t column) {
    namespace col = item_list_column;
    switch (column) {
    case col::kImportance:
    case col::kIcon:
    case col::kAttachment: return ColumnKind::kImage;
    case col::kNid:
    case col::kBidData:
    case col::kBidSub: return ColumnKind::kHiddenId;
    case col::kDateTime: return ColumnKind::kDateText;
    default: return ColumnKind::kText;
    }
}

void ItemRowStore::Add(const ItemRow& row) {
    rows_.Add(row);
    // The new row's index is Count() - 1. It goes at the end whatever the sort is.
    if (Passes(rows_[rows_.Count() - 1])) shown_.push_back(rows_.Count() - 1);
}

void ItemRowStore::Clear() {
    rows_.Clear();
    // Swapping with an empty vector gives back the capacity, which clear() would keep.
    std::vector<std::size_t>().swap(shown_);
}

std::optional<std::size_t> ItemRowStore::PositionOf(std::size_t row_index) const {
    const auto found = std::find(shown_.begin(), shown_.end(), row_index);
    if (found == shown_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - shown_.begin());
}

void ItemRowStore::ToggleSort(std::size_t column) {
    // A new column starts ascending, and the same column flips each time: ascending, descending,
    // ascending.
    SetSort(column, sort_column_ == column ? !ascending_ : true);
}

void ItemRowStore::SetSort(std::size_t column, bool ascending) {
    sort_column_ = column;
    ascending_ = ascending;
    Refresh();
}

void ItemRowStore::ClearSort() {
    sort_column_.reset();
    ascending_ = true;
    Refresh();
}

void ItemRowStore::SetFilter(std::size_t column, const std::string& text) {
    if (text.empty()) {
        filters_.erase(column);
    } else {
        filters_[column] = AsciiUppered(text);
    }
    Refresh();
}

void ItemRowStore::ClearFilters() {
    filters_.clear();
    Refresh();
}

bool ItemRowStore::Passes(ItemRowView row) const {
    for (const auto& [column, text] : filters_) {
        if (!RowTextHoldsNoCase(row.Text(column), text)) return false;
    }
    return true;
}

void ItemRowStore::Refresh() {
    shown_.clear();
    shown_.reserve(rows_.Count());
    for (std::size_t i = 0; i < rows_.Count(); ++i) {
        if (Passes(rows_[i])) shown_.push_back(i);
    }
    if (!sort_column_) return;
    const std::size_t column = *sort_column_;
    const bool ascending = ascending_;
    if (ItemColumnKind(column) == ColumnKind::kDateText) {
        // Each date text is read once, not once per comparison.
        std::vector<std::int64_t> keys(rows_.Count());
        for (std::size_t i : shown_) {
            const OleDateTime date = ParseDateText(rows_[i].Text(column));
            // Unreadable dates get INT64_MIN, so they come first when ascending and last when
            // descending. The keys are indexed by row index, which is why the vector spans all
            // rows.
            keys[i] = date.IsValid() ? date.SecondsSinceOleEpoch() : INT64_MIN;
        }
        std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
            return ascending ? keys[a] < keys[b] : keys[a] > keys[b];
        });
        return;
    }
    if (ItemColumnKind(column) == ColumnKind::kText) {
        // Each text is folded once, into one buffer kept for the sort only;
        // the folded texts then compare byte by byte, unsigned.
        std::vector<std::string_view> keys(rows_.Count());
        std::size_t total = 0;
        for (std::size_t i : shown_) {
            keys[i] = rows_[i].Text(column);
            total += keys[i].size();
        }
        std::string folded;
        // The views built below point into folded, so this reserve must cover every byte; a
        // reallocation during push_back would leave the earlier views dangling.
        folded.reserve(total);
        for (std::size_t i : shown_) {
            const std::size_t start = folded.size();
            for (char c : keys[i]) folded.push_back(AsciiUpper(c));
            keys[i] = std::string_view(folded).substr(start, keys[i].size());
        }
        std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
            // Descending swaps the operands instead of negating the test, which keeps a strict
            // weak ordering for equal keys.
            return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
        });
        return;
    }
    std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
        const int order = CompareNumberCells(rows_[a], rows_[b], column);
        // The index was built in row order just above, so stable_sort leaves equal cells in
        // listing order.
        return ascending ? order < 0 : order > 0;
    });
}

}  // namespace pst
