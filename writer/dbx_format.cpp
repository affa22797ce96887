/*
 * Encodes and parses the format's fixed-size tree nodes and its indexed-info records, all
 * little-endian through ReadU32 and PutU32. IndexedInfo keeps its values in a vector sorted by
 * index: Slot inserts in order and Find searches with lower_bound. Their bytes go into one buffer,
 * data_, that the setters only append to. Encode lays out 4-byte index fields, then the data of
 * the non-direct values in index order. The record stores data offsets but no lengths, so Parse
 * takes each value's size from where the next one starts.
 */
#include "writer/dbx_format.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace pst::dbx {

std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return ReadLe32(bytes.subspan(at, 4).data());
}

void PutU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    WriteLe32(bytes.subspan(at, 4).data(), value);
}

// ---- tree nodes -----------------------------------------------------------

std::array<std::uint8_t, kTreeNodeSize> EncodeTreeNode(const TreeNode& node) {
    // Zero-filled, so unused entries and the bytes at 0x04-0x07 and 0x12-0x13 go out as zeros.
    std::array<std::uint8_t, kTreeNodeSize> out{};
    PutU32(out, 0x00, node.marker);
    PutU32(out, 0x08, node.child);
    PutU32(out, 0x0C, node.parent);
    out[0x10] = node.node_id;
    // Entries beyond 51 are dropped, and the count byte matches the entries actually written.
    out[0x11] = static_cast<std::uint8_t>(std::min(node.entries.size(), kTreeNodeEntries));
    PutU32(out, 0x14, node.child_count);
    for (std::size_t i = 0; i < node.entries.size() && i < kTreeNodeEntries; ++i) {
        // Entries follow the 0x18-byte header at 12 bytes each: entry 50, the last, starts at 0x18
        // + 600 = 0x270 and ends at 0x27C, the node size.
        const std::size_t at = kTreeNodeHeaderSize + 12 * i;
        PutU32(out, at, node.entries[i].value);
        PutU32(out, at + 4, node.entries[i].child);
        PutU32(out, at + 8, node.entries[i].child_count);
    }
    return out;
}

std::optional<TreeNode> ParseTreeNode(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
    if (bytes.size() < kTreeNodeSize) return std::nullopt;
    TreeNode node;
    node.marker = ReadU32(bytes, 0x00);
    // Bytes whose marker is not the offset they were read from are not taken as a node.
    if (node.marker != offset) return std::nullopt;
    node.child = ReadU32(bytes, 0x08);
    node.parent = ReadU32(bytes, 0x0C);
    node.node_id = bytes[0x10];
    const std::size_t count = bytes[0x11];
    // A count above 51 would read entries past the node's end.
    if (count > kTreeNodeEntries) return std::nullopt;
    node.child_count = ReadU32(bytes, 0x14);
    node.entries.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kTreeNodeHeaderSize + 12 * i;
        node.entries[i] = {ReadU32(bytes, at), ReadU32(bytes, at + 4), ReadU32(bytes, at + 8)};
    }
    return node;
}

// ---- indexed info ---------------------------------------------------------

const IndexedInfo::Value* IndexedInfo::Find(std::uint8_t index) const {
    // values_ is sorted by index, so a binary search finds the single value for an index, or none.
    auto it = std::lower_bound(values_.begin(), values_.end(), index,
                               [](const Value& v, std::uint8_t i) { return v.index < i; });
    return it != values_.end() && it->index == index ? &*it : nullptr;
}

IndexedInfo::Value& IndexedInfo::Slot(std::uint8_t index) {
    // Only 7 bits are kept, because Encode uses the top bit of the index byte to mark a direct
    // value; 0x81 and 0x01 are the same slot.
    index &= 0x7F;
    if (values_.empty()) values_.reserve(24);
    auto it = std::lower_bound(values_.begin(), values_.end(), index,
                               [](const Value& v, std::uint8_t i) { return v.index < i; });
    // Inserting at the lower_bound position keeps values_ sorted with each index at most once; an
    // existing value is handed back to be overwritten.
    if (it == values_.end() || it->index != index) {
        it = values_.insert(it, Value{});
        it->index = index;
    }
    return *it;
}

void IndexedInfo::PutData(std::uint8_t index, const std::uint8_t* bytes, std::size_t size) {
    // A value set again leaves its old bytes unused in data_.
    if (data_.empty()) data_.reserve(256);
    const auto at = static_cast<std::uint32_t>(data_.size());
    data_.insert(data_.end(), bytes, bytes + size);
    Value& v = Slot(index);
    // The value is replaced whole, so a value that was direct becomes a data value.
    v = Value{v.index, false, 0, at, static_cast<std::uint32_t>(size)};
}

void IndexedInfo::SetInt(std::uint8_t index, std::uint32_t value) {
    // Numbers below 0x1000000 fit the index field's 3 bytes and are stored there; larger ones go
    // into data as 4 little-endian bytes, which Int reads back the same.
    if (value < kDirectValueLimit) {
        Value& v = Slot(index);
        v = Value{v.index, true, value, 0, 0};
    } else {
        std::array<std::uint8_t, 4> bytes{};
        PutU32(bytes, 0, value);
        PutData(index, bytes.data(), bytes.size());
    }
}

void IndexedInfo::SetString(std::uint8_t index, std::string_view bytes) {
    // The stored text ends at its first NUL: a NUL inside would cut it anyway.
    bytes = bytes.substr(0, bytes.find('\0'));
    if (data_.empty()) data_.reserve(256);
    const auto at = static_cast<std::uint32_t>(data_.size());
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    // The NUL is stored and counted in the size: "abc" takes 4 bytes.
    data_.push_back(0);
    Value& v = Slot(index);
    v = Value{v.index, false, 0, at, static_cast<std::uint32_t>(bytes.size() + 1)};
}

void IndexedInfo::SetBytes(std::uint8_t index, std::span<const std::uint8_t> bytes) {
    PutData(index, bytes.data(), bytes.size());
}

void IndexedInfo::SetFileTime(std::uint8_t index, std::uint64_t filetime) {
    std::array<std::uint8_t, 8> bytes{};
    // Always a data value of 8 little-endian bytes, low byte first, never direct.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(filetime >> (8 * i));
    SetBytes(index, bytes);
}

std::optional<std::uint32_t> IndexedInfo::Int(std::uint8_t index) const {
    const Value* v = Find(index);
    if (!v) return std::nullopt;
    if (v->direct) return v->number;
    // A data value shorter than 4 bytes gives nothing; a longer one is read from its first 4
    // bytes.
    if (v->size < 4) return std::nullopt;
    return ReadU32(DataOf(*v), 0);
}

std::optional<std::string> IndexedInfo::String(std::uint8_t index) const {
    const Value* v = Find(index);
    // A direct value has no bytes, so it is no string.
    if (!v || v->direct) return std::nullopt;
    const auto b = DataOf(*v);
    // The text ends at the first NUL, or at the value's end when it holds none.
    auto end = std::find(b.begin(), b.end(), 0);
    return std::string(b.begin(), end);
}

std::vector<std::uint8_t> IndexedInfo::Encode(std::uint32_t offset) const {
    // Index fields, data and padding to 4: for example, two direct values and a 5-byte string give
    // 8 + 5 = 13, padded to 16, for a 28-byte object.
    const std::size_t index_field = 4 * values_.size();
    std::size_t data_size = 0;
    for (const Value& v : values_)
        if (!v.direct) data_size += v.size;
    std::size_t body = index_field + data_size;
    body = (body + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> out(kIndexedInfoHeaderSize + body, 0);
    PutU32(out, 0, offset);
    // The body length leaves out the 12-byte header; StatedLength adds it back.
    PutU32(out, 4, static_cast<std::uint32_t>(body));
    const std::size_t whole = out.size();
    // Bytes 8-9 hold the low 16 bits of the whole length, header included.
    out[8] = static_cast<std::uint8_t>(whole);
    out[9] = static_cast<std::uint8_t>(whole >> 8);
    out[10] = static_cast<std::uint8_t>(values_.size());
    out[11] = changes_;
    std::size_t slot = kIndexedInfoHeaderSize;
    std::size_t data_at = 0;
    const std::size_t data_start = kIndexedInfoHeaderSize + index_field;
    for (const Value& v : values_) {
        // A direct value's field is its number. A data value's field is its start within the data
        // part, counted from the end of the index fields, so the first data value's field is 0.
        const std::uint32_t field = v.direct ? v.number : static_cast<std::uint32_t>(data_at);
        out[slot] = static_cast<std::uint8_t>(v.index | (v.direct ? 0x80 : 0));
        out[slot + 1] = static_cast<std::uint8_t>(field);
        out[slot + 2] = static_cast<std::uint8_t>(field >> 8);
        out[slot + 3] = static_cast<std::uint8_t>(field >> 16);
        slot += 4;
        if (!v.direct) {
            const auto bytes = DataOf(v);
            std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(data_start + data_at));
            // Data values lie back to back in index order, so each one ends where the next starts,
            // which is how Parse finds sizes.
            data_at += v.size;
        }
    }
    return out;
}

std::optional<std::size_t> IndexedInfo::DirectValuePosition(std::uint8_t index) const {
    std::size_t slot = kIndexedInfoHeaderSize;
    for (const Value& v : values_) {
        // The 3 number bytes follow the index byte; a data value gives nothing. For the third
        // value this is 12 + 8 + 1 = 21, matching Encode's layout for the same values_.
        if (v.index == index) return v.direct ? std::optional<std::size_t>(slot + 1) : std::nullopt;
        slot += 4;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> IndexedInfo::StatedLength(std::span<const std::uint8_t> header) {
    if (header.size() < kIndexedInfoHeaderSize) return std::nullopt;
    const std::uint32_t body = ReadU32(header, 4);
    // Refuses a body that would take the whole length above 0x7FFFFFFF, so the sum cannot overflow
    // 32 bits.
    if (body > 0x7FFFFFFF - kIndexedInfoHeaderSize) return std::nullopt;
    return static_cast<std::uint32_t>(kIndexedInfoHeaderSize + body);
}

std::optional<IndexedInfo> IndexedInfo::Parse(std::span<const std::uint8_t> bytes, std::uint32_t offset) {
    auto whole = StatedLength(bytes);
    // The stated length must fit within the bytes given.
    if (!whole || *whole > bytes.size()) return std::nullopt;
    if (ReadU32(bytes, 0) != offset) return std::nullopt;
    const std::size_t body = *whole - kIndexedInfoHeaderSize;
    const std::size_t count = bytes[10];
    // The index fields must fit in the body; the rest of the body is the data part.
    if (4 * count > body) return std::nullopt;
    const auto data = bytes.subspan(kIndexedInfoHeaderSize + 4 * count, body - 4 * count);

    struct Field {
        std::uint8_t index;
        bool direct;
        std::uint32_t field;
    };
    std::vector<Field> fields;
    std::vector<std::uint32_t> starts;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kIndexedInfoHeaderSize + 4 * i;
        Field s{static_cast<std::uint8_t>(bytes[at] & 0x7F), (bytes[at] & 0x80) != 0,
               static_cast<std::uint32_t>(bytes[at + 1]) | (static_cast<std::uint32_t>(bytes[at + 2]) << 8) |
                   (static_cast<std::uint32_t>(bytes[at + 3]) << 16)};
        if (!s.direct) {
            // A start equal to data.size() is let through and gives an empty value.
            if (s.field > data.size()) return std::nullopt;
            starts.push_back(s.field);
        }
        fields.push_back(s);
    }
    // Sorted starts let each value's length be taken as the distance to the next larger start.
    std::sort(starts.begin(), starts.end());

    IndexedInfo info;
    info.changes_ = bytes[11];
    // The copy keeps the padding; the values point into it.
    info.data_.assign(data.begin(), data.end());
    for (const Field& s : fields) {
        // When an index appears twice, the later field overwrites the earlier one's slot.
        Value& v = info.Slot(s.index);
        if (s.direct) {
            v = Value{v.index, true, s.field, 0, 0};
        } else {
            // A value ends where the next one starts, or at the end of the data.
            auto next = std::upper_bound(starts.begin(), starts.end(), s.field);
            // With starts 0, 4 and 9 in 12 bytes of data, the value at 4 gets size 5 and the one
            // at 9 gets 3, padding included. Two values with the same start both reach to the next
            // larger start.
            const std::size_t end = next == starts.end() ? data.size() : *next;
            v = Value{v.index, false, 0, s.field, static_cast<std::uint32_t>(end - s.field)};
        }
    }
    return info;
}

}  // namespace pst::dbx
