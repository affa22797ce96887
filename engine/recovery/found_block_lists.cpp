#include "engine/recovery/found_block_lists.h"

#include <memory>

#include "platform/large_buffer.h"

namespace pst {
namespace {

constexpr std::size_t kInitialTableSize = 1024;

}  // namespace

void CFoundBlockLists::SegmentUnmap::operator()(Entry* segment) const noexcept {
    UnmapLargeBuffer(segment, kSegmentEntries * sizeof(Entry));
}

CFoundBlockLists::CFoundBlockLists() : id(8, "SONListID"), offset(8, "SONListFO"), size(2, "SONListS") {}

CFoundBlockLists::~CFoundBlockLists() = default;

std::size_t CFoundBlockLists::SlotOf(std::uint64_t bid) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(MixBlockId(bid)) & mask;
    // The table is never full (load at most 3/4), so the probe ends.
    while (table_[slot].last != kNone && table_[slot].Bid() != bid) slot = (slot + 1) & mask;
    return slot;
}

void CFoundBlockLists::GrowTable() {
    const std::size_t new_size = table_.empty() ? kInitialTableSize : table_.size() * 2;
    std::vector<Slot> old = std::move(table_);
    table_.assign(new_size, Slot{});
    for (const Slot& slot : old) {
        if (slot.last != kNone) table_[SlotOf(slot.Bid())] = slot;
    }
}

bool CFoundBlockLists::Append(std::uint64_t bid, std::uint64_t block_offset, std::uint16_t block_size,
                              bool* first_of_bid, bool repeats_previous) {
    if ((distinct_bids_ + 1) * 4 > table_.size() * 3) GrowTable();
    const std::size_t slot = SlotOf(bid);
    const bool first = table_[slot].last == kNone;
    if (first_of_bid != nullptr) *first_of_bid = first;
    if (count_ >= kMaxBlocks) return false;
    // The index's room comes first, then the lists' (a spill that fails
    // leaves them in step): once they have it, nothing can fail.
    if ((count_ & (kSegmentEntries - 1)) == 0 && count_ >> kSegmentShift == segments_.size()) {
        // Every field of an entry is written before it is read.
        void* const memory = MapLargeBuffer(kSegmentEntries * sizeof(Entry));
        std::unique_ptr<Entry[], SegmentUnmap> segment(static_cast<Entry*>(memory));
        std::uninitialized_default_construct_n(segment.get(), kSegmentEntries);
        segments_.push_back(std::move(segment));
    }
    offset.MakeRoom();
    id.MakeRoom();
    size.MakeRoom();

    offset.AppendU64(block_offset);
    id.AppendU64(bid);
    size.Append(&block_size);

    const std::uint32_t index = count_;
    Entry& entry = EntryAt(index);
    entry.offset = block_offset;
    entry.size = block_size;
    entry.repeats_previous = repeats_previous && !first;
    if (first) {
        entry.next = index;  // a chain of one points to itself
        table_[slot].SetBid(bid);
        ++distinct_bids_;
    } else {
        // Insert after the old last block, before the first.
        Entry& last = EntryAt(table_[slot].last);
        entry.next = last.next;
        last.next = index;
    }
    table_[slot].last = index;
    ++count_;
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
    const std::uint32_t last = table_[SlotOf(bid)].last;
    if (last == kNone) return false;
    const Entry& first = EntryAt(EntryAt(last).next);
    block_offset = first.offset;
    block_size = first.size;
    return true;
}

std::size_t CFoundBlockLists::CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                                         std::vector<std::uint64_t>& sizes, std::vector<bool>* repeats) const {
    if (table_.empty()) return 0;
    const std::uint32_t last = table_[SlotOf(bid)].last;
    if (last == kNone) return 0;
    // The chain is walked twice, so that the outputs grow once: a block kept
    // in many copies gives long lists.
    std::size_t length = 1;
    for (std::uint32_t k = EntryAt(last).next; k != last; k = EntryAt(k).next) ++length;
    offsets.reserve(offsets.size() + length);
    sizes.reserve(sizes.size() + length);
    if (repeats != nullptr) repeats->reserve(repeats->size() + length);
    std::size_t count = 0;
    std::uint32_t k = EntryAt(last).next;
    while (true) {
        const Entry& entry = EntryAt(k);
        offsets.push_back(entry.offset);
        sizes.push_back(entry.size);
        if (repeats != nullptr) repeats->push_back(entry.repeats_previous);
        ++count;
        if (k == last) break;
        k = entry.next;
    }
    return count;
}

}  // namespace pst
