// The rows of an item grid kept compact: a grid may list a folder of a
// hundred thousand items, and a row of ItemCell values costs 64 bytes a
// column before its texts. Here each row is one record of bytes, packed
// one after another in 64 KiB blocks: per cell one byte saying what it
// holds, then only what it holds (a text's length and bytes, a hidden id,
// an image, colours), numbers in 7-bit groups. An empty cell costs its one
// byte. A row is read back on demand, cell by cell, through ItemRowView.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/item_list_sink.h"

namespace pst {

// One cell as a record holds it. A text is only a text cell's, a hidden id
// only a hidden-id cell's (as ItemCell's readers take them).
struct ItemCellView {
    ItemCell::Kind kind = ItemCell::Kind::kEmpty;
    std::string_view text;
    std::uint64_t hidden_id = 0;
    std::optional<ColorRef> text_color;
    std::optional<ColorRef> background_color;
    int image = item_image::kNone;
};

// A row record, read in place. Valid while the rows it came from are
// neither cleared nor destroyed (adding rows keeps it valid).
class ItemRowView {
public:
    ItemRowView() = default;
    ItemRowView(const std::uint8_t* record, std::size_t size) : record_(record), size_(size) {}

    // The number of cells the row was added with.
    std::size_t CellCount() const;
    // The cell of a column, or none when the row has no such column.
    std::optional<ItemCellView> Cell(std::size_t column) const;

    // A cell's parts; empty, 0, item_image::kNone or none when the cell
    // lacks them or the row has no such column.
    std::string_view Text(std::size_t column) const;
    std::uint64_t HiddenId(std::size_t column) const;
    int Image(std::size_t column) const;
    std::optional<ColorRef> TextColor(std::size_t column) const;
    std::optional<ColorRef> BackgroundColor(std::size_t column) const;

    // The whole row as an ItemRow, for code that takes one.
    ItemRow ToItemRow() const;

private:
    const std::uint8_t* record_ = nullptr;
    std::size_t size_ = 0;
};

class CompactItemRows {
public:
    // Adds a row at the end (a row of more than 4 GiB is refused with
    // std::length_error).
    void Add(const ItemRow& row);
    // Forgets every row and gives their memory back.
    void Clear();

    std::size_t Count() const { return places_.size(); }
    ItemRowView operator[](std::size_t index) const;

private:
    struct Block {
        std::unique_ptr<std::uint8_t[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    // Where a record is: its block, its offset there and its size.
    struct Place {
        std::uint32_t block;
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::uint8_t* Reserve(std::size_t size, Place& place);

    std::vector<Block> blocks_;
    std::vector<Place> places_;
    std::string encoding_;  // the record being added, reused
};

}  // namespace pst
