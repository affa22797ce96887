// The lookup side of the found blocks, kept on disk: every block recorded,
// sorted by BID and within a BID in recording order, so that all copies of a
// BID lie side by side and the first recorded comes first.
//
// Blocks are appended to a bounded buffer in memory. A full buffer is sorted
// and written as a run (a file of sorted records); Merge feeds the runs and
// the buffer, in recording order, to one new file of sorted records (after
// a scan, or a snapshot's load), whose stable sort keeps that order among
// the copies of a BID. A run is read through the directory of its pages'
// first blocks and a few cached pages, since the BIDs of one message lie
// near each other. A lookup asks every run in order and then the buffer;
// after Merge there is one run.
//
// Append and Merge are for one thread; the lookups may be called by several
// threads at once while neither runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/sorted_temp_records.h"
#include "platform/large_buffer.h"

namespace pst {

struct SortedBlock {
    std::uint64_t bid = 0;
    std::uint64_t offset = 0;
    std::uint16_t size = 0;
    bool repeats_previous = false;
};

class CSortedBlockRuns {
public:
    struct ByBid {
        bool operator()(const SortedBlock& a, const SortedBlock& b) const { return a.bid < b.bid; }
    };
    using Records = SortedTempRecords<SortedBlock, ByBid>;
    // The blocks of a run's page.
    static constexpr std::size_t kPageRecords = Records::kPageRecords;
    // Blocks the buffer holds before it is written as a run (1.5 MiB).
    static constexpr std::size_t kDefaultBufferBlocks = std::size_t{1} << 16;
    // Runs merged at once; more are merged in passes.
    static constexpr std::size_t kDefaultMergeWidth = 64;

    explicit CSortedBlockRuns(std::size_t buffer_blocks = kDefaultBufferBlocks,
                              std::size_t merge_width = kDefaultMergeWidth);
    ~CSortedBlockRuns();
    CSortedBlockRuns(const CSortedBlockRuns&) = delete;
    CSortedBlockRuns& operator=(const CSortedBlockRuns&) = delete;

    // Makes room in the buffer for one block: writes a full buffer as a run.
    // Throws std::system_error when the run cannot be written (the runs and
    // the buffer then as they were) and std::bad_alloc.
    void MakeRoom();
    // Adds a block after MakeRoom: cannot fail.
    void Append(const SortedBlock& block);

    // Merges every run and the buffer into one run. False, with everything
    // as it was, when the file cannot be written or memory is short.
    bool Merge() noexcept;

    // The first block recorded with the BID; false when there is none. A
    // page of the file that cannot be read is passed over as if it held
    // none of the BID's blocks.
    bool FindFirst(std::uint64_t bid, SortedBlock& block) const;
    // Every block recorded with the BID, in recording order, appended to
    // blocks (a page that cannot be read passed over, as above).
    void CollectAll(std::uint64_t bid, std::vector<SortedBlock>& blocks) const;

    std::size_t RunCount() const { return runs_.size(); }
    std::uint64_t StoredBlocks() const { return stored_blocks_; }
    std::size_t BufferedBlocks() const { return buffer_.size(); }
    // The bytes held in memory for the lookups: the buffer, the directories
    // and the page cache.
    std::size_t MemoryBytes() const;

    // A block of the buffer: the recording order within the buffer keeps
    // the sort stable.
    struct Buffered {
        SortedBlock block;
        std::uint32_t order = 0;
    };

private:
    void SortBuffer() const;
    // Calls visit(block) for the blocks of the BID in the run, in order,
    // until it returns false. False when visit stopped it.
    template <typename Visitor>
    static bool VisitRun(const Records& run, std::uint64_t bid, Visitor&& visit);
    template <typename Visitor>
    void Visit(std::uint64_t bid, Visitor&& visit) const;

    std::size_t buffer_blocks_;
    std::size_t merge_width_;
    std::vector<std::unique_ptr<Records>> runs_;
    std::uint64_t stored_blocks_ = 0;

    // The buffer, sorted by BID and order when sorted_ says so (a lookup
    // sorts it; an append unsorts it).
    // Its memory is mapped on its own once large, in small pages, so that
    // only what is filled counts and all of it goes back when it is let go.
    mutable std::vector<Buffered, LargeBufferAllocator<Buffered, BufferPages::kSmall>> buffer_;
    mutable bool sorted_ = true;

    // Guards the buffer's sort by a lookup.
    mutable std::mutex lock_;
};

}  // namespace pst
