/*
 * Records each found block in three parallel spill lists, a BID-sorted copy and a set of BIDs.
 * Append reserves room in all of them before writing, so a throw leaves nothing half-recorded. The
 * lookups ask the set first and read the sorted copy only for BIDs that were seen.
 * DataBlocksOfSize builds a size-ordered index from a full walk of the lists, rebuilds it only
 * after more appends, and serialises its callers with a mutex.
 */
#include "engine/recovery/found_block_lists.h"

#include <utility>

namespace pst {

// Record widths: 8 bytes for the BID and the offset, 2 bytes for the size.
CFoundBlockLists::CFoundBlockLists() : id(8, "SONListID"), offset(8, "SONListFO"), size(2, "SONListS") {}

CFoundBlockLists::~CFoundBlockLists() = default;

bool CFoundBlockLists::Append(std::uint64_t bid, std::uint64_t block_offset, std::uint16_t block_size,
                              bool* first_of_bid, bool repeats_previous) {
    // Worked out before the limit check, so first_of_bid is reported even when the append is
    // refused.
    const bool first = !bids_.Contains(bid);
    if (first_of_bid != nullptr) *first_of_bid = first;
    if (count_ >= kMaxBlocks) return false;
    // The index's room comes first, then the lists', then the set's: once
    // they all have it, nothing can fail.
    sorted_.MakeRoom();
    offset.MakeRoom();
    id.MakeRoom();
    size.MakeRoom();
    // The set holds each BID once, so it is inserted only on its first sighting.
    if (first) bids_.InsertAbsent(bid);

    offset.AppendU64(block_offset);
    id.AppendU64(bid);
    size.Append(&block_size);
    // A BID's first copy has nothing before it to repeat, so the flag is cleared.
    sorted_.Append({bid, block_offset, block_size, repeats_previous && !first});
    ++count_;
    return true;
}

std::vector<std::uint64_t> CFoundBlockLists::DataBlocksOfSize(std::uint16_t data_size) {
    const std::lock_guard lock(by_size_lock_);
    // Rebuilds on any change in count, e.g. 10 blocks indexed and 3 more appended gives 10 != 13,
    // and the whole index is built again.
    if (!by_size_ || by_size_count_ != count_) {
        auto index = std::make_unique<SizeIndex>("the found blocks by size", SizeIndex::kRunRecords,
                                                 SizeIndex::kMaxMergedRuns, 1, DiskRefusal::kKeepInMemory);
        BeginRead();
        std::uint64_t bid = 0, block_offset = 0;
        std::uint16_t block_size = 0;
        while (GetNext(bid, block_offset, block_size)) {
            // Bit 1 of the BID marks an internal block, which is left out.
            if ((bid & 2) == 0) index->Add({block_size, bid});
        }
        index->Finish();
        by_size_ = std::move(index);
        by_size_count_ = count_;
    }
    std::vector<std::uint64_t> bids;
    const SizeIndex& index = *by_size_;
    // The index is ordered by size, then BID descending. The scan starts at the first record whose
    // size is at least data_size and stops at the first larger size, so BIDs come out highest
    // first.
    for (std::uint64_t at = index.PartitionPoint([&](const SizedBlock& block) { return block.size < data_size; });
         at < index.Count(); ++at) {
        const SizedBlock block = index.Read(at);
        if (block.size != data_size) break;
        // A BID found at several offsets is one block.
        if (bids.empty() || bids.back() != block.bid) bids.push_back(block.bid);
    }
    return bids;
}

void CFoundBlockLists::PackIndex() noexcept { sorted_.Merge(); }

void CFoundBlockLists::BeginRead() {
    id.BeginRead();
    offset.BeginRead();
    size.BeginRead();
}

bool CFoundBlockLists::GetNext(std::uint64_t& bid, std::uint64_t& block_offset, std::uint16_t& block_size) {
    // All three are read even when one runs dry, so the lists stay in step.
    const bool a = id.GetNext(&bid);
    const bool b = offset.GetNext(&block_offset);
    const bool c = size.GetNext(&block_size);
    return a && b && c;
}

bool CFoundBlockLists::FindFirst(std::uint64_t bid, std::uint64_t& block_offset,
                                 std::uint64_t& block_size) const {
    // The set answers for the BIDs never found without a read.
    if (!bids_.Contains(bid)) return false;
    SortedBlock first;
    // The set can say yes and the sorted copy still find nothing, e.g. when its page cannot be
    // read; the outputs are then left untouched.
    if (!sorted_.FindFirst(bid, first)) return false;
    block_offset = first.offset;
    block_size = first.size;
    return true;
}

std::size_t CFoundBlockLists::CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                                         std::vector<std::uint64_t>& sizes, std::vector<bool>* repeats) const {
    if (!bids_.Contains(bid)) return 0;
    std::vector<SortedBlock> blocks;
    sorted_.CollectAll(bid, blocks);
    // The outputs are appended to, not replaced, so room is reserved beyond what they already
    // hold.
    offsets.reserve(offsets.size() + blocks.size());
    sizes.reserve(sizes.size() + blocks.size());
    if (repeats != nullptr) repeats->reserve(repeats->size() + blocks.size());
    for (const SortedBlock& block : blocks) {
        offsets.push_back(block.offset);
        sizes.push_back(block.size);
        if (repeats != nullptr) repeats->push_back(block.repeats_previous);
    }
    return blocks.size();
}

}  // namespace pst
