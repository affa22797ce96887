/*
 * Decides how a property value is stored and produces its bytes. A value comes from one of three
 * sources: its own bytes, a list of items (multi-valued types), or a file named in the value.
 * StoredSize measures a value without reading its file. StoredBytes builds the whole byte form in
 * memory. StreamStoredBytes copies a file into a data tree in 64 KiB chunks, so a large value is
 * never held whole.
 */
#include "writer/property_value.h"

#include <algorithm>
#include <fstream>

#include "platform/little_endian.h"
#include "engine/ltp/property_tags.h"

namespace pst::writer {
namespace {

bool IsVariableMulti(std::uint16_t type) {
    return type == 0x101E || type == 0x101F || type == 0x1102;
}

std::uint64_t FileSize(const std::filesystem::path& path) {
    // The error_code overload turns a missing or unreadable file into a WriteError instead of a
    // filesystem exception.
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(path, error);
    if (error) throw WriteError("Unable to read " + path.string());
    return size;
}

}  // namespace

bool IsInlineType(std::uint16_t type) {
    switch (type) {
        case 0x0002: case 0x0003: case 0x0004: case 0x000A: case 0x000B: return true;
        default: return false;
    }
}

bool IsFixed8Type(std::uint16_t type) { return PropertyElementWidth(type) == 8; }

std::uint8_t CellWidth(std::uint16_t type) {
    if (IsFixed8Type(type)) return 8;
    if (type == 0x000B) return 1;
    if (type == 0x0002) return 2;
    return 4;
}

std::uint64_t StoredSize(std::uint16_t type, const OutValue& value) {
    // A file-backed value's size is the file's size, whatever its type.
    if (!value.file.empty()) return FileSize(value.file);
    if (!(type & prop_type::kMultiValued)) return value.bytes.size();
    std::uint64_t size = 0;
    for (const auto& item : value.items) size += item.size();
    // Strings and binaries: a count and one offset per value first.
    if (IsVariableMulti(type)) size += 4 + 4 * value.items.size();
    return size;
}

std::vector<std::uint8_t> StoredBytes(std::uint16_t type, const OutValue& value) {
    if (!value.file.empty()) {
        std::ifstream in(value.file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reading stops at end of file; only a stream that fails without reaching its end counts
        // as an error.
        if (!in.good() && !in.eof()) throw WriteError("Unable to read " + value.file.string());
        return bytes;
    }
    if (!(type & prop_type::kMultiValued)) return value.bytes;
    std::vector<std::uint8_t> bytes;
    const bool counted = IsVariableMulti(type);
    if (counted) {
        bytes.resize(4 + 4 * value.items.size(), 0);
        WriteLe32(bytes.data(), static_cast<std::uint32_t>(value.items.size()));
    }
    for (std::size_t i = 0; i < value.items.size(); ++i) {
        // Each offset is the buffer's size before its item is appended, counted from the start of
        // the value. With items of 6 and 10 bytes, the header is 12 bytes and the offsets are 12
        // and 18.
        if (counted) WriteLe32(&bytes[4 + 4 * i], static_cast<std::uint32_t>(bytes.size()));
        bytes.insert(bytes.end(), value.items[i].begin(), value.items[i].end());
    }
    return bytes;
}

void StreamStoredBytes(std::uint16_t type, const OutValue& value, DataTreeWriter& out) {
    if (value.file.empty()) {
        if (!(type & prop_type::kMultiValued)) {
            out.Append(value.bytes);
        } else {
            out.Append(StoredBytes(type, value));
        }
        return;
    }
    std::ifstream in(value.file, std::ios::binary);
    if (!in) throw WriteError("Unable to read " + value.file.string());
    std::vector<char> chunk(1 << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        // A short final read sets the stream's fail state, but gcount still reports the bytes it
        // got, so they are appended before the loop ends.
        if (n == 0) break;
        out.Append(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), n));
    }
    // Only bad() marks a real read error; the eof and fail states left by the last short read are
    // normal.
    if (in.bad()) throw WriteError("Unable to read " + value.file.string());
}

std::vector<std::uint8_t> FixedBytes(const OutValue& value, std::size_t width) {
    std::vector<std::uint8_t> bytes(width, 0);
    // A shorter value is zero-padded and a longer one cut. A 4-byte value at width 2 keeps its
    // first two bytes.
    std::copy_n(value.bytes.begin(), std::min(width, value.bytes.size()), bytes.begin());
    return bytes;
}

}  // namespace pst::writer
