#include "platform/compact_item_rows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pst {
namespace {

ItemRow NumberedRow(std::size_t n, std::size_t text_size) {
    ItemRow row;
    row.cells.resize(1 + n % 14);
    row.cells[0].SetText(std::to_string(n) + std::string(text_size, static_cast<char>('a' + n % 26)));
    row.cells.back().SetHiddenId(n * 0x9E3779B97F4A7C15ull);
    row.cells.back().image = static_cast<int>(n % 16) - 1;
    if (n % 3 == 0) row.cells.back().text_color = static_cast<ColorRef>(n);
    return row;
}

void ExpectNumberedRow(ItemRowView view, std::size_t n, std::size_t text_size) {
    const ItemRow want = NumberedRow(n, text_size);
    ASSERT_EQ(view.CellCount(), want.cells.size()) << n;
    const std::size_t last = want.cells.size() - 1;
    if (last > 0) {
        EXPECT_EQ(view.Text(0), want.cells[0].text) << n;
    }
    EXPECT_EQ(view.HiddenId(last), want.cells[last].hidden_id) << n;
    EXPECT_EQ(view.Image(last), want.cells[last].image) << n;
    EXPECT_EQ(view.TextColor(last), want.cells[last].text_color) << n;
    for (std::size_t c = 1; c < last; ++c) EXPECT_EQ(view.Cell(c)->kind, ItemCell::Kind::kEmpty) << n;
}

// Rows of every size, small ones filling blocks to their ends and records
// larger than a block, read back where they were put; a view taken early
// still reads its row after many more were added.
TEST(CompactItemRows, RowsAcrossBlocksAndLargerThanABlockReadBack) {
    const std::size_t sizes[] = {0, 3, 40, 1000, 65530, 65536, 70000, 300000};
    CompactItemRows rows;
    std::vector<std::size_t> text_sizes;
    for (std::size_t n = 0; n < 4000; ++n) {
        text_sizes.push_back(n % 97 == 0 ? sizes[(n / 97) % std::size(sizes)] : n % 50);
        rows.Add(NumberedRow(n, text_sizes.back()));
    }
    const ItemRowView early = rows[1];
    for (std::size_t n = 4000; n < 6000; ++n) {
        text_sizes.push_back(n % 50);
        rows.Add(NumberedRow(n, text_sizes.back()));
    }
    ASSERT_EQ(rows.Count(), 6000u);
    ExpectNumberedRow(early, 1, text_sizes[1]);
    for (std::size_t n = 0; n < rows.Count(); ++n) ExpectNumberedRow(rows[n], n, text_sizes[n]);

    rows.Clear();
    EXPECT_EQ(rows.Count(), 0u);
    rows.Add(NumberedRow(7, 5));
    ExpectNumberedRow(rows[0], 7, 5);
}

// A view of nothing (as a default one) reads as a row without cells.
TEST(CompactItemRows, AnEmptyViewHasNoCells) {
    const ItemRowView none;
    EXPECT_EQ(none.CellCount(), 0u);
    EXPECT_FALSE(none.Cell(0).has_value());
    EXPECT_EQ(none.Text(3), "");
    EXPECT_TRUE(none.ToItemRow().cells.empty());
}

}  // namespace
}  // namespace pst
