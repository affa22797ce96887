// The orphan block search: finds data blocks by their trailers, without the
// block B-tree. Every slot end of a page is taken as the possible end of a
// block; the trailer that would stand there is read and the block recorded
// when the trailer proves genuine.

#include <algorithm>
#include <bit>
#include <vector>

#include "engine/recovery/deleted_item_scanner.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"

namespace pst {
namespace {

// Data blocks of the 512-byte-page layouts hold at most this many bytes.
constexpr std::uint32_t kMaxSmallPageBlockData = 8192;

// How many slots ahead of the size test the trailers are fetched.
constexpr std::uint64_t kPrefetchSlots = 16;

// BIDs are handed out by counting up from the header's next-BID counter, a
// few per block written, so no file can have reached a BID whose top byte is
// set (that would take 2^54 blocks). A trailer whose signature does not match
// and whose 64-bit BID is that large is taken for other bytes without
// summing the block: in data pages most such slots have one.
constexpr bool CouldBeAllocatedBid(std::uint64_t bid) { return (bid >> 56) == 0; }

struct SlotTrailer {
    std::uint16_t cb;
    std::uint16_t sig;
    std::uint32_t crc;
    std::uint64_t bid;
};

constexpr const BlockTrailerLayout& TrailerLayout(PageRules rules) {
    return rules == PageRules::Ansi ? kAnsiBlockTrailer
                                    : rules == PageRules::Unicode ? kUnicodeBlockTrailer : kFourKBlockTrailer;
}

// The tests after the size test, of the slot that ends at slot_end.
template <PageRules kRules, typename CrcMatches, typename Found>
inline void CheckSlot(const std::uint8_t* slot, std::uint64_t slot_end, CrcMatches& crc_matches, Found& found) {
    constexpr BlockTrailerLayout layout = TrailerLayout(kRules);
    constexpr std::uint64_t slot_size = layout.slot_size;
    SlotTrailer trailer{};
    trailer.cb = ReadLe16(slot + layout.cb_offset);
    if constexpr (kRules == PageRules::FourK) {
        // The bid taken as signed must be above 0: not 0, top bit clear.
        trailer.bid = ReadLe64(slot + layout.bid_offset);
        if (trailer.bid == 0 || (trailer.bid >> 63) != 0) return;
    } else {
        trailer.bid = layout.wide_bid ? ReadLe64(slot + layout.bid_offset) : ReadLe32(slot + layout.bid_offset);
    }
    // The block fills whole slots, its trailer ending the last one. cb is
    // 16-bit, so the length is at most 65,535 + 24 rounded up to a slot.
    const std::uint64_t used = std::uint64_t{trailer.cb} + layout.trailer_length;
    const std::uint64_t block_length = (used + slot_size - 1) / slot_size * slot_size;
    // A block that would start before the file's first byte is no block.
    if (block_length > slot_end) return;
    const std::uint64_t ib = slot_end - block_length;

    trailer.sig = ReadLe16(slot + layout.sig_offset);
    trailer.crc = ReadLe32(slot + layout.crc_offset);
    const std::uint32_t sig = kRules == PageRules::Ansi
                                  ? ComputeBlockSig(static_cast<std::uint32_t>(ib),
                                                    static_cast<std::uint32_t>(trailer.bid))
                                  : ComputeBlockSig64(ib, trailer.bid);
    const bool genuine = trailer.sig == (sig & 0xFFFF) ||
                         (CouldBeAllocatedBid(trailer.bid) && crc_matches(ib, trailer.cb, trailer.crc));
    if (genuine) found(ib, trailer);
}

// Hands every slot of the page whose trailer proves genuine to found, with
// the block's offset and the trailer. A trailer must first pass the size and
// BID tests (which need no disk access), then prove itself by its signature
// or, failing that, by crc_matches(ib, cb, crc). The layout is a template
// argument so that every test reads its fields at fixed offsets.
template <PageRules kRules, typename CrcMatches, typename Found>
void ForEachGenuineBlock(const std::uint8_t* page, std::uint64_t page_size, std::uint64_t page_offset,
                         CrcMatches&& crc_matches, Found&& found) {
    constexpr BlockTrailerLayout layout = TrailerLayout(kRules);
    constexpr std::uint64_t slot_size = layout.slot_size;
    std::uint64_t slot_count = page_size / slot_size;
    // Slots whose end does not fit in 64 bits lie past any file.
    if (page_offset > UINT64_MAX - slot_count * slot_size) slot_count = (UINT64_MAX - page_offset) / slot_size;

    // The size test first, for up to 64 slots at a time and without a branch
    // per slot: in pages of data most slots fail it, at random.
    for (std::uint64_t group = 0; group < slot_count; group += 64) {
        const std::uint64_t in_group = std::min<std::uint64_t>(64, slot_count - group);
        std::uint64_t sized = 0;
        for (std::uint64_t j = 0; j < in_group; ++j) {
            // The chunk's bytes were just read in on another thread: asking
            // for the trailers ahead keeps several on their way at once.
            __builtin_prefetch(page + (group + j + kPrefetchSlots) * slot_size + layout.cb_offset);
            const std::uint16_t cb = ReadLe16(page + (group + j) * slot_size + layout.cb_offset);
            // 4K blocks may fill cb's whole range; smaller pages' hold at
            // most kMaxSmallPageBlockData bytes. cb 0 is no block.
            const bool passes = kRules == PageRules::FourK
                                    ? cb != 0
                                    : static_cast<std::uint16_t>(cb - 1) < kMaxSmallPageBlockData;
            sized |= std::uint64_t{passes} << j;
        }
        for (; sized != 0; sized &= sized - 1) {
            const std::uint64_t i = group + static_cast<std::uint64_t>(std::countr_zero(sized));
            CheckSlot<kRules>(page + i * slot_size, page_offset + (i + 1) * slot_size, crc_matches, found);
        }
    }
}

}  // namespace

void CDeletedItemScanner::ScanBlockTrailers(const std::uint8_t* page, std::uint64_t page_size) {
    if (page == nullptr) return;
    const PageRules rules = Rules();

    const auto crc_matches = [this](std::uint64_t ib, std::uint32_t cb, std::uint32_t crc) {
        return CandidateCrcMatches(ib, cb, crc);
    };
    const auto found = [&](std::uint64_t ib, const SlotTrailer& trailer) {
        // A copy of a folder's block is compared with the copy before it.
        const bool watched = folder_block_copies.MayWatch(trailer.bid) && folder_block_copies.IsWatched(trailer.bid);
        if (watched) copy_bytes_.resize(trailer.cb);
        const bool have_bytes = watched && ReadScannedBytes(ib, copy_bytes_);
        const bool repeats = have_bytes && folder_block_copies.RepeatsLast(trailer.bid, copy_bytes_);
        // Further copies of a block (stale or repeated) hold the same data:
        // only the first is tested as a message's heap.
        bool first_copy = false;
        const bool recorded = found_blocks.Append(trailer.bid, ib, trailer.cb, &first_copy, repeats);
        if (watched && recorded) {
            // Without its bytes the copy cannot be compared with the next.
            if (have_bytes) {
                folder_block_copies.Remember(trailer.bid, copy_bytes_);
            } else {
                folder_block_copies.ForgetLast(trailer.bid);
            }
        }
        if (first_copy) NotePropertyContextBlock(ib, trailer.cb, trailer.bid);
    };
    switch (rules) {
        case PageRules::Ansi:
            ForEachGenuineBlock<PageRules::Ansi>(page, page_size, current_page_offset, crc_matches, found);
            break;
        case PageRules::Unicode:
            ForEachGenuineBlock<PageRules::Unicode>(page, page_size, current_page_offset, crc_matches, found);
            break;
        case PageRules::FourK:
            ForEachGenuineBlock<PageRules::FourK>(page, page_size, current_page_offset, crc_matches, found);
            break;
    }
}

bool CDeletedItemScanner::CheckBlockCrc(std::uint64_t ib, std::uint32_t cb, std::uint32_t stored_crc) {
    if (!reader_.source_file.IsOpen()) return false;
    if (cb == 0 || cb > kMaxBlockSize) return false;
    std::vector<std::uint8_t> data(cb);
    // Only a complete read is compared: bytes the file did not give are not
    // data of the block.
    std::size_t got = 0;
    {
        std::lock_guard lock(source_lock_);  // the scan may be reading ahead
        got = reader_.source_file.ReadZeroFilled(ib, data);
    }
    if (got != cb) return false;
    return PstCrc32(0, data.data(), cb) == stored_crc;
}

bool CDeletedItemScanner::CandidateCrcMatches(std::uint64_t ib, std::uint32_t cb, std::uint32_t stored_crc) {
    std::uint32_t crc = 0;
    if (scan_view_ != nullptr && cb != 0 && ib <= UINT64_MAX - cb && scan_view_->RangeCrc(ib, ib + cb, crc)) {
        return crc == stored_crc;
    }
    return CheckBlockCrc(ib, cb, stored_crc);
}

bool CDeletedItemScanner::FindFoundBlock(std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size) {
    return found_blocks.FindFirst(bid, offset, size);
}

bool CDeletedItemScanner::CollectFoundBlocks(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                                             std::vector<std::uint64_t>& sizes, std::vector<bool>* repeats) {
    found_blocks.CollectAll(bid, offsets, sizes, repeats);
    return true;
}

}  // namespace pst
