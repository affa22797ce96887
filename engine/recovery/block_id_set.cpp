#include "engine/recovery/block_id_set.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <new>
#include <utility>

namespace pst {
namespace {

constexpr std::size_t kBitmapWords = 65536 / 64;

bool SortedHolds(const std::vector<std::uint64_t>& values, std::uint64_t value) {
    return std::binary_search(values.begin(), values.end(), value);
}

// The filter's word and bits for a value: a mixer (the finaliser of
// SplitMix64) spreads the values' few differing bits.
std::uint64_t FilterHash(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xBF58476D1CE4E5B9ull;
    value ^= value >> 27;
    value *= 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

std::uint64_t FilterBits(std::uint64_t hash) {
    return (std::uint64_t{1} << (hash >> 58)) | (std::uint64_t{1} << (hash >> 52 & 63)) |
           (std::uint64_t{1} << (hash >> 46 & 63)) | (std::uint64_t{1} << (hash >> 40 & 63));
}

}  // namespace

bool CBlockIdSet::Merged::MayHold(std::uint64_t value) const {
    if (filter.empty()) return !values.empty();
    const std::uint64_t hash = FilterHash(value);
    const std::uint64_t bits = FilterBits(hash);
    return (filter[hash & (filter.size() - 1)] & bits) == bits;
}

bool CBlockIdSet::Merged::Holds(std::uint64_t value) const { return MayHold(value) && SortedHolds(values, value); }

void CBlockIdSet::Merged::MakeFilter() {
    // A word for every eight values, a power of two of them.
    std::vector<std::uint64_t> made(std::bit_ceil((values.size() + 7) / 8));
    for (const std::uint64_t value : values) {
        const std::uint64_t hash = FilterHash(value);
        made[hash & (made.size() - 1)] |= FilterBits(hash);
    }
    filter.swap(made);
}

bool CBlockIdSet::Range::Contains(std::uint16_t low) const {
    if (bits) return (bits[low / 64] >> (low % 64) & 1u) != 0;
    return std::binary_search(values.begin(), values.end(), low);
}

bool CBlockIdSet::Range::Insert(std::uint16_t low) {
    if (bits) {
        std::uint64_t& word = bits[low / 64];
        const std::uint64_t bit = std::uint64_t{1} << (low % 64);
        if ((word & bit) != 0) return false;
        word |= bit;
        ++count;
        return true;
    }
    // The counter's BIDs mostly come in rising order: the end is tried first.
    auto at = !values.empty() && values.back() < low ? values.end()
                                                     : std::lower_bound(values.begin(), values.end(), low);
    if (at != values.end() && *at == low) return false;
    if (values.size() < kArrayMost) {
        values.insert(at, low);
        ++count;
        return true;
    }
    // Dense: an 8 KiB bitmap costs no more than the array would.
    auto dense = std::make_unique<std::uint64_t[]>(kBitmapWords);
    for (const std::uint16_t value : values) dense[value / 64] |= std::uint64_t{1} << (value % 64);
    dense[low / 64] |= std::uint64_t{1} << (low % 64);
    bits = std::move(dense);
    std::vector<std::uint16_t>().swap(values);
    ++count;
    return true;
}

const CBlockIdSet::Range* CBlockIdSet::FindRange(std::uint64_t range) const {
    if (ranges_.empty()) return nullptr;
    const auto at = ranges_.find(range);
    return at == ranges_.end() ? nullptr : &at->second;
}

bool CBlockIdSet::ScatteredContains(std::uint64_t turned) const {
    if (SortedHolds(recent_, turned)) return true;
    for (const Merged& merged : merged_) {
        if (merged.Holds(turned)) return true;
    }
    return false;
}

bool CBlockIdSet::Contains(std::uint64_t bid) const {
    const std::uint64_t turned = Turned(bid);
    // A range of its own holds every value of its range the set has.
    if (const Range* range = FindRange(RangeOf(turned))) return range->Contains(static_cast<std::uint16_t>(turned));
    return ScatteredContains(turned);
}

bool CBlockIdSet::Insert(std::uint64_t bid) {
    if (Contains(bid)) return false;
    InsertAbsent(bid);
    return true;
}

void CBlockIdSet::InsertAbsent(std::uint64_t bid) {
    const std::uint64_t turned = Turned(bid);
    const std::uint64_t key = RangeOf(turned);
    Range* range = last_range_ != nullptr && last_range_key_ == key ? last_range_ : nullptr;
    if (range == nullptr && !ranges_.empty()) {
        const auto at = ranges_.find(key);
        if (at != ranges_.end()) {
            range = &at->second;  // the map's elements never move
            last_range_ = range;
            last_range_key_ = key;
        }
    }
    if (range != nullptr) {
        if (range->Insert(static_cast<std::uint16_t>(turned))) ++count_;
        return;
    }
    if (recent_.capacity() == 0) recent_.reserve(kRecentMost);
    recent_.insert(std::lower_bound(recent_.begin(), recent_.end(), turned), turned);
    ++count_;
    if (recent_.size() >= kRecentMost) {
        try {
            MergeRecent();
        } catch (const std::bad_alloc&) {
            // The values stay where they were (among the recent ones, or
            // merged but not yet gathered): the next insert tries again.
        }
    }
}

void CBlockIdSet::MergeRecent() {
    std::vector<std::uint64_t> carry = recent_;
    std::size_t level = 0;
    for (; level < merged_.size() && !merged_[level].values.empty(); ++level) {
        std::vector<std::uint64_t> joined;
        joined.reserve(carry.size() + merged_[level].values.size());
        // Values whose range has been given its own since they were merged
        // are there already: they are dropped here.
        const auto scattered = [this](std::uint64_t value) { return FindRange(RangeOf(value)) == nullptr; };
        const std::vector<std::uint64_t>& lower = merged_[level].values;
        auto a = carry.cbegin();
        auto b = lower.begin();
        while (a != carry.cend() || b != lower.end()) {
            const bool from_a = b == lower.end() || (a != carry.cend() && *a < *b);
            const std::uint64_t value = from_a ? *a++ : *b++;
            if (scattered(value)) joined.push_back(value);
        }
        carry.swap(joined);
    }
    Merged made;
    made.values.swap(carry);
    made.MakeFilter();
    // Nothing has changed up to here: what follows cannot fail once the
    // room is made.
    if (level == merged_.size()) merged_.emplace_back();
    for (std::size_t k = 0; k < level; ++k) merged_[k] = Merged();
    merged_[level] = std::move(made);
    recent_.clear();
    GatherRanges(merged_[level]);
}

void CBlockIdSet::GatherRanges(Merged& merged) {
    std::vector<std::uint64_t>& values = merged.values;
    // The ranges are made first and the array loses their values last, so
    // that a failed allocation leaves every value in the set.
    std::vector<std::pair<std::uint64_t, Range>> gathered;
    for (auto at = values.begin(); at != values.end();) {
        const std::uint64_t key = RangeOf(*at);
        auto end = at;
        while (end != values.end() && RangeOf(*end) == key) ++end;
        if (static_cast<std::size_t>(end - at) >= kRangeLeast) {
            Range range;
            const auto add = [&range](std::uint64_t value) { range.Insert(static_cast<std::uint16_t>(value)); };
            std::for_each(at, end, add);
            // The range's values merged before stay where they are until
            // their arrays merge again; the range answers for them from now on.
            for (const Merged& other : merged_) {
                if (&other == &merged) continue;
                const auto from = std::lower_bound(other.values.begin(), other.values.end(), key << 16);
                for (auto value = from; value != other.values.end() && RangeOf(*value) == key; ++value) add(*value);
            }
            gathered.emplace_back(key, std::move(range));
        }
        at = end;
    }
    if (gathered.empty()) return;
    for (auto& [key, range] : gathered) ranges_.emplace(key, std::move(range));
    last_range_ = nullptr;
    values.erase(std::remove_if(values.begin(), values.end(),
                                [this](std::uint64_t value) { return FindRange(RangeOf(value)) != nullptr; }),
                 values.end());
    if (values.capacity() > 2 * values.size() + kRecentMost) values.shrink_to_fit();
    // The filter still answers for the values gone (the range holds them
    // now): a filter may say "maybe" of any value.
}

std::size_t CBlockIdSet::HeapBytes() const {
    std::size_t bytes = recent_.capacity() * sizeof(std::uint64_t);
    for (const Merged& merged : merged_) {
        bytes += (merged.values.capacity() + merged.filter.capacity()) * sizeof(std::uint64_t);
    }
    bytes += merged_.capacity() * sizeof(merged_[0]);
    // A map node: the key, the range and two pointers; and a bucket each.
    bytes += ranges_.size() * (sizeof(std::uint64_t) + sizeof(Range) + 2 * sizeof(void*)) +
             ranges_.bucket_count() * sizeof(void*);
    for (const auto& [key, range] : ranges_) {
        bytes += range.bits ? kBitmapWords * sizeof(std::uint64_t) : range.values.capacity() * sizeof(std::uint16_t);
    }
    return bytes;
}

}  // namespace pst
