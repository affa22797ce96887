// The blocks the orphan block search found by their trailers, without the
// block B-tree: for each, its BID, the file offset of its first byte and its
// data size. The same BID may be found at several offsets (older copies of a
// block elsewhere in the file); every scan adds to what is already there.
//
// The blocks are kept in three disk-backed lists appended and read together
// (record k of each describes one block), which the snapshot file saves. The
// lookups (the first block recorded for a BID, and all of them in recording
// order) answer from a second copy kept sorted by BID on disk
// (CSortedBlockRuns), so that a block read that falls back to the found
// blocks reads a page of it, not the lists. In memory there is only that
// copy's bounded buffer, its directories (8 bytes per 204 blocks) and page
// cache, and the set of the BIDs recorded (CBlockIdSet: under half a byte
// a block in a real file), which tells whether a BID was seen before and
// answers for the BIDs never found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/ndb/found_block_lookup.h"
#include "engine/recovery/block_id_set.h"
#include "engine/recovery/sorted_block_runs.h"
#include "engine/recovery/spill_list.h"
#include "platform/sorted_temp_records.h"

namespace pst {

// The block lookups' fallback (FoundBlockLookup) answers from these lists.
class CFoundBlockLists : public FoundBlockLookup {
public:
    // The most blocks the lists take; further appends are refused.
    static constexpr std::uint32_t kMaxBlocks = 0xFFFFFFFEu;

    // Creates the lists "SONListID", "SONListFO" and "SONListS", in this
    // order. Throws std::system_error when their files cannot be created.
    CFoundBlockLists();
    ~CFoundBlockLists() override;
    CFoundBlockLists(const CFoundBlockLists&) = delete;
    CFoundBlockLists& operator=(const CFoundBlockLists&) = delete;

    // Records one block at the end of the lists (offset, then BID, then size)
    // and in the index. False, with nothing recorded, once kMaxBlocks blocks
    // are held. Throws std::system_error when a list or the index cannot
    // spill to its file, and std::bad_alloc; nothing is recorded then. With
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

    std::uint64_t GetCount() const override { return count_; }

    // The first block recorded with this BID; false, outputs untouched, when
    // there is none. The lookups may run on several threads at once while
    // nothing is appended. A page of the index's file that cannot be read
    // (an I/O error of the temporary folder) answers as if it held none of
    // the BID's blocks.
    bool FindFirst(std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size) const override;
    // Appends the offset and size of every block recorded with this BID, in
    // recording order; the outputs are untouched when there is none. Returns
    // how many were appended. With repeats, also whether each repeats the
    // bytes of the one before it (Append's repeats_previous).
    std::size_t CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets, std::vector<std::uint64_t>& sizes,
                           std::vector<bool>* repeats = nullptr) const override;

    CSpillList id;      // 8 bytes: the BID (ANSI BIDs widened with a zero high half)
    CSpillList offset;  // 8 bytes: file offset of the block's first byte
    CSpillList size;    // 2 bytes: the data size from the block's trailer

    // The BIDs of the data blocks recorded with this data size (internal
    // blocks, the BID's bit 1, left out), each once, highest first: the
    // copies a cut table's row matrix may be found among. The first call,
    // and the first after further appends, reads the lists once
    // (BeginRead/GetNext) into an index sorted by size in a temporary file
    // (16 bytes a block; a directory of its pages in memory), which later
    // calls read alone, so that many tables cost one walk of the lists.
    // Calls on several threads are taken one at a time. Throws
    // std::system_error when a list's file cannot be read.
    std::vector<std::uint64_t> DataBlocksOfSize(std::uint16_t data_size);

    // Merges what the lookups read into one sorted run: done after a scan
    // or a snapshot's load, when few or no more blocks follow. Every lookup
    // answers as before; later appends go to a new buffer. When the merge
    // cannot be written (the disk is full) or memory is short, everything
    // stays as it is.
    void PackIndex() noexcept;

    // The bytes the lookups hold in memory (the sorted copy's buffer,
    // directories and cache, and the set of BIDs), for the measures of
    // their cost.
    std::size_t IndexMemoryBytes() const { return sorted_.MemoryBytes() + bids_.HeapBytes(); }

private:
    struct SizedBlock {
        std::uint64_t size;
        std::uint64_t bid;
    };
    struct BySizeThenNewest {
        bool operator()(const SizedBlock& a, const SizedBlock& b) const {
            return a.size != b.size ? a.size < b.size : a.bid > b.bid;
        }
    };
    using SizeIndex = SortedTempRecords<SizedBlock, BySizeThenNewest>;

    CSortedBlockRuns sorted_;
    std::mutex by_size_lock_;
    std::unique_ptr<SizeIndex> by_size_;
    std::uint64_t by_size_count_ = 0;  // the blocks by_size_ took in
    CBlockIdSet bids_;
    std::uint32_t count_ = 0;
};

}  // namespace pst
