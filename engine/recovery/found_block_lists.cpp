#include "engine/recovery/found_block_lists.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/large_buffer.h"

namespace pst {
namespace {

// Sixteen slots a shard to begin with: 1024 in all.
constexpr std::size_t kInitialShardSize = 16;

}  // namespace

void CFoundBlockLists::FreeSlots::operator()(Slot* slots) const noexcept { std::free(slots); }

CFoundBlockLists::SlotArray CFoundBlockLists::AllocateSlots(std::size_t count) {
    if (count > SIZE_MAX / sizeof(Slot)) throw std::bad_alloc();
    auto* const slots = static_cast<Slot*>(std::malloc(count * sizeof(Slot)));
    if (slots == nullptr) throw std::bad_alloc();
    std::uninitialized_default_construct_n(slots, count);
    return SlotArray(slots);
}

CFoundBlockLists::CFoundBlockLists() : id(8, "SONListID"), offset(8, "SONListFO"), size(2, "SONListS") {}

CFoundBlockLists::~CFoundBlockLists() {
    for (std::size_t s = 0; s < segments_.size(); ++s) {
        if (s == 0 && first_capacity_ < kSegmentEntries) {
            ::operator delete(segments_[s]);
        } else {
            UnmapLargeBuffer(segments_[s], kSegmentEntries * sizeof(Entry));
        }
    }
}

std::size_t CFoundBlockLists::SlotOf(const Shard& shard, std::uint64_t bid, std::uint64_t mixed) {
    const std::size_t mask = shard.size - 1;
    std::size_t slot = static_cast<std::size_t>(mixed) & mask;
    // A shard is never full (load at most 3/4), so the probe ends.
    while (shard.slots[slot].last != kNone && shard.slots[slot].Bid() != bid) slot = (slot + 1) & mask;
    return slot;
}

CFoundBlockLists::Slot* CFoundBlockLists::FindPacked(std::uint64_t bid, std::uint64_t mixed) const {
    if (packed_size_ == 0) return nullptr;
    const std::size_t shard = static_cast<std::size_t>(mixed >> (64 - kShardBits));
    Slot* const end = packed_.get() + packed_start_[shard + 1];
    Slot* const at = std::lower_bound(packed_.get() + packed_start_[shard], end, bid,
                                      [](const Slot& slot, std::uint64_t value) { return slot.Bid() < value; });
    return at != end && at->Bid() == bid ? at : nullptr;
}

const CFoundBlockLists::Slot* CFoundBlockLists::FindSlot(std::uint64_t bid) const {
    const std::uint64_t mixed = MixBlockId(bid);
    if (const Slot* packed = FindPacked(bid, mixed)) return packed;
    const Shard& shard = ShardOf(mixed);
    if (shard.size == 0) return nullptr;
    const Slot& slot = shard.slots[SlotOf(shard, bid, mixed)];
    return slot.last == kNone ? nullptr : &slot;
}

void CFoundBlockLists::GrowShard(Shard& shard) {
    const std::size_t new_size = shard.size == 0 ? kInitialShardSize : shard.size * 2;
    SlotArray old = AllocateSlots(new_size);
    const std::size_t old_size = shard.size;
    shard.slots.swap(old);
    shard.size = new_size;
    for (std::size_t k = 0; k < old_size; ++k) {
        if (old[k].last != kNone) shard.slots[SlotOf(shard, old[k].Bid(), MixBlockId(old[k].Bid()))] = old[k];
    }
}

void CFoundBlockLists::MakeEntryRoom() {
    if (count_ >= kSegmentEntries) {
        if (count_ / kSegmentEntries < segments_.size()) return;
        // Every field of an entry is written before it is read.
        segments_.reserve(segments_.size() + 1);
        segments_.push_back(static_cast<Entry*>(MapLargeBuffer(kSegmentEntries * sizeof(Entry))));
        return;
    }
    if (count_ < first_capacity_) return;
    // The first segment: doubled on the heap, and mapped once it is full.
    const std::uint32_t capacity =
        first_capacity_ == 0 ? kFirstSegmentEntries : std::min(first_capacity_ * 2, kSegmentEntries);
    if (segments_.empty()) {
        segments_.reserve(1);
        segments_.push_back(static_cast<Entry*>(::operator new(capacity * sizeof(Entry))));
    } else {
        Entry* const grown = capacity == kSegmentEntries
                                 ? static_cast<Entry*>(MapLargeBuffer(kSegmentEntries * sizeof(Entry)))
                                 : static_cast<Entry*>(::operator new(capacity * sizeof(Entry)));
        std::copy_n(segments_[0], count_, grown);
        ::operator delete(segments_[0]);
        segments_[0] = grown;
    }
    first_capacity_ = capacity;
}

std::uint64_t CFoundBlockLists::OffsetOf(std::uint32_t k, const Entry& entry) const {
    const std::uint64_t stored = entry.StoredOffset();
    if (stored != kOffsetAside) return stored;
    const auto at = std::lower_bound(offsets_aside_.begin(), offsets_aside_.end(), k,
                                     [](const auto& aside, std::uint32_t index) { return aside.first < index; });
    return at->second;
}

bool CFoundBlockLists::Append(std::uint64_t bid, std::uint64_t block_offset, std::uint16_t block_size,
                              bool* first_of_bid, bool repeats_previous) {
    const std::uint64_t mixed = MixBlockId(bid);
    Slot* slot = FindPacked(bid, mixed);
    Shard* shard = nullptr;
    if (slot == nullptr) {
        shard = &ShardOf(mixed);
        if ((shard->count + 1) * 4 > shard->size * 3) GrowShard(*shard);
        slot = &shard->slots[SlotOf(*shard, bid, mixed)];
    }
    const bool first = slot->last == kNone;
    if (first_of_bid != nullptr) *first_of_bid = first;
    if (count_ >= kMaxBlocks) return false;
    // The index's room comes first, then the lists' (a spill that fails
    // leaves them in step): once they have it, nothing can fail.
    MakeEntryRoom();
    const bool aside = block_offset >= kOffsetAside;
    if (aside) offsets_aside_.reserve(offsets_aside_.size() + 1);
    offset.MakeRoom();
    id.MakeRoom();
    size.MakeRoom();

    offset.AppendU64(block_offset);
    id.AppendU64(bid);
    size.Append(&block_size);

    const std::uint32_t index = count_;
    const std::uint64_t stored = aside ? kOffsetAside : block_offset;
    if (aside) offsets_aside_.emplace_back(index, block_offset);
    Entry& entry = EntryAt(index);
    entry.offset_low = static_cast<std::uint32_t>(stored);
    entry.offset_high_and_repeat = static_cast<std::uint16_t>((stored >> 32) | (repeats_previous && !first ? 0x8000u : 0u));
    entry.size = block_size;
    if (first) {
        entry.next = index;  // a chain of one points to itself
        slot->SetBid(bid);
        ++shard->count;  // a BID not yet recorded is in no sorted table
        ++distinct_bids_;
    } else {
        // Insert after the old last block, before the first.
        Entry& last = EntryAt(slot->last);
        entry.next = last.next;
        last.next = index;
    }
    slot->last = index;
    ++count_;
    return true;
}

void CFoundBlockLists::PackIndex() noexcept {
    // The last segment's pages past its last entry go back (a scan fills
    // its huge page in part).
    if (!segments_.empty() && (segments_.size() > 1 || first_capacity_ == kSegmentEntries)) {
        const std::size_t in_last = count_ - (segments_.size() - 1) * std::size_t{kSegmentEntries};
        ReleaseLargeBufferTail(segments_.back(), kSegmentEntries * sizeof(Entry), in_last * sizeof(Entry));
    }
    if (distinct_bids_ == 0) {
        for (Shard& shard : shards_) shard = Shard{};
        return;
    }
    // Made before anything is moved: should it fail, the shards stay.
    // (By now the scan's ring of read buffers is gone, so the new table and
    // the shards side by side hold about what the scan held.)
    SlotArray packed;
    try {
        packed = AllocateSlots(packed_size_ + distinct_bids_);
    } catch (const std::bad_alloc&) {
        return;
    }
    // Shard by shard: its packed run, then its new BIDs sorted (a shard's
    // few thousand at a time, not all at once) and merged with the run.
    const auto by_bid = [](const Slot& a, const Slot& b) { return a.Bid() < b.Bid(); };
    std::array<std::size_t, kShards + 1> start{};
    Slot* at = packed.get();
    for (std::size_t k = 0; k < kShards; ++k) {
        start[k] = static_cast<std::size_t>(at - packed.get());
        Slot* const run = at;
        if (packed_size_ != 0) {
            at = std::copy(packed_.get() + packed_start_[k], packed_.get() + packed_start_[k + 1], at);
        }
        Slot* const added = at;
        Shard& shard = shards_[k];
        for (std::size_t slot = 0; slot < shard.size; ++slot) {
            if (shard.slots[slot].last != kNone) *at++ = shard.slots[slot];
        }
        shard = Shard{};
        std::sort(added, at, by_bid);
        // The BIDs of the two are distinct: a packed BID is never added to
        // a shard.
        if (run != added) std::inplace_merge(run, added, at, by_bid);
    }
    start[kShards] = static_cast<std::size_t>(at - packed.get());
    packed_ = std::move(packed);
    packed_size_ = start[kShards];
    packed_start_ = start;
    distinct_bids_ = 0;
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
    const Slot* const slot = FindSlot(bid);
    if (slot == nullptr) return false;
    const std::uint32_t first = EntryAt(slot->last).next;
    const Entry& entry = EntryAt(first);
    block_offset = OffsetOf(first, entry);
    block_size = entry.size;
    return true;
}

std::size_t CFoundBlockLists::CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                                         std::vector<std::uint64_t>& sizes, std::vector<bool>* repeats) const {
    const Slot* const slot = FindSlot(bid);
    if (slot == nullptr) return 0;
    const std::uint32_t last = slot->last;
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
        offsets.push_back(OffsetOf(k, entry));
        sizes.push_back(entry.size);
        if (repeats != nullptr) repeats->push_back(entry.RepeatsPrevious());
        ++count;
        if (k == last) break;
        k = entry.next;
    }
    return count;
}

}  // namespace pst
