// The trailer stored after a block's data (block_trailer.h).
#include "engine/ndb/block_trailer.h"

#include "platform/little_endian.h"

namespace pst {

std::optional<StoredBlockTrailer> ReadStoredBlockTrailer(CSourceFileHandle& file, PageRules rules,
                                                         std::uint64_t offset, std::uint64_t size) {
    const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
    if (size == 0 || size > kMaxBlockSize || offset > UINT64_MAX - 2 * kMaxBlockSize) return std::nullopt;
    // The trailer ends the block's last slot; its fields' offsets are from
    // the slot's start.
    const std::uint64_t slots = (size + layout.trailer_length + layout.slot_size - 1) / layout.slot_size;
    const std::uint64_t at = offset + slots * layout.slot_size - layout.trailer_length;
    const std::size_t lead = layout.slot_size - layout.trailer_length;
    std::uint8_t trailer[32] = {};
    if (layout.trailer_length > sizeof trailer) return std::nullopt;
    if (file.ReadZeroFilled(at, {trailer, layout.trailer_length}) != layout.trailer_length) return std::nullopt;
    const std::uint8_t* bid_at = trailer + (layout.bid_offset - lead);
    StoredBlockTrailer stored;
    stored.size = ReadLe16(trailer + (layout.cb_offset - lead));
    stored.crc = ReadLe32(trailer + (layout.crc_offset - lead));
    stored.bid = layout.wide_bid ? ReadLe64(bid_at) : ReadLe32(bid_at);
    return stored;
}

}  // namespace pst
