// Found blocks standing in for cut row matrices (found_row_matrices.h).
#include "engine/recovery/found_row_matrices.h"

#include <algorithm>
#include <vector>

#include "engine/ndb/block_reader.h"
#include "engine/recovery/found_block_lists.h"
#include "platform/abort_poll.h"
#include "platform/byte_sink.h"

namespace pst {

void FoundRowMatrices::Visit(std::size_t size,
                             const std::function<bool(std::uint64_t bid, std::span<const std::uint8_t> bytes)>& visit) {
    std::vector<std::uint64_t> bids;
    found_blocks_.BeginRead();
    std::uint64_t bid = 0, offset = 0;
    std::uint16_t found_size = 0;
    while (found_blocks_.GetNext(bid, offset, found_size)) {
        // Internal blocks (the BID's bit 1) are trees, never a matrix.
        if (found_size == size && (bid & 2) == 0) bids.push_back(bid);
    }
    std::sort(bids.begin(), bids.end(), std::greater<>());
    bids.erase(std::unique(bids.begin(), bids.end()), bids.end());
    for (const std::uint64_t candidate : bids) {
        if (PollAbort(context_.abort_poll)) return;
        // Read as a subnode's data block is (decoded as the file stores
        // it); a block noise hit is no copy to trust: its row ids may hold
        // while its other cells do not.
        MemorySink bytes;
        if (!ReadDataBlock(context_, candidate, bytes).IsFound() || bytes.Bytes().size() != size) continue;
        if (visit(candidate, bytes.Bytes())) return;
    }
}

}  // namespace pst
