#include "engine/recovery/block_id_set.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace pst {
namespace {

constexpr std::size_t kBitmapWords = 65536 / 64;

bool SortedHolds(const std::vector<std::uint64_t>& values, std::uint64_t value) {
    return std::binary_search(values.begin(), values.end(), value);
}

}  // namespace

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
    for (const std::vector<std::uint64_t>& values : merged_) {
        if (!values.empty() && SortedHolds(values, turned)) return true;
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
        if (!range->Insert(static_cast<std::uint16_t>(turned))) return false;
        ++count_;
        return true;
    }
    if (ScatteredContains(turned)) return false;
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
    return true;
}

void CBlockIdSet::MergeRecent() {
    std::vector<std::uint64_t> carry = recent_;
    std::size_t level = 0;
    for (; level < merged_.size() && !merged_[level].empty(); ++level) {
        std::vector<std::uint64_t> joined;
        joined.reserve(carry.size() + merged_[level].size());
        // Values whose range has been given its own since they were merged
        // are there already: they are dropped here.
        const auto scattered = [this](std::uint64_t value) { return FindRange(RangeOf(value)) == nullptr; };
        std::vector<std::uint64_t>& lower = merged_[level];
        auto a = carry.begin(), b = lower.begin();
        while (a != carry.end() || b != lower.end()) {
            const bool from_a = b == lower.end() || (a != carry.end() && *a < *b);
            const std::uint64_t value = from_a ? *a++ : *b++;
            if (scattered(value)) joined.push_back(value);
        }
        carry.swap(joined);
    }
    // Nothing has changed up to here: what follows cannot fail once the
    // room is made.
    if (level == merged_.size()) merged_.emplace_back();
    for (std::size_t k = 0; k < level; ++k) std::vector<std::uint64_t>().swap(merged_[k]);
    merged_[level].swap(carry);
    recent_.clear();
    GatherRanges(merged_[level]);
}

void CBlockIdSet::GatherRanges(std::vector<std::uint64_t>& merged) {
    // The ranges are made first and the array loses their values last, so
    // that a failed allocation leaves every value in the set.
    std::vector<std::pair<std::uint64_t, Range>> gathered;
    for (auto at = merged.begin(); at != merged.end();) {
        const std::uint64_t key = RangeOf(*at);
        auto end = at;
        while (end != merged.end() && RangeOf(*end) == key) ++end;
        if (static_cast<std::size_t>(end - at) >= kRangeLeast) {
            Range range;
            const auto add = [&range](std::uint64_t value) { range.Insert(static_cast<std::uint16_t>(value)); };
            std::for_each(at, end, add);
            // The range's values merged before stay where they are until
            // their arrays merge again; the range answers for them from now on.
            for (const std::vector<std::uint64_t>& other : merged_) {
                if (&other == &merged) continue;
                const auto from = std::lower_bound(other.begin(), other.end(), key << 16);
                for (auto value = from; value != other.end() && RangeOf(*value) == key; ++value) add(*value);
            }
            gathered.emplace_back(key, std::move(range));
        }
        at = end;
    }
    if (gathered.empty()) return;
    for (auto& [key, range] : gathered) ranges_.emplace(key, std::move(range));
    last_range_ = nullptr;
    merged.erase(std::remove_if(merged.begin(), merged.end(),
                                [this](std::uint64_t value) { return FindRange(RangeOf(value)) != nullptr; }),
                 merged.end());
    if (merged.capacity() > 2 * merged.size() + kRecentMost) merged.shrink_to_fit();
}

std::size_t CBlockIdSet::HeapBytes() const {
    std::size_t bytes = recent_.capacity() * sizeof(std::uint64_t);
    for (const std::vector<std::uint64_t>& values : merged_) bytes += values.capacity() * sizeof(std::uint64_t);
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
