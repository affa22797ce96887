// The found-block lists read back as one list of blocks, in the order found.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/recovery/found_block_lists.h"

namespace pst::testing {

struct FoundBlock {
    std::uint64_t bid;
    std::uint64_t offset;
    std::uint16_t size;
    bool operator==(const FoundBlock&) const = default;
};

inline std::vector<FoundBlock> ReadFoundBlocks(CFoundBlockLists& lists) {
    std::vector<FoundBlock> blocks;
    lists.BeginRead();
    FoundBlock block{};
    while (lists.GetNext(block.bid, block.offset, block.size)) blocks.push_back(block);
    return blocks;
}

}  // namespace pst::testing
