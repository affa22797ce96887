// Whether a found copy of a block still holds the block its trailer names
// (found_copy_check.h).
#include "engine/recovery/found_copy_check.h"

#include <vector>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_trailer.h"
#include "engine/ltp/heap_on_node.h"
#include "platform/little_endian.h"
#include "engine/ndb/pst_crc.h"

namespace pst {

bool FoundCopyCrcHolds(CSourceFileHandle& file, PageRules rules, std::uint64_t offset, std::uint64_t size) {
    const std::optional<StoredBlockTrailer> trailer = ReadStoredBlockTrailer(file, rules, offset, size);
    if (!trailer) return false;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (file.ReadZeroFilled(offset, bytes) != bytes.size()) return false;
    return PstCrc32(0, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == trailer->crc;
}

bool FoundCopyFillsBlock(std::span<const std::uint8_t> stored, std::span<const std::uint8_t> node_data,
                         bool internal, PageRules rules) {
    if (internal) {
        // XBLOCK or XXBLOCK: a header of 8 bytes and cEnt BIDs.
        if (stored.size() < 8 || stored[0] != 1) return false;
        const std::size_t id_size = rules == PageRules::Ansi ? 4 : 8;
        return 8 + std::size_t{ReadLe16(&stored[2])} * id_size == stored.size();
    }
    if (LooksZlibCompressed(stored) && !ZlibStreamFillsInput(stored)) return false;
    // A heap's page map (cAlloc, cFree and cAlloc + 1 offsets) is the last
    // thing its block holds.
    HeapHeader header;
    if (!ReadHeapHeader(node_data, header)) return false;
    const std::uint64_t page_map = header.page_map;
    if (page_map + 4 > node_data.size()) return false;
    const std::uint64_t allocations = ReadLe16(&node_data[page_map]);
    return page_map + 4 + 2 * (allocations + 1) == node_data.size();
}

}  // namespace pst
