// The set of BIDs the whole-file scan has found, exact and compact: it tells
// whether a block's BID was seen before (only the first copy of a BID is
// tested as a message's heap) without holding every BID in a hash table.
//
// BIDs of a real file come from one counter that steps by 4 (the low two
// bits are flags), so they are dense. The set therefore keys each BID by its
// value turned right by two bits: the counter's BIDs then fill a range of
// 2^16 values each, and every such range kept on its own holds its values
// as a sorted array of 16-bit numbers while sparse and as an 8 KiB bitmap
// once dense (at most one bit a BID). BIDs that a file scatters (a damaged
// or hostile one: random BIDs) stay out of the ranges: they are kept as
// sorted arrays of whole values, merged as they grow (9 bytes a BID with
// their filters, at most twice that while two arrays merge); a range that
// gathers enough of them gets an array or bitmap of its own.
//
// Insert is for one thread; Contains may be called by several threads at
// once while no Insert runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace pst {

class CBlockIdSet {
public:
    bool Contains(std::uint64_t bid) const;
    // Adds the BID; true when it was not in the set before. Throws
    // std::bad_alloc, the set then as it was.
    bool Insert(std::uint64_t bid);
    // Adds a BID that Contains has just told is not in the set (the scan
    // asks first, and adds only the new ones). Throws std::bad_alloc, the
    // set then as it was.
    void InsertAbsent(std::uint64_t bid);

    std::size_t Count() const { return count_; }
    // The bytes the set holds on the heap (its arrays, bitmaps and tables),
    // for the measures of its cost.
    std::size_t HeapBytes() const;

    // The values a range holds before its array becomes a bitmap, and the
    // values of one range among the scattered ones that give it a range of
    // its own.
    static constexpr std::size_t kArrayMost = 4096;
    static constexpr std::size_t kRangeLeast = 64;
    // The scattered values added last, kept sorted, before they join the
    // merged arrays.
    static constexpr std::size_t kRecentMost = 1024;

private:
    static std::uint64_t Turned(std::uint64_t bid) { return (bid >> 2) | (bid << 62); }
    static std::uint64_t RangeOf(std::uint64_t turned) { return turned >> 16; }

    // The values of one range: the low 16 bits of each turned value.
    struct Range {
        std::vector<std::uint16_t> values;      // sorted, while at most kArrayMost
        std::unique_ptr<std::uint64_t[]> bits;  // 65536 bits, once dense
        std::uint32_t count = 0;
        bool Contains(std::uint16_t low) const;
        bool Insert(std::uint16_t low);
    };

    // Scattered values merged: sorted, with a filter that rules out most
    // values not among them at one memory access (a 64-bit word a value
    // picks, four bits of it set; about a byte a value), so that a new
    // BID is not searched for in every array.
    struct Merged {
        std::vector<std::uint64_t> values;
        std::vector<std::uint64_t> filter;
        bool MayHold(std::uint64_t value) const;
        bool Holds(std::uint64_t value) const;
        void MakeFilter();
    };

    const Range* FindRange(std::uint64_t range) const;
    bool ScatteredContains(std::uint64_t turned) const;
    // Moves the recent values into the merged arrays, merging equal sizes
    // as a binary counter carries.
    void MergeRecent();
    // Gives every range with kRangeLeast values or more in the array its
    // own, with its values from every other array.
    void GatherRanges(Merged& merged);

    std::unordered_map<std::uint64_t, Range> ranges_;
    std::vector<std::uint64_t> recent_;  // turned, sorted
    std::vector<Merged> merged_;         // level k holds about kRecentMost << k values, or none
    std::size_t count_ = 0;
    // Insert's last range: the BIDs of one message come together.
    std::uint64_t last_range_key_ = 0;
    Range* last_range_ = nullptr;
};

}  // namespace pst
