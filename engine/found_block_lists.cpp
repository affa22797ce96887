#include "engine/found_block_lists.h"

namespace pst {
namespace {

constexpr std::size_t kInitialTableSize = 1024;

// A 64-bit mixer (the finaliser of SplitMix64): BIDs differ mostly in a few
// middle bits, which a plain mask would map to few slots.
std::uint64_t MixBid(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    value ^= value >> 31;
    return value;
}

}  // namespace

CFoundBlockLists::CFoundBlockLists() : id(8, "SONListID"), offset(8, "SONListFO"), size(2, "SONListS") {}

CFoundBlockLists::~CFoundBlockLists() = default;

std::size_t CFoundBlockLists::SlotOf(std::uint64_t bid) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(MixBid(bid)) & mask;
    // The table is never full (load at most 3/4), so the probe ends.
    while (table_[slot] != kNone && bids_[table_[slot]] != bid) slot = (slot + 1) & mask;
    return slot;
}

void CFoundBlockLists::GrowTable() {
    const std::size_t new_size = table_.empty() ? kInitialTableSize : table_.size() * 2;
    std::vector<std::uint32_t> old = std::move(table_);
    table_.assign(new_size, kNone);
    for (const std::uint32_t last : old) {
        if (last != kNone) table_[SlotOf(bids_[last])] = last;
    }
}

bool CFoundBlockLists::Append(std::uint64_t bid, std::uint64_t block_offset, std::uint16_t block_size) {
    if (bids_.size() >= kMaxBlocks) return false;
    // All three make room first: a spill that fails leaves them in step.
    offset.MakeRoom();
    id.MakeRoom();
    size.MakeRoom();

    offset.AppendU64(block_offset);
    id.AppendU64(bid);
    size.Append(&block_size);

    if ((distinct_bids_ + 1) * 4 > table_.size() * 3) GrowTable();
    const auto index = static_cast<std::uint32_t>(bids_.size());
    bids_.push_back(bid);
    offsets_.push_back(block_offset);
    sizes_.push_back(block_size);

    const std::size_t slot = SlotOf(bid);
    if (table_[slot] == kNone) {
        next_.push_back(index);  // a chain of one points to itself
        ++distinct_bids_;
    } else {
        // Insert after the old last block, before the first.
        const std::uint32_t last = table_[slot];
        next_.push_back(next_[last]);
        next_[last] = index;
    }
    table_[slot] = index;
    return true;
}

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
    if (table_.empty()) return false;
    const std::uint32_t last = table_[SlotOf(bid)];
    if (last == kNone) return false;
    const std::uint32_t first = next_[last];
    block_offset = offsets_[first];
    block_size = sizes_[first];
    return true;
}

std::size_t CFoundBlockLists::CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                                         std::vector<std::uint64_t>& sizes) const {
    if (table_.empty()) return 0;
    const std::uint32_t last = table_[SlotOf(bid)];
    if (last == kNone) return 0;
    std::size_t count = 0;
    std::uint32_t k = next_[last];
    while (true) {
        offsets.push_back(offsets_[k]);
        sizes.push_back(sizes_[k]);
        ++count;
        if (k == last) break;
        k = next_[k];
    }
    return count;
}

}  // namespace pst
