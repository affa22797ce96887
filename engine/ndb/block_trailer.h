// The trailer a block's writer stores after its data (BLOCKTRAILER): the
// data's size, CRC and BID, read from where the layout places the trailer of
// a block of a given size at a given offset. Readers that check a block they
// read (the block reader, the rebuild's found copies) take it from here.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/ndb/page_layout.h"
#include "engine/ndb/source_file.h"

namespace pst {

struct StoredBlockTrailer {
    std::uint16_t size = 0;  // cb: the data's size in bytes
    std::uint32_t crc = 0;   // dwCRC of the data as stored
    std::uint64_t bid = 0;   // the BID the trailer names (32-bit in ANSI files)
};

// The trailer after the size bytes at offset; nothing when the size is no
// block's or the file does not hold the whole trailer.
std::optional<StoredBlockTrailer> ReadStoredBlockTrailer(CSourceFileHandle& file, PageRules rules,
                                                         std::uint64_t offset, std::uint64_t size);

}  // namespace pst
