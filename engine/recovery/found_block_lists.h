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

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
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

    // Moves the BIDs recorded so far from the hash tables into the sorted
    // table, which holds each in 12 bytes with no free slots: done after a
    // scan or a snapshot's load, when few or no more blocks follow. Every
    // lookup answers as before; later appends go to new hash tables. When
    // no memory is left for the sorted table, everything stays as it is.
    void PackIndex() noexcept;

private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // One block's entry in the index, in recording order: 12 bytes. The
    // blocks of one BID form a circular chain in recording order: next is
    // the next block with the same BID, and the last one points back to the
    // first. The BID is the tables' (every entry of a chain has it).
    // The offset is kept in 47 bits, the repeat mark in the 48th; an offset
    // of 2^47 - 1 or more (past any file a file system holds) stands as
    // kOffsetAside and is kept in offsets_aside_.
    struct Entry {
        std::uint32_t offset_low;
        std::uint16_t offset_high_and_repeat;
        std::uint16_t size;
        std::uint32_t next;

        std::uint64_t StoredOffset() const {
            return (static_cast<std::uint64_t>(offset_high_and_repeat & 0x7FFFu) << 32) | offset_low;
        }
        bool RepeatsPrevious() const { return (offset_high_and_repeat & 0x8000u) != 0; }
    };
    static_assert(sizeof(Entry) == 12);
    static constexpr std::uint64_t kOffsetAside = (std::uint64_t{1} << 47) - 1;
    std::uint64_t OffsetOf(std::uint32_t k, const Entry& entry) const;

    // The entries live in segments that are never moved, so the index grows
    // without copying what it holds (a scan of a large file records hundreds
    // of thousands of blocks). A full segment is 2 MiB, mapped in huge pages
    // (platform/large_buffer.h): filling the index then costs one page fault
    // per segment. The first segment starts small, on the heap, and doubles
    // until it is full: a small file's blocks take what they need, not a
    // huge page.
    static constexpr std::uint32_t kSegmentEntries = (std::uint32_t{2} << 20) / sizeof(Entry);
    static constexpr std::uint32_t kFirstSegmentEntries = 1024;
    Entry& EntryAt(std::uint32_t k) { return segments_[k / kSegmentEntries][k % kSegmentEntries]; }
    const Entry& EntryAt(std::uint32_t k) const { return segments_[k / kSegmentEntries][k % kSegmentEntries]; }
    // Room for the entry count_: a new segment, or the first one doubled.
    void MakeEntryRoom();

    // A slot of a table: the BID and the last block recorded with it; last
    // is kNone in an empty slot of the hash table. The BID is kept in two
    // halves, so that a slot takes 12 bytes, not 16.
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
    // Slots from malloc, so that a packed table gives back its unused end
    // in place (realloc) instead of being copied.
    struct FreeSlots {
        void operator()(Slot* slots) const noexcept;
    };
    using SlotArray = std::unique_ptr<Slot[], FreeSlots>;
    static SlotArray AllocateSlots(std::size_t count);

    std::uint64_t block_count() const { return count_; }

    // The hash table is kShards tables of their own, chosen by the top bits
    // of the mixed BID: each grows on its own, so that a growth holds a
    // shard's old and new slots side by side, not the whole table's twice.
    static constexpr unsigned kShardBits = 6;
    static constexpr std::size_t kShards = std::size_t{1} << kShardBits;
    // Open addressing, linear probing, a power of two in size (or none),
    // at most three quarters full.
    struct Shard {
        SlotArray slots;
        std::size_t size = 0;
        std::size_t count = 0;
    };
    Shard& ShardOf(std::uint64_t mixed) { return shards_[mixed >> (64 - kShardBits)]; }
    const Shard& ShardOf(std::uint64_t mixed) const { return shards_[mixed >> (64 - kShardBits)]; }
    // The slot of the shard that holds the BID or the empty slot where it
    // would go (mixed is MixBlockId(bid)).
    static std::size_t SlotOf(const Shard& shard, std::uint64_t bid, std::uint64_t mixed);
    static void GrowShard(Shard& shard);
    // The slot that holds the BID, in the sorted table or the hash table;
    // nullptr when neither does.
    const Slot* FindSlot(std::uint64_t bid) const;
    Slot* FindPacked(std::uint64_t bid, std::uint64_t mixed) const;

    // The index: 12 bytes per block plus 12 per distinct BID (16 to 32
    // while in the hash table).
    std::vector<Entry*> segments_;
    std::uint32_t first_capacity_ = 0;  // entries the first segment holds
    std::uint32_t count_ = 0;
    // The offsets kept aside: (entry, offset), by entry.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> offsets_aside_;
    // From a BID to the last block recorded with it, for the BIDs recorded
    // since the last PackIndex.
    std::array<Shard, kShards> shards_;
    std::size_t distinct_bids_ = 0;  // in shards_
    // The BIDs packed, each once: shard by shard, and sorted within each
    // shard's run, which begins at packed_start_[shard] (the last element
    // is where the last run ends).
    SlotArray packed_;
    std::size_t packed_size_ = 0;
    std::array<std::size_t, kShards + 1> packed_start_{};
};

}  // namespace pst
