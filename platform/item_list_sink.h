// The item list the engine fills while a folder is listed: a grid of rows,
// each row one cell per column. A cell holds a text, or a hidden 64-bit
// identifier (NID, data BID, subnode BID) that the view reads back when a row
// is chosen, and optionally an image of the grid's image list and its own
// text and background colours. The item list view and the search dialog's
// results grid implement it; tests record the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pst {

// A colour as 0x00BBGGRR.
using ColorRef = std::uint32_t;

inline constexpr ColorRef kColorLostDeletedText = 0x0000FF;  // red
inline constexpr ColorRef kColorExistingText = 0x000000;
inline constexpr ColorRef kColorExistingWord = 0x4CB122;     // red 34, green 177, blue 76
// An existing item read only in part: its row and word in dark orange.
inline constexpr ColorRef kColorDamagedText = 0x0060C0;      // red 192, green 96, blue 0
inline constexpr ColorRef kColorUnreadBackground = 0xF5F5F5;

// Indexes into the item grids' image list (16 x 16 icons). The item kind
// codes 8 to 13 are images as well.
namespace item_image {
inline constexpr int kNone = -1;
inline constexpr int kUnread = 0;
inline constexpr int kRead = 1;
inline constexpr int kHighImportance = 2;
inline constexpr int kLowImportance = 3;
inline constexpr int kAttachment = 5;
inline constexpr int kReplied = 6;
inline constexpr int kForwarded = 7;
}  // namespace item_image

struct ItemCell {
    enum class Kind : std::uint8_t { kEmpty, kText, kHiddenId };

    // The largest members first (64 bytes a cell, not 72): a listing hands
    // over a row of them per item. The grids keep rows as compact records
    // (platform/compact_item_rows.h).
    std::string text;            // kText
    std::uint64_t hidden_id = 0; // kHiddenId: shown as nothing
    std::optional<ColorRef> text_color;
    std::optional<ColorRef> background_color;
    int image = item_image::kNone;
    Kind kind = Kind::kEmpty;

    void SetText(std::string value) {
        kind = Kind::kText;
        text = std::move(value);
    }
    void SetHiddenId(std::uint64_t value) {
        kind = Kind::kHiddenId;
        hidden_id = value;
    }
};

static_assert(sizeof(ItemCell) <= 64);

struct ItemRow {
    std::vector<ItemCell> cells;

    // The cell of a column, or null when the row has no such column.
    ItemCell* Cell(std::size_t column) { return column < cells.size() ? &cells[column] : nullptr; }
    const ItemCell* Cell(std::size_t column) const { return column < cells.size() ? &cells[column] : nullptr; }
};

// A column as the view creates it: its caption and width in pixels (0 for a
// hidden column).
struct GridColumn {
    const char* caption;
    int width;
};

// The item list of a folder listing.
namespace item_list_column {
inline constexpr std::size_t kImportance = 0;
inline constexpr std::size_t kIcon = 1;
inline constexpr std::size_t kAttachment = 2;
inline constexpr std::size_t kFrom = 3;
inline constexpr std::size_t kSubject = 4;
inline constexpr std::size_t kMessageId = 5;
inline constexpr std::size_t kNid = 6;
inline constexpr std::size_t kDateTime = 7;
inline constexpr std::size_t kLostDeleted = 8;
inline constexpr std::size_t kBidData = 9;
inline constexpr std::size_t kBidSub = 10;
inline constexpr std::size_t kFolderName = 11;
}  // namespace item_list_column

inline constexpr GridColumn kItemListColumns[] = {
    {"Importance", 20}, {"Icon", 20}, {"Attachment", 20}, {"From", 150},
    {"Subject", 200}, {"Message Id", 0}, {"row position in msg table", 0}, {"Date/Time", 200},
    {"Lost/Deleted", 200}, {"row position in msg ofset table", 0}, {"row position in msg table", 0},
    {"Folder name", 0},
};

// The search dialog's results.
namespace search_result_column {
inline constexpr std::size_t kImportance = 0;
inline constexpr std::size_t kIcon = 1;
inline constexpr std::size_t kAttachment = 2;
inline constexpr std::size_t kFrom = 3;
inline constexpr std::size_t kSubject = 4;
inline constexpr std::size_t kReceived = 5;
inline constexpr std::size_t kFolder = 6;
inline constexpr std::size_t kMessageId = 7;
inline constexpr std::size_t kNid = 8;
inline constexpr std::size_t kBidData = 9;
inline constexpr std::size_t kBidSub = 10;
inline constexpr std::size_t kTreeItem = 11;
inline constexpr std::size_t kPath = 12;
}  // namespace search_result_column

inline constexpr GridColumn kSearchResultColumns[] = {
    {"Importance", 20}, {"Icon", 20}, {"Attachment", 20}, {"From", 200},
    {"Subject", 250}, {"Received", 250}, {"Folder", 200}, {"Message Id", 0},
    {"row position in msg table", 0}, {"row position in msg ofset table", 0}, {"row position in msg table", 0},
    {"HTREEITEM", 0}, {"PATH", 0},
};

class ItemListSink {
public:
    virtual ~ItemListSink() = default;

    virtual std::size_t GetColumnCount() const = 0;
    virtual std::size_t GetRowCount() const = 0;
    // Appends a row; with redraw the grid repaints at once, otherwise the
    // row shows at the grid's next repaint.
    virtual void AddRow(ItemRow row, bool redraw) = 0;
    // Removes every row and repaints.
    virtual void RemoveAllRows() = 0;
};

}  // namespace pst
