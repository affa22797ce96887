/*
 * Encodes each ItemRow into a byte record appended to CompactItemRows' block storage, and decodes
 * records back through ItemRowView. A record is the cell count as a 7-bit-group number, then one
 * cell per column: a flags byte, then the text length and bytes or the hidden id, then the image,
 * text colour and background colour, each present only when its flag is set. Add encodes into a
 * reused scratch string, Reserve hands out space at the end of the last block, and places_
 * remembers where each record lies. ItemRowView reads the record from its start on each call, so
 * reading column k decodes k cells first.
 */
#include "platform/compact_item_rows.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace pst {
namespace {

// A block's size for smaller records; a larger record gets a block exactly its size.
constexpr std::size_t kCompactRowBlockSize = 64 * 1024;

// The byte before each cell: its kind in the low two bits, then which of
// the optional parts follow (in this order after the text or the id).
constexpr std::uint8_t kCompactCellKindMask = 0x03;
constexpr std::uint8_t kCompactCellHasImage = 0x04;
constexpr std::uint8_t kCompactCellHasTextColor = 0x08;
constexpr std::uint8_t kCompactCellHasBackground = 0x10;

// Little-endian groups of 7 bits, with the high bit set on every byte but the last: 300 (0x12C)
// becomes 0xAC 0x02.
void AppendCompactNumber(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Images are small and mostly item_image::kNone (not stored), but any int
// round-trips: zigzag keeps a negative one short.
std::uint64_t CompactZigzagImage(int image) {
    const std::int64_t wide = image;
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3: the sign moves into the low bit, so a small negative image
    // takes one byte.
    return (static_cast<std::uint64_t>(wide) << 1) ^ static_cast<std::uint64_t>(wide >> 63);
}

int CompactUnzigzagImage(std::uint64_t value) {
    // Undoes CompactZigzagImage: 3 gives 1 ^ -1, that is -2.
    return static_cast<int>(static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1));
}

// Reads a record front to back. The records are this program's own, but a
// read never leaves the record: past its end every read gives nothing.
class CompactRecordReader {
public:
    CompactRecordReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // Past the end a read gives 0, so a cut record reads as a count of 0 or as empty cells instead
    // of running off.
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    // At most ten bytes are read (shifts 0 to 63), so a run of high-bit bytes cannot loop for
    // ever; bits beyond 64 are dropped.
    std::uint64_t Number() {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const std::uint8_t byte = Byte();
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) break;
        }
        return value;
    }

    std::string_view Text() {
        // A length longer than what remains is cut to it, so the view never reaches past the
        // record.
        const std::uint64_t length = std::min<std::uint64_t>(Number(), size_ - at_);
        const std::string_view text(reinterpret_cast<const char*>(data_ + at_), static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return text;
    }

    ItemCellView Cell() {
        ItemCellView cell;
        const std::uint8_t flags = Byte();
        // Kinds other than text and hidden id carry no payload; their optional parts still follow.
        switch (flags & kCompactCellKindMask) {
        case static_cast<std::uint8_t>(ItemCell::Kind::kText):
            cell.kind = ItemCell::Kind::kText;
            cell.text = Text();
            break;
        case static_cast<std::uint8_t>(ItemCell::Kind::kHiddenId):
            cell.kind = ItemCell::Kind::kHiddenId;
            cell.hidden_id = Number();
            break;
        default: break;
        }
        // The optional parts are read in the order AppendCompactCell writes them: image, text
        // colour, background.
        if (flags & kCompactCellHasImage) cell.image = CompactUnzigzagImage(Number());
        if (flags & kCompactCellHasTextColor) cell.text_color = static_cast<ColorRef>(Number());
        if (flags & kCompactCellHasBackground) cell.background_color = static_cast<ColorRef>(Number());
        return cell;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void AppendCompactCell(std::string& out, const ItemCell& cell) {
    // The kind must fit the two low bits; the bits above them say which optional parts follow.
    std::uint8_t flags = static_cast<std::uint8_t>(cell.kind) & kCompactCellKindMask;
    if (cell.image != item_image::kNone) flags |= kCompactCellHasImage;
    // A colour is stored only when set, so an unset colour reads back as none rather than as 0.
    if (cell.text_color) flags |= kCompactCellHasTextColor;
    if (cell.background_color) flags |= kCompactCellHasBackground;
    out.push_back(static_cast<char>(flags));
    if (cell.kind == ItemCell::Kind::kText) {
        AppendCompactNumber(out, cell.text.size());
        out += cell.text;
    } else if (cell.kind == ItemCell::Kind::kHiddenId) {
        AppendCompactNumber(out, cell.hidden_id);
    }
    if (flags & kCompactCellHasImage) AppendCompactNumber(out, CompactZigzagImage(cell.image));
    if (cell.text_color) AppendCompactNumber(out, *cell.text_color);
    if (cell.background_color) AppendCompactNumber(out, *cell.background_color);
}

}  // namespace

// Only the leading count is read; the cells are not walked.
std::size_t ItemRowView::CellCount() const {
    CompactRecordReader reader(record_, size_);
    return static_cast<std::size_t>(reader.Number());
}

std::optional<ItemCellView> ItemRowView::Cell(std::size_t column) const {
    CompactRecordReader reader(record_, size_);
    if (column >= reader.Number()) return std::nullopt;
    // Cells vary in length, so the earlier ones are decoded just to skip them: reading column 3
    // decodes four cells.
    for (std::size_t i = 0; i < column; ++i) reader.Cell();
    return reader.Cell();
}

std::string_view ItemRowView::Text(std::size_t column) const {
    const auto cell = Cell(column);
    return cell ? cell->text : std::string_view();
}

std::uint64_t ItemRowView::HiddenId(std::size_t column) const {
    const auto cell = Cell(column);
    return cell ? cell->hidden_id : 0;
}

int ItemRowView::Image(std::size_t column) const {
    const auto cell = Cell(column);
    return cell ? cell->image : item_image::kNone;
}

std::optional<ColorRef> ItemRowView::TextColor(std::size_t column) const {
    const auto cell = Cell(column);
    return cell ? cell->text_color : std::nullopt;
}

std::optional<ColorRef> ItemRowView::BackgroundColor(std::size_t column) const {
    const auto cell = Cell(column);
    return cell ? cell->background_color : std::nullopt;
}

ItemRow ItemRowView::ToItemRow() const {
    CompactRecordReader reader(record_, size_);
    ItemRow row;
    // A count the record cannot hold (at least a byte a cell) is not believed.
    row.cells.resize(static_cast<std::size_t>(std::min<std::uint64_t>(reader.Number(), size_)));
    for (ItemCell& cell : row.cells) {
        const ItemCellView view = reader.Cell();
        if (view.kind == ItemCell::Kind::kText) cell.SetText(std::string(view.text));
        if (view.kind == ItemCell::Kind::kHiddenId) cell.SetHiddenId(view.hidden_id);
        cell.image = view.image;
        cell.text_color = view.text_color;
        cell.background_color = view.background_color;
    }
    return row;
}

void CompactItemRows::Add(const ItemRow& row) {
    encoding_.clear();
    AppendCompactNumber(encoding_, row.cells.size());
    for (const ItemCell& cell : row.cells) AppendCompactCell(encoding_, cell);
    if (encoding_.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("item row too large");
    // Grows places_ by half, to at least 1024 entries, ahead of push_back instead of leaving it to
    // the vector's own growth.
    if (places_.size() == places_.capacity()) places_.reserve(std::max<std::size_t>(1024, places_.size() * 3 / 2));
    Place place{};
    // Earlier records stay put when Reserve adds a block, since each block's bytes are allocated
    // separately; views already handed out stay valid.
    std::memcpy(Reserve(encoding_.size(), place), encoding_.data(), encoding_.size());
    places_.push_back(place);
    // A very long row leaves no large buffer behind.
    if (encoding_.capacity() > kCompactRowBlockSize) std::string().swap(encoding_);
}

std::uint8_t* CompactItemRows::Reserve(std::size_t size, Place& place) {
    // A record that does not fit in the rest of the last block starts a new block; the old block's
    // unused tail stays empty.
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < size) {
        // A record longer than a block gets a block of its own.
        Block block;
        block.capacity = std::max(size, kCompactRowBlockSize);
        block.bytes = std::make_unique<std::uint8_t[]>(block.capacity);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    // Block index, offset and size are kept in 32 bits; Add refuses records over 4 GiB before
    // getting here.
    place.block = static_cast<std::uint32_t>(blocks_.size() - 1);
    place.offset = static_cast<std::uint32_t>(block.used);
    place.size = static_cast<std::uint32_t>(size);
    block.used += size;
    return block.bytes.get() + place.offset;
}

void CompactItemRows::Clear() {
    // Swapping with empty containers frees their capacity too, which clear() would keep.
    std::vector<Block>().swap(blocks_);
    std::vector<Place>().swap(places_);
    std::string().swap(encoding_);
}

ItemRowView CompactItemRows::operator[](std::size_t index) const {
    // The index is not checked: it must be below Count().
    const Place& place = places_[index];
    return ItemRowView(blocks_[place.block].bytes.get() + place.offset, place.size);
}

}  // namespace pst
