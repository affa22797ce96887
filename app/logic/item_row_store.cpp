#include "app/logic/item_row_store.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>

#include "export/listing/item_rows.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

const std::string kNoText;

int CellImage(const ItemRow& row, std::size_t column) {
    const ItemCell* cell = row.Cell(column);
    return cell != nullptr ? cell->image : item_image::kNone;
}

std::uint64_t CellId(const ItemRow& row, std::size_t column) {
    const ItemCell* cell = row.Cell(column);
    return cell != nullptr && cell->kind == ItemCell::Kind::kHiddenId ? cell->hidden_id : 0;
}

// -1, 0 or 1 as a's cell sorts before, with or after b's.
int CompareCells(const ItemRow& a, const ItemRow& b, std::size_t column) {
    switch (ItemColumnKind(column)) {
    case ColumnKind::kImage: {
        const int x = CellImage(a, column), y = CellImage(b, column);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case ColumnKind::kHiddenId: {
        const std::uint64_t x = CellId(a, column), y = CellId(b, column);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case ColumnKind::kDateText: {
        // Rows without a readable date sort before every dated row.
        const OleDateTime x = ParseDateText(CellText(a, column));
        const OleDateTime y = ParseDateText(CellText(b, column));
        const auto order = x <=> y;
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    case ColumnKind::kText: break;
    }
    const int order = AsciiUppered(CellText(a, column)).compare(AsciiUppered(CellText(b, column)));
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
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

const std::string& CellText(const ItemRow& row, std::size_t column) {
    const ItemCell* cell = row.Cell(column);
    return cell != nullptr && cell->kind == ItemCell::Kind::kText ? cell->text : kNoText;
}

void ItemRowStore::Add(ItemRow row) {
    rows_.push_back(std::move(row));
    if (Passes(rows_.back())) shown_.push_back(rows_.size() - 1);
}

void ItemRowStore::Clear() {
    rows_.clear();
    shown_.clear();
}

std::optional<std::size_t> ItemRowStore::PositionOf(std::size_t row_index) const {
    const auto found = std::find(shown_.begin(), shown_.end(), row_index);
    if (found == shown_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - shown_.begin());
}

void ItemRowStore::ToggleSort(std::size_t column) {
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

bool ItemRowStore::Passes(const ItemRow& row) const {
    for (const auto& [column, text] : filters_) {
        if (AsciiUppered(CellText(row, column)).find(text) == std::string::npos) return false;
    }
    return true;
}

void ItemRowStore::Refresh() {
    shown_.clear();
    shown_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (Passes(rows_[i])) shown_.push_back(i);
    }
    if (!sort_column_) return;
    const std::size_t column = *sort_column_;
    const bool ascending = ascending_;
    if (ItemColumnKind(column) == ColumnKind::kDateText) {
        // Each date text is read once, not once per comparison.
        std::vector<std::int64_t> keys(rows_.size());
        for (std::size_t i : shown_) {
            const OleDateTime date = ParseDateText(CellText(rows_[i], column));
            keys[i] = date.IsValid() ? date.SecondsSinceOleEpoch() : INT64_MIN;
        }
        std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
            return ascending ? keys[a] < keys[b] : keys[a] > keys[b];
        });
        return;
    }
    if (ItemColumnKind(column) == ColumnKind::kText) {
        // Each text is folded once; the folded texts then compare byte by
        // byte, as CompareCells does.
        std::vector<std::string> keys(rows_.size());
        for (std::size_t i : shown_) keys[i] = AsciiUppered(CellText(rows_[i], column));
        std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
            return ascending ? keys[a] < keys[b] : keys[b] < keys[a];
        });
        return;
    }
    std::stable_sort(shown_.begin(), shown_.end(), [&](std::size_t a, std::size_t b) {
        const int order = CompareCells(rows_[a], rows_[b], column);
        return ascending ? order < 0 : order > 0;
    });
}

}  // namespace pst
