// Found blocks standing in for cut row matrices (found_row_matrices.h).
#include "engine/recovery/found_row_matrices.h"

#include <cstdint>
#include <vector>

#include "engine/ndb/block_reader.h"
#include "engine/recovery/found_block_lists.h"
#include "platform/abort_poll.h"
#include "platform/byte_sink.h"

namespace pst {

void FoundRowMatrices::Visit(std::size_t size,
                             const std::function<bool(std::uint64_t bid, std::span<const std::uint8_t> bytes)>& visit) {
    if (size > UINT16_MAX) return;  // no data block is that large
    const std::vector<std::uint64_t> bids = found_blocks_.DataBlocksOfSize(static_cast<std::uint16_t>(size));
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
