// Tells, while the whole-file scan finds blocks, which copies of a watched
// block are byte for byte the copy of the same BID found just before them.
//
// A damaged file can hold a block many times over (stale copies, or a body
// written again and again). A reader that tries each copy of a block in turn
// until one gives what it looks for (the rebuild tries every copy of a found
// folder's block until one gives a name) learns nothing from a copy whose
// bytes equal one it has already tried, yet it would read it from the file.
// The scan has every copy's bytes in hand, so it compares each copy of a
// watched BID with the one found before it and records the answer beside
// the found block (CFoundBlockLists); the reader then skips the repeats of a
// copy that gave nothing, with the same result as reading them.
//
// Only a few BIDs are watched (those the scan learns are a folder's data
// block) and only the last copy's bytes of each are kept, within fixed
// limits: memory stays flat whatever the file's size. A BID that does not
// fit is not watched, and its copies are then simply never called repeats.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace pst {

class RepeatedCopyWatch {
public:
    static constexpr std::size_t kMaxWatched = 1024;
    // Bytes of last copies kept, over all watched BIDs.
    static constexpr std::size_t kMaxKeptBytes = std::size_t{4} << 20;

    // Watches a BID from now on (nothing when the limit is reached).
    void Watch(std::uint64_t bid);
    // Cheap first test: false for most BIDs that are not watched, never for
    // one that is.
    bool MayWatch(std::uint64_t bid) const {
        const std::uint64_t bit = FilterBit(bid);
        return (filter_[bit / 64] >> (bit % 64) & 1) != 0;
    }
    bool IsWatched(std::uint64_t bid) const { return watched_.contains(bid); }

    // For a copy of a watched BID about to be recorded: true when bytes equal
    // the bytes of the copy recorded before it (Remember). Unwatched: false.
    bool RepeatsLast(std::uint64_t bid, std::span<const std::uint8_t> bytes) const;
    // Keeps bytes as the last recorded copy of a watched BID (call it once
    // the copy is recorded). Nothing for a BID not watched; a copy that would
    // pass the byte limit is not kept, and the next copy is then no repeat.
    void Remember(std::uint64_t bid, std::span<const std::uint8_t> bytes);
    // A copy of a watched BID was recorded whose bytes are not known: the
    // next copy is no repeat.
    void ForgetLast(std::uint64_t bid);
    // Forgets the copies kept (a new scan begins); the BIDs stay watched.
    void ForgetCopies();

private:
    static constexpr std::size_t kFilterBits = 4096;
    static std::uint64_t FilterBit(std::uint64_t bid) {
        return (bid * 0x9E3779B97F4A7C15ull) >> 52;  // the top 12 bits: 0..4095
    }

    struct LastCopy {
        bool kept = false;
        std::vector<std::uint8_t> bytes;
    };
    std::array<std::uint64_t, kFilterBits / 64> filter_{};
    std::unordered_map<std::uint64_t, LastCopy> watched_;
    std::size_t kept_bytes_ = 0;
};

}  // namespace pst
