// The blocks the orphan block search found by their trailers, without the
// block B-tree: for each, its BID, the file offset of its first byte and its
// data size. The same BID may be found at several offsets (older copies of a
// block elsewhere in the file); every scan adds to what is already there.
//
// The blocks are kept in three disk-backed lists appended and read together
// (record k of each describes one block), which the snapshot file saves. The
// lookups answer from an in-memory index kept in step with every append, so a
// block read that falls back to the found blocks never re-reads the lists:
// the first block recorded for a BID and all of them in recording order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/recovery/spill_list.h"

namespace pst {

// A 64-bit mixer (the finaliser of SplitMix64) for hash tables keyed by BIDs:
// BIDs differ mostly in a few middle bits, which a plain mask would map to
// few slots.
inline std::uint64_t MixBlockId(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    value ^= value >> 31;
    return value;
}

class CFoundBlockLists {
public:
    // The most blocks the lists take; further appends are refused.
    static constexpr std::uint32_t kMaxBlocks = 0xFFFFFFFEu;

    // Creates the lists "SONListID", "SONListFO" and "SONListS", in this
    // order. Throws std::system_error when their files cannot be created.
    CFoundBlockLists();
    virtual ~CFoundBlockLists();
    CFoundBlockLists(const CFoundBlockLists&) = delete;
    CFoundBlockLists& operator=(const CFoundBlockLists&) = delete;

    // Records one block at the end of the lists (offset, then BID, then size)
    // and in the index. False, with nothing recorded, once kMaxBlocks blocks
    // are held. Throws std::system_error when a list cannot spill to its file;
    // the index is updated only after all three lists took the block. With
    // first_of_bid, tells whether no block with this BID was recorded before
    // (whether or not this one was). repeats_previous records that the
    // block's bytes are those of the block recorded before it with the same
    // BID (the scan knows it for some blocks: RepeatedCopyWatch); it is kept
    // in the index only, never in the lists.
    bool Append(std::uint64_t bid, std::uint64_t offset, std::uint16_t size, bool* first_of_bid = nullptr,
                bool repeats_previous = false);

    // Reads the blocks from the lists in recording order, one record from
    // each list per block; GetNext is false at the end of any list.
    void BeginRead();
    bool GetNext(std::uint64_t& bid, std::uint64_t& offset, std::uint16_t& size);

    std::uint64_t GetCount() const { return block_count(); }

    // The first block recorded with this BID; false, outputs untouched, when
    // there is none.
    bool FindFirst(std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size) const;
    // Appends the offset and size of every block recorded with this BID, in
    // recording order; the outputs are untouched when there is none. Returns
    // how many were appended. With repeats, also whether each repeats the
    // bytes of the one before it (Append's repeats_previous).
    std::size_t CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets, std::vector<std::uint64_t>& sizes,
                           std::vector<bool>* repeats = nullptr) const;

    CSpillList id;      // 8 bytes: the BID (ANSI BIDs widened with a zero high half)
    CSpillList offset;  // 8 bytes: file offset of the block's first byte
    CSpillList size;    // 2 bytes: the data size from the block's trailer

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // One block's entry in the index, in recording order. The blocks of one
    // BID form a circular chain in recording order: next is the next block
    // with the same BID, and the last one points back to the first.
    // The BID is the hash table's (every entry of a chain has it).
    struct Entry {
        std::uint64_t offset;
        std::uint32_t next;
        std::uint16_t size;
        bool repeats_previous;  // in the padding: no memory of its own
    };
    static_assert(sizeof(Entry) == 16);
    // The entries live in fixed segments that are never moved, so the index
    // grows without copying what it holds (a scan of a large file records
    // hundreds of thousands of blocks).
    // A segment is 2 MiB, mapped in huge pages (platform/large_buffer.h):
    // filling the index then costs one page fault per segment.
    static constexpr std::uint32_t kSegmentShift = 17;
    static constexpr std::uint32_t kSegmentEntries = 1u << kSegmentShift;
    Entry& EntryAt(std::uint32_t k) { return segments_[k >> kSegmentShift][k & (kSegmentEntries - 1)]; }
    const Entry& EntryAt(std::uint32_t k) const {
        return segments_[k >> kSegmentShift][k & (kSegmentEntries - 1)];
    }

    // A slot of the hash table: the BID (so a probe reads no entry) and the
    // last block recorded with it; last is kNone in an empty slot. The BID
    // is kept in two halves, so that a slot takes 12 bytes, not 16.
    struct Slot {
        std::uint32_t bid_low = 0;
        std::uint32_t bid_high = 0;
        std::uint32_t last = kNone;
        std::uint64_t Bid() const { return (static_cast<std::uint64_t>(bid_high) << 32) | bid_low; }
        void SetBid(std::uint64_t bid) {
            bid_low = static_cast<std::uint32_t>(bid);
            bid_high = static_cast<std::uint32_t>(bid >> 32);
        }
    };
    static_assert(sizeof(Slot) == 12);

    std::uint64_t block_count() const { return count_; }
    // The slot of the hash table that holds the BID or the empty slot where it
    // would go.
    std::size_t SlotOf(std::uint64_t bid) const;
    void GrowTable();

    struct SegmentUnmap {
        void operator()(Entry* segment) const noexcept;
    };
    // The index: 16 bytes per block plus 12 to 24 per distinct BID.
    std::vector<std::unique_ptr<Entry[], SegmentUnmap>> segments_;
    std::uint32_t count_ = 0;
    // Open-addressing hash table (linear probing, power-of-two size) from a
    // BID to the last block recorded with it.
    std::vector<Slot> table_;
    std::size_t distinct_bids_ = 0;
};

}  // namespace pst
