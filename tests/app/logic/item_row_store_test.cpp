#include "app/logic/item_row_store.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

namespace col = item_list_column;

ItemRow MakeRow(const std::string& from, const std::string& subject, const std::string& date, std::uint64_t nid,
                int icon = 1) {
    ItemRow row;
    row.cells.resize(std::size(kItemListColumns));
    row.cells[col::kFrom].SetText(from);
    row.cells[col::kSubject].SetText(subject);
    row.cells[col::kDateTime].SetText(date);
    row.cells[col::kLostDeleted].SetText("Existing");
    row.cells[col::kNid].SetHiddenId(nid);
    row.cells[col::kIcon].image = icon;
    return row;
}

std::vector<std::uint64_t> ShownIds(const ItemRowStore& store) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < store.ShownCount(); ++i) ids.push_back(store.Shown(i).cells[col::kNid].hidden_id);
    return ids;
}

ItemRowStore Sample() {
    ItemRowStore store;
    store.Add(MakeRow("bob", "Zeta", "Tue 03/15/2011 02:05 PM", 1, 10));
    store.Add(MakeRow("Alice", "alpha", "Mon 01/03/2011 09:00 AM", 2, 1));
    store.Add(MakeRow("carol", "Beta", "", 3, 9));
    store.Add(MakeRow("alice", "gamma", "Sat 12/31/2011 11:59 PM", 4, 0));
    return store;
}

TEST(ItemRowStore, RowsShowInListingOrderUntilSorted) {
    const ItemRowStore store = Sample();
    EXPECT_EQ(store.RowCount(), 4u);
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The hidden ids are kept as numbers, never as text.
    EXPECT_EQ(store.Shown(0).cells[col::kNid].kind, ItemCell::Kind::kHiddenId);
    EXPECT_TRUE(CellText(store.Shown(0), col::kNid).empty());
}

TEST(ItemRowStore, SortsEachKindOfColumnAndTogglesTheDirection) {
    struct Case {
        std::size_t column;
        std::vector<std::uint64_t> ascending;
    };
    const Case cases[] = {
        // Case is ignored; ties keep the listing order (Alice before alice).
        {col::kFrom, {2, 4, 1, 3}},
        {col::kSubject, {2, 3, 4, 1}},
        // By time, not by text: the row without a date first.
        {col::kDateTime, {3, 2, 1, 4}},
        {col::kIcon, {4, 2, 3, 1}},
        {col::kNid, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        ItemRowStore store = Sample();
        store.ToggleSort(c.column);
        EXPECT_TRUE(store.SortAscending());
        EXPECT_EQ(ShownIds(store), c.ascending) << "column " << c.column;
        store.ToggleSort(c.column);
        EXPECT_FALSE(store.SortAscending());
        std::vector<std::uint64_t> descending = ShownIds(store);
        std::vector<std::uint64_t> reversed(c.ascending.rbegin(), c.ascending.rend());
        if (c.column != col::kFrom) {
            EXPECT_EQ(descending, reversed) << "column " << c.column;
        }
    }
}

TEST(ItemRowStore, FiltersIgnoreCaseAndAllMustPass) {
    ItemRowStore store = Sample();
    store.SetFilter(col::kFrom, "ALI");
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{2, 4}));
    store.SetFilter(col::kSubject, "Gam");
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{4}));
    EXPECT_EQ(store.PositionOf(3), 0u);
    EXPECT_FALSE(store.PositionOf(0).has_value());
    // A row added later is shown only when it passes.
    store.Add(MakeRow("Alicia", "Gambit", "", 5));
    store.Add(MakeRow("Bob", "Gambit", "", 6));
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{4, 5}));
    store.SetFilter(col::kSubject, "");
    store.SetFilter(col::kFrom, "");
    EXPECT_EQ(store.ShownCount(), 6u);
}

TEST(ItemRowStore, NonAsciiTextIsMatchedByteForByte) {
    ItemRowStore store;
    store.Add(MakeRow("Jürgen", "Grüße", "", 1));
    store.Add(MakeRow("Zoë", "Привет", "", 2));
    store.SetFilter(col::kSubject, "ривет");
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{2}));
    store.ClearFilters();
    store.SetSort(col::kFrom, true);
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{1, 2}));
}

TEST(ItemRowStore, ARowWithFewerCellsSortsAndFiltersWithoutFault) {
    ItemRowStore store = Sample();
    store.Add(ItemRow{});
    store.SetSort(col::kSubject, true);
    EXPECT_EQ(store.Shown(0).cells.size(), 0u);
    store.SetFilter(col::kSubject, "a");
    EXPECT_EQ(store.ShownCount(), 4u);
}

}  // namespace
}  // namespace pst
