// One item of a folder as the enumeration hands it on: where its data and
// subnodes are, and whether it is still listed in the file.
#pragma once

#include <cstdint>

namespace pst {

struct ItemRef {
    std::uint64_t bid_data = 0;
    std::uint64_t nid = 0;      // the node's 32-bit NID; the high half is 0
    std::uint64_t bid_sub = 0;
    std::int32_t status = 0;    // 0 an existing item, non-zero a lost or deleted one
    // Known to lack part of what it had: a message found by its own block
    // whose subnode tree is gone.
    bool damaged = false;

    bool operator==(const ItemRef&) const = default;
};

}  // namespace pst
