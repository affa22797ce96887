// The trailer a block's writer stores after its data (BLOCKTRAILER): the
// data's size, signature, CRC and BID, read from where the layout places the
// trailer of a block of a given size at a given offset. Readers that check a
// block they read (the block reader, the rebuild's found copies) take it from
// here.
//
// The CRC covers the data as stored, before any decoding: in the 4K layout
// the zlib stream of a compressed block (the trailer's remaining 8 bytes hold
// the inflated size, which no reader needs), not the bytes it inflates to.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/ndb/page_layout.h"
#include "engine/ndb/source_file.h"

namespace pst {

struct StoredBlockTrailer {
    std::uint16_t size = 0;  // cb: the data's size in bytes
    std::uint16_t sig = 0;   // wSig: from the block's offset and BID
    std::uint32_t crc = 0;   // dwCRC of the data as stored
    std::uint64_t bid = 0;   // the BID the trailer names (32-bit in ANSI files)
};

// Bytes from a block's start to the end of its trailer: the data and the
// trailer rounded up to whole slots of the layout.
std::uint64_t BlockSpan(PageRules rules, std::uint64_t size);

// The trailer held in the last bytes of tail (the layout's trailer length).
StoredBlockTrailer ParseStoredBlockTrailer(PageRules rules, std::span<const std::uint8_t> tail);

// The trailer after the size bytes at offset; nothing when the size is no
// block's or the file does not hold the whole trailer.
std::optional<StoredBlockTrailer> ReadStoredBlockTrailer(CSourceFileHandle& file, PageRules rules,
                                                         std::uint64_t offset, std::uint64_t size);

// True when a slot of the block of a BID at offset (size bytes), before the
// slot of its own trailer, ends with the trailer of an intact block of
// another BID: its signature names the place it gives and its data has the
// CRC it stores. Two live blocks never share a slot, so that block was
// written after this one was freed: the bytes at offset are no longer this
// block's, only its old trailer is left further on. Noise cannot make such
// a trailer, so a block noise has hit is never taken for one written over.
bool LaterBlockWrittenOver(CSourceFileHandle& file, PageRules rules, std::uint64_t offset, std::uint64_t size,
                           std::uint64_t bid);

}  // namespace pst
