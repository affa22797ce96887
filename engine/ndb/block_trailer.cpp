// The trailer stored after a block's data (block_trailer.h).
#include "engine/ndb/block_trailer.h"

#include <vector>

#include "engine/ndb/pst_crc.h"
#include "platform/little_endian.h"

namespace pst {

std::uint64_t BlockSpan(PageRules rules, std::uint64_t size) {
    const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
    // Rounds the data plus the trailer up to whole slots. For example, with a 64-byte slot and a
    // 16-byte trailer, a 100-byte block gives (100 + 16 + 63) / 64 * 64 = 128.
    return (size + layout.trailer_length + layout.slot_size - 1) / layout.slot_size * layout.slot_size;
}

StoredBlockTrailer ParseStoredBlockTrailer(PageRules rules, std::span<const std::uint8_t> tail) {
    const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
    // The layout's offsets are from the start of the slot the trailer ends.
    const std::uint8_t* trailer = tail.data() + (tail.size() - layout.trailer_length);
    // The trailer fills the end of its slot, so subtracting lead turns a slot offset into a
    // trailer offset. With a 64-byte slot and a 16-byte trailer, lead is 48, and a field at slot
    // offset 52 is trailer byte 4.
    const std::size_t lead = layout.slot_size - layout.trailer_length;
    const std::uint8_t* bid_at = trailer + (layout.bid_offset - lead);
    StoredBlockTrailer stored;
    stored.size = ReadLe16(trailer + (layout.cb_offset - lead));
    stored.sig = ReadLe16(trailer + (layout.sig_offset - lead));
    stored.crc = ReadLe32(trailer + (layout.crc_offset - lead));
    // Only wide_bid layouts store a 64-bit BID; the others hold 32 bits.
    stored.bid = layout.wide_bid ? ReadLe64(bid_at) : ReadLe32(bid_at);
    return stored;
}

std::optional<StoredBlockTrailer> ReadStoredBlockTrailer(CSourceFileHandle& file, PageRules rules,
                                                         std::uint64_t offset, std::uint64_t size) {
    const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
    // The offset bound keeps offset plus the block's span from wrapping past UINT64_MAX.
    if (size == 0 || size > kMaxBlockSize || offset > UINT64_MAX - 2 * kMaxBlockSize) return std::nullopt;
    const std::uint64_t at = offset + BlockSpan(rules, size) - layout.trailer_length;
    std::uint8_t trailer[32] = {};
    // The trailer is read into the 32-byte buffer, so a layout with a longer trailer gives
    // nothing.
    if (layout.trailer_length > sizeof trailer) return std::nullopt;
    if (file.ReadZeroFilled(at, {trailer, layout.trailer_length}) != layout.trailer_length) return std::nullopt;
    return ParseStoredBlockTrailer(rules, {trailer, layout.trailer_length});
}

bool LaterBlockWrittenOver(CSourceFileHandle& file, PageRules rules, std::uint64_t offset, std::uint64_t size,
                           std::uint64_t bid) {
    const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
    if (size == 0 || size > kMaxBlockSize || offset > UINT64_MAX - 2 * kMaxBlockSize) return false;
    // The slots before the one the block's own trailer ends, in one read.
    const std::uint64_t before_own = BlockSpan(rules, size) - layout.slot_size;
    // A block whose data and trailer fit in one slot has no earlier slot to test.
    if (before_own == 0) return false;
    std::vector<std::uint8_t> slots(static_cast<std::size_t>(before_own));
    const std::size_t got = file.ReadZeroFilled(offset, slots);
    std::vector<std::uint8_t> data;
    // A block written over another leaves one trailer, or a few, in its
    // slots: a few whose signatures hold are summed, not every slot a
    // hostile file fills with them.
    constexpr int kTrailersSummedAtMost = 4;
    int summed = 0;
    // Each end is the end of a slot, and the trailer that slot would hold is parsed from the bytes
    // up to it. Only bytes actually read are tried.
    for (std::uint64_t end = layout.slot_size; end <= got && summed < kTrailersSummedAtMost; end += layout.slot_size) {
        const StoredBlockTrailer trailer =
            ParseStoredBlockTrailer(rules, std::span<const std::uint8_t>(slots).first(static_cast<std::size_t>(end)));
        // Skips trailers with no size, trailers whose zero CRC cannot be checked, and trailers
        // naming this BID with bit 0 ignored.
        if (trailer.size == 0 || trailer.crc == 0 || (trailer.bid & ~std::uint64_t{1}) == (bid & ~std::uint64_t{1})) {
            continue;
        }
        const std::uint64_t span = BlockSpan(rules, trailer.size);
        const std::uint64_t slot_end = offset + end;
        // The claimed block would have to start before the file does.
        if (span > slot_end) continue;
        const std::uint64_t start = slot_end - span;
        if (ComputeBlockSig64(start, trailer.bid) != trailer.sig) continue;
        // Only trailers whose signature matches their place count toward the cap of four.
        ++summed;
        data.resize(trailer.size);
        if (file.ReadZeroFilled(start, data) != data.size()) continue;
        // Data matching its own CRC confirms an intact later block.
        if (PstCrc32(0, data.data(), trailer.size) == trailer.crc) return true;
    }
    return false;
}

}  // namespace pst
