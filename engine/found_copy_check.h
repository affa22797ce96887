// Whether a found copy of a block still holds the block its trailer names.
//
// The orphan block search takes a trailer as genuine by its signature, which
// hangs on the block's place and BID only. When a later, shorter block was
// written over the start of a freed one, the old trailer stays behind it with
// a signature that still holds, and the bytes before it are the later
// block's: read under the old BID they give another node's properties (a
// folder's copy would show the other folder's name). A copy is the block it
// claims to be when its data still has the CRC its trailer stores or, when
// noise has touched it since, when its data fills the block exactly as the
// block's own writer left it: a heap whose page map ends where the data
// ends, a zlib stream that ends where the block ends, a data tree whose
// entries fill the block.
#pragma once

#include <cstdint>
#include <span>

#include "engine/page_layout.h"
#include "engine/source_file.h"

namespace pst {

// True when the size bytes at offset have the CRC stored in the trailer
// that follows them (where the layout places a block of that size).
bool FoundCopyCrcHolds(CSourceFileHandle& file, PageRules rules, std::uint64_t offset, std::uint64_t size);

// True when the block's bytes, as stored, fill the block: stored is the
// block (size bytes from its start); node_data is what the reader made of
// it (decoded or inflated) when it is no data tree. internal: the BID has
// the internal bit (a data tree's XBLOCK).
bool FoundCopyFillsBlock(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> node_data,
                         bool internal, PageRules rules);

}  // namespace pst
