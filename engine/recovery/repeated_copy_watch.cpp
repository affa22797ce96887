/*
 * Keeps, for up to kMaxWatched BIDs, the bytes of each one's last recorded copy, so the scan can
 * ask RepeatsLast before recording a copy and then call Remember, or ForgetLast when the bytes are
 * unknown. Watch also sets a bit in a 4096-bit filter for MayWatch, and no bit is ever cleared.
 */
#include "engine/recovery/repeated_copy_watch.h"

#include <algorithm>

namespace pst {

void RepeatedCopyWatch::Watch(std::uint64_t bid) {
    // A duplicate Watch, or one past the limit, changes nothing.
    if (watched_.size() >= kMaxWatched || watched_.contains(bid)) return;
    watched_.emplace(bid, LastCopy{});
    const std::uint64_t bit = FilterBit(bid);
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool RepeatedCopyWatch::RepeatsLast(std::uint64_t bid, std::span<const std::uint8_t> bytes) const {
    const auto found = watched_.find(bid);
    if (found == watched_.end() || !found->second.kept) return false;
    const std::vector<std::uint8_t>& last = found->second.bytes;
    return last.size() == bytes.size() && std::equal(last.begin(), last.end(), bytes.begin());
}

void RepeatedCopyWatch::Remember(std::uint64_t bid, std::span<const std::uint8_t> bytes) {
    const auto found = watched_.find(bid);
    if (found == watched_.end()) return;
    LastCopy& last = found->second;
    // The copy stays unkept until it is stored, so any early return leaves the BID with no last
    // copy to match.
    last.kept = false;
    // The limit counts what the kept copies hold allocated.
    kept_bytes_ -= last.bytes.capacity();
    if (bytes.size() != last.bytes.capacity()) {
        std::vector<std::uint8_t>().swap(last.bytes);
        // Written as a subtraction so it cannot overflow. For example, with 100 bytes of budget
        // left, a 200-byte copy is dropped, and its old allocation has already been freed.
        if (bytes.size() > kMaxKeptBytes - kept_bytes_) return;
        last.bytes.reserve(bytes.size());
    }
    last.bytes.assign(bytes.begin(), bytes.end());
    kept_bytes_ += last.bytes.capacity();
    last.kept = true;
}

void RepeatedCopyWatch::ForgetLast(std::uint64_t bid) {
    const auto found = watched_.find(bid);
    if (found != watched_.end()) found->second.kept = false;
}

void RepeatedCopyWatch::ForgetCopies() {
    for (auto& [bid, last] : watched_) {
        last.kept = false;
        last.bytes = {};
    }
    kept_bytes_ = 0;
}

}  // namespace pst
