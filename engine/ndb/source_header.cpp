#include "engine/ndb/source_header.h"

#include <algorithm>
#include <array>

#include "platform/little_endian.h"

namespace pst {

FileLayout LayoutFromVersion(std::uint16_t version) {
    if (version == 14 || version == 15) return FileLayout::Ansi;
    if (version == 21 || version == 23) return FileLayout::Unicode;
    if (version >= 35) return FileLayout::FourK;
    return FileLayout::Ansi;
}

SourceHeader ParseSourceHeader(std::span<const std::uint8_t> bytes) {
    // Copy the fields' range into a zeroed block so a short file reads as zeros.
    std::array<std::uint8_t, 520> head{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), head.size()), head.begin());

    using namespace header_offsets;
    SourceHeader header;
    header.version = ReadLe16(&head[kVersion]);
    header.layout = LayoutFromVersion(header.version);
    if (header.layout == FileLayout::Ansi) {
        header.crypt_method = head[kAnsiCryptMethod];
        header.bbt_root = ReadLe32(&head[kAnsiBbtRoot]);
        header.nbt_root = ReadLe32(&head[kAnsiNbtRoot]);
    } else {
        header.crypt_method = head[kUnicodeCryptMethod];
        header.bbt_root = ReadLe64(&head[kUnicodeBbtRoot]);
        header.nbt_root = ReadLe64(&head[kUnicodeNbtRoot]);
    }
    return header;
}

std::optional<std::string> SourceHeaderRefusal(std::span<const std::uint8_t> bytes, std::uint64_t file_size) {
    if (file_size == 0) return "is empty: there is no mail in it to recover";
    if (file_size < kMinHeaderSize || bytes.size() < kMinHeaderSize) {
        return "is not a PST, OST or NST file: it is shorter than the header of one (" +
               std::to_string(file_size) + " bytes)";
    }
    static constexpr std::uint8_t kMark[] = {'!', 'B', 'D', 'N'};
    if (std::equal(std::begin(kMark), std::end(kMark), bytes.begin())) return std::nullopt;
    const std::uint16_t version = ReadLe16(&bytes[header_offsets::kVersion]);
    const bool known_version = version == 14 || version == 15 || version == 21 || version == 23 ||
                               (version >= 35 && version <= 39);
    if (known_version) return std::nullopt;
    // The sentinel byte of the header's root (0x80) followed by a crypt
    // method the format knows, at the ANSI or the Unicode offset: a header
    // whose first bytes alone were damaged. Text never holds a byte 0-2
    // after 0x80.
    const auto sentinel_at = [&bytes](std::size_t at) {
        return at + 1 < bytes.size() && bytes[at] == 0x80 && (bytes[at + 1] <= kCryptCyclic || bytes[at + 1] == 0x10);
    };
    if (sentinel_at(header_offsets::kAnsiCryptMethod - 1) || sentinel_at(header_offsets::kUnicodeCryptMethod - 1)) {
        return std::nullopt;
    }
    const auto start = bytes.first(kMinHeaderSize);
    if (std::all_of(start.begin(), start.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
    return std::string("is not a PST, OST or NST file: it does not begin with the header of one");
}

}  // namespace pst
