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

}  // namespace pst
