#pragma once

#include <cstdint>

namespace pst {

// One node of the node B-tree as the reader keeps it; ANSI values are
// zero-extended to 64 bits.
struct NbtEntry {
    std::uint64_t nid = 0;
    std::uint64_t bid_data = 0;
    std::uint64_t bid_sub = 0;
    std::uint64_t parent_nid = 0;

    bool operator==(const NbtEntry&) const = default;
};

}  // namespace pst
