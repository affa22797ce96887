#include "engine/recovery/found_block_lists.h"

namespace pst {

CFoundBlockLists::CFoundBlockLists() : id(8, "SONListID"), offset(8, "SONListFO"), size(2, "SONListS") {}

CFoundBlockLists::~CFoundBlockLists() = default;

bool CFoundBlockLists::Append(std::uint64_t bid, std::uint64_t block_offset, std::uint16_t block_size,
                              bool* first_of_bid, bool repeats_previous) {
    const bool first = !bids_.Contains(bid);
    if (first_of_bid != nullptr) *first_of_bid = first;
    if (count_ >= kMaxBlocks) return false;
    // The index's room comes first, then the lists', then the set's: once
    // they all have it, nothing can fail.
    sorted_.MakeRoom();
    offset.MakeRoom();
    id.MakeRoom();
    size.MakeRoom();
    if (first) bids_.InsertAbsent(bid);

    offset.AppendU64(block_offset);
    id.AppendU64(bid);
    size.Append(&block_size);
    sorted_.Append({bid, block_offset, block_size, repeats_previous && !first});
    ++count_;
    return true;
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
