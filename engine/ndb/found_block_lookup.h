// Where the block lookups turn when the block B-tree cannot answer: the
// blocks the whole-file scan found by their trailers (the recovery's found
// block lists implement it). A reading context names one while its
// found_block_fallback is set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pst {

class FoundBlockLookup {
public:
    virtual ~FoundBlockLookup() = default;

    // How many blocks were found; none makes the fallback idle.
    virtual std::uint64_t GetCount() const = 0;
    // The first block found with this BID; false, outputs untouched, when
    // there is none. May run on several threads at once.
    virtual bool FindFirst(std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size) const = 0;
    // Appends the offset and size of every block found with this BID, in
    // the order they were found; returns how many. With repeats, also
    // whether each repeats the bytes of the one before it.
    virtual std::size_t CollectAll(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                                   std::vector<std::uint64_t>& sizes, std::vector<bool>* repeats) const = 0;
};

}  // namespace pst
