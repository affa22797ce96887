/*
 * Tests ItemRowStore, the row list behind the item list. Rows are added in listing order and read
 * back two ways: by stored index through Row, or by shown position through Shown and RowIndexAt.
 * One column's sort, set with ToggleSort or SetSort, and per-column filters from SetFilter
 * together decide which rows are shown and in what order. A row added later joins the shown rows
 * only if it passes the filters. Sample's four rows order differently under every column, so each
 * case compares a list of nid values. The last test round-trips every cell kind, odd row lengths
 * and 3000 more rows through sorting, filtering and Clear.
 */
#include "app/logic/item_row_store.h"

#include <climits>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace pst {
namespace {

namespace col = item_list_column;

// Builds a row with one cell per item-list column. Sender, subject and date are text cells, and
// the lost/deleted column is always "Existing". The nid is stored as a hidden id, not as text, and
// the icon as an image number that defaults to 1. Every other cell keeps its default.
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

// Reads the nid of each shown row in shown order, so the effect of sorting and filtering can be
// compared as one vector.
std::vector<std::uint64_t> ShownIds(const ItemRowStore& store) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < store.ShownCount(); ++i) ids.push_back(store.Shown(i).HiddenId(col::kNid));
    return ids;
}

// Ids 2 and 4 have senders that differ only in case, the subjects mix upper and lower case, and id
// 3 has no date. The icons 10, 1, 9, 0 are not in id order, so each column gives a different
// ascending order.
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
    // Before any sort the shown order is the order of the Add calls.
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    // The hidden ids are kept as numbers, never as text.
    EXPECT_EQ(store.Shown(0).Cell(col::kNid)->kind, ItemCell::Kind::kHiddenId);
    // A hidden-id cell holds no text, so Text on the nid column is empty even though the row has
    // an id there.
    EXPECT_TRUE(store.Shown(0).Text(col::kNid).empty());
}

TEST(ItemRowStore, SortsEachKindOfColumnAndTogglesTheDirection) {
    struct Case {
        std::size_t column;
        std::vector<std::uint64_t> ascending;
    };
    // Each entry is one column's ascending order of ids. For example, by icon the values 0 (id 4),
    // 1 (id 2), 9 (id 3) and 10 (id 1) give 4, 2, 3, 1. By date, text order would put "Sat" after
    // "Mon" and before "Tue"; time order puts 31 December last instead.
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
        // The first toggle on a column sorts it ascending, and a second toggle on the same column
        // flips it to descending.
        store.ToggleSort(c.column);
        EXPECT_TRUE(store.SortAscending());
        EXPECT_EQ(ShownIds(store), c.ascending) << "column " << c.column;
        store.ToggleSort(c.column);
        EXPECT_FALSE(store.SortAscending());
        std::vector<std::uint64_t> descending = ShownIds(store);
        std::vector<std::uint64_t> reversed(c.ascending.rbegin(), c.ascending.rend());
        // The sender column has a tie between Alice and alice, so its descending order need not be
        // the exact reverse of its ascending one and is not checked.
        if (c.column != col::kFrom) {
            EXPECT_EQ(descending, reversed) << "column " << c.column;
        }
    }
}

TEST(ItemRowStore, FiltersIgnoreCaseAndAllMustPass) {
    ItemRowStore store = Sample();
    // A filter matches a substring while ignoring letter case, so "ALI" matches both Alice and
    // alice (ids 2 and 4).
    store.SetFilter(col::kFrom, "ALI");
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{2, 4}));
    // A filter on a second column narrows the rows further; only id 4 passes both.
    store.SetFilter(col::kSubject, "Gam");
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{4}));
    // PositionOf takes a stored row index. Row 3 (id 4) is at shown position 0, while row 0 (id 1)
    // is filtered out and so has no position.
    EXPECT_EQ(store.PositionOf(3), 0u);
    EXPECT_FALSE(store.PositionOf(0).has_value());
    // A row added later is shown only when it passes.
    store.Add(MakeRow("Alicia", "Gambit", "", 5));
    // Bob's subject passes the subject filter but his sender fails the other one, so only id 5
    // joins the shown rows.
    store.Add(MakeRow("Bob", "Gambit", "", 6));
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{4, 5}));
    // Setting a filter to empty text removes it, so all six rows show again.
    store.SetFilter(col::kSubject, "");
    store.SetFilter(col::kFrom, "");
    EXPECT_EQ(store.ShownCount(), 6u);
}

TEST(ItemRowStore, NonAsciiTextIsMatchedByteForByte) {
    ItemRowStore store;
    store.Add(MakeRow("Jürgen", "Grüße", "", 1));
    store.Add(MakeRow("Zoë", "Привет", "", 2));
    // The filter is a byte substring of the subject, so it matches in the middle of a non-ASCII
    // word.
    store.SetFilter(col::kSubject, "ривет");
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{2}));
    // ClearFilters drops the subject filter, so both rows take part in the sort.
    store.ClearFilters();
    // SetSort sets the column and direction directly, with no toggling.
    store.SetSort(col::kFrom, true);
    EXPECT_EQ(ShownIds(store), (std::vector<std::uint64_t>{1, 2}));
}

TEST(ItemRowStore, ARowWithFewerCellsSortsAndFiltersWithoutFault) {
    ItemRowStore store = Sample();
    // This row has no cells at all, unlike the full-width rows made by MakeRow.
    store.Add(ItemRow{});
    store.SetSort(col::kSubject, true);
    // Ascending by subject, the row with no subject cell comes before every row that has one.
    EXPECT_EQ(store.Shown(0).CellCount(), 0u);
    store.SetFilter(col::kSubject, "a");
    // Each of the four sample subjects contains an "a"; the row with no subject cell fails the
    // filter.
    EXPECT_EQ(store.ShownCount(), 4u);
}

// Every part of a cell the listing sets comes back as it went in.
void ExpectSameRow(const ItemRow& want, ItemRowView got, const std::string& what) {
    // Both ways of reading a row are checked: the view the store returns, and a full ItemRow
    // copied out with ToItemRow.
    ASSERT_EQ(got.CellCount(), want.cells.size()) << what;
    const ItemRow copy = got.ToItemRow();
    ASSERT_EQ(copy.cells.size(), want.cells.size()) << what;
    for (std::size_t c = 0; c < want.cells.size(); ++c) {
        const ItemCell& cell = want.cells[c];
        const std::optional<ItemCellView> view = got.Cell(c);
        ASSERT_TRUE(view.has_value()) << what << " column " << c;
        // The same expectations run over the view's fields and then the copy's fields, so both
        // must match the row as it was added.
        for (const auto& [kind, text, id, image, text_color, background] :
             {std::tuple{view->kind, std::string(view->text), view->hidden_id, view->image, view->text_color,
                         view->background_color},
              std::tuple{copy.cells[c].kind, copy.cells[c].text, copy.cells[c].hidden_id, copy.cells[c].image,
                         copy.cells[c].text_color, copy.cells[c].background_color}}) {
            EXPECT_EQ(kind, cell.kind) << what << " column " << c;
            // Text is compared only for text cells and the id only for hidden-id cells. The other
            // kind must read back as empty text or id 0.
            EXPECT_EQ(text, cell.kind == ItemCell::Kind::kText ? cell.text : "") << what << " column " << c;
            EXPECT_EQ(id, cell.kind == ItemCell::Kind::kHiddenId ? cell.hidden_id : 0) << what << " column " << c;
            EXPECT_EQ(image, cell.image) << what << " column " << c;
            EXPECT_EQ(text_color, cell.text_color) << what << " column " << c;
            EXPECT_EQ(background, cell.background_color) << what << " column " << c;
        }
    }
    // Past the last cell, Cell gives nothing, Text gives an empty string and Image gives kNone
    // instead of failing.
    EXPECT_FALSE(got.Cell(want.cells.size()).has_value()) << what;
    EXPECT_EQ(got.Text(want.cells.size()), "") << what;
    EXPECT_EQ(got.Image(want.cells.size()), item_image::kNone) << what;
}

TEST(ItemRowStore, EveryKindOfCellComesBackAsAddedThroughSortAndFilter) {
    struct Case {
        const char* what;
        void (*fill)(ItemRow&);
    };
    const Case cases[] = {
        {"texts, ids and an image", [](ItemRow& r) {
             r.cells[col::kFrom].SetText("Ann <ann@example.com>");
             r.cells[col::kNid].SetHiddenId(0x200024);
             r.cells[col::kBidData].SetHiddenId(UINT64_MAX);
             r.cells[col::kBidSub].SetHiddenId(0);  // an id of 0 stays an id
             r.cells[col::kIcon].image = item_image::kUnread;
         }},
        {"colours, black and white among them", [](ItemRow& r) {
             r.cells[col::kFrom].SetText("Bob");
             r.cells[col::kFrom].text_color = kColorExistingText;  // 0, yet set
             r.cells[col::kIcon].background_color = kColorUnreadBackground;
             r.cells[col::kLostDeleted].SetText("Existing");
             r.cells[col::kLostDeleted].text_color = 0xFFFFFFFF;
             r.cells[col::kLostDeleted].background_color = 0;
         }},
        {"an empty text is a text", [](ItemRow& r) { r.cells[col::kSubject].SetText(""); }},
        {"every cell empty", [](ItemRow&) {}},
        {"images of any value", [](ItemRow& r) {
             // Image numbers at both int limits, and negative ones, must come back unchanged.
             r.cells[col::kImportance].image = INT_MIN;
             r.cells[col::kIcon].image = 13;
             r.cells[col::kAttachment].image = INT_MAX;
             r.cells[col::kSubject].image = -7;
             r.cells[col::kSubject].SetText("carol's image row");
         }},
        {"non-ASCII texts", [](ItemRow& r) {
             r.cells[col::kFrom].SetText("Jürgen Größe");
             r.cells[col::kSubject].SetText("Привет, 你好 \xF0\x9F\x93\xA7");
             r.cells[col::kFolderName].SetText("Posteingang\\Ärger");
         }},
        {"a text longer than a block of records", [](ItemRow& r) {
             // 200004 bytes, ending in a tail that the "XTAIL" filter later finds.
             r.cells[col::kSubject].SetText(std::string(200000, 'x') + "tail");
             r.cells[col::kFrom].SetText("dave");
             r.cells[col::kFrom].text_color = kColorLostDeletedText;
         }},
        {"a text with NUL bytes and line breaks", [](ItemRow& r) {
             // The explicit length keeps all eight bytes, including the embedded NUL, which a
             // plain literal would cut at.
             r.cells[col::kSubject].SetText(std::string("a\0b\r\n\tc", 8));
         }},
    };
    std::vector<ItemRow> rows;
    for (const Case& c : cases) {
        ItemRow row;
        // Each case starts from a row with one cell per item-list column before its fill function
        // runs.
        row.cells.resize(std::size(kItemListColumns));
        c.fill(row);
        rows.push_back(row);
    }
    // Rows of other lengths: none, fewer and more cells than the item list's
    // (the search results have thirteen).
    rows.push_back(ItemRow{});
    rows.push_back(rows[0]);
    rows.back().cells.resize(4);
    rows.push_back(rows[0]);
    rows.back().cells.resize(std::size(kSearchResultColumns));
    rows.back().cells.back().SetText("/some/where.pst");
    const std::size_t named = std::size(cases);
    // Names the listed cases by their text and the extra rows by index, for failure messages.
    const auto name = [&](std::size_t i) { return i < named ? std::string(cases[i].what) : "row " + std::to_string(i); };

    ItemRowStore store;
    for (const ItemRow& row : rows) store.Add(row);
    // Many plain rows after them, so the records span several blocks.
    for (int n = 0; n < 3000; ++n) store.Add(MakeRow("sender " + std::to_string(n), "subject " + std::to_string(n), "", 1000 + n));
    ASSERT_EQ(store.RowCount(), rows.size() + 3000);
    // Row reads by stored index, so sorting and filtering do not affect it.
    for (std::size_t i = 0; i < rows.size(); ++i) ExpectSameRow(rows[i], store.Row(i), name(i));
    EXPECT_EQ(store.Row(rows.size() + 2999).Text(col::kSubject), "subject 2999");

    // Sorted, each shown row is still the row that was added.
    store.SetSort(col::kSubject, false);
    // No filter is set yet, so every row is shown.
    ASSERT_EQ(store.ShownCount(), store.RowCount());
    for (std::size_t position = 0; position < store.ShownCount(); ++position) {
        // RowIndexAt maps a shown position back to its stored index, so the row that was added can
        // be found.
        const std::size_t index = store.RowIndexAt(position);
        if (index < rows.size()) ExpectSameRow(rows[index], store.Shown(position), name(index) + " sorted");
    }
    // Filtered by a non-ASCII text, then by the end of the long text.
    store.SetFilter(col::kSubject, "привет");  // only A-Z fold: no match
    EXPECT_EQ(store.ShownCount(), 0u);
    // Only case 5 (the non-ASCII texts) has this subject.
    store.SetFilter(col::kSubject, "Привет");
    ASSERT_EQ(store.ShownCount(), 1u);
    ExpectSameRow(rows[5], store.Shown(0), "non-ASCII filtered");
    // ASCII letters fold, so "XTAIL" matches the long subject's ending "xtail".
    store.SetFilter(col::kSubject, "XTAIL");
    ASSERT_EQ(store.ShownCount(), 1u);
    ExpectSameRow(rows[6], store.Shown(0), "long text filtered");
    store.SetFilter(col::kSubject, "");
    // ASCII letters fold beside UTF-8 ones, which match byte for byte.
    store.SetFilter(col::kFrom, "öße");
    ASSERT_EQ(store.ShownCount(), 1u);
    ExpectSameRow(rows[5], store.Shown(0), "mixed filter");
    // The upper-case letter is a different byte sequence from the lower-case one, so nothing
    // matches.
    store.SetFilter(col::kFrom, "ÖSSE");
    EXPECT_EQ(store.ShownCount(), 0u);

    // Cleared, the store takes new rows as a fresh one.
    store.Clear();
    // rows[1]'s sender Bob would fail the sender filter, so the filters are cleared as well as the
    // rows.
    store.ClearFilters();
    EXPECT_EQ(store.RowCount(), 0u);
    store.Add(rows[1]);
    ExpectSameRow(rows[1], store.Shown(0), "after a clear");
}

}  // namespace
}  // namespace pst
