// The data blocks the whole-file scan found, offered as copies of a table's
// row matrix whose subnode tree was cut: the table's parse takes one only
// when its every row starts with the row id the table's own row index gives
// that position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/ltp/property_context.h"

namespace pst {

struct ReadingContext;
class CFoundBlockLists;

class FoundRowMatrices final : public RowMatrixCandidates {
public:
    FoundRowMatrices(ReadingContext& context, CFoundBlockLists& found_blocks)
        : context_(context), found_blocks_(found_blocks) {}

    // The found data blocks whose trailer gives size bytes, newest BID
    // first, each read and decoded through its BID (a block that cannot be
    // read whole or fails its checksum is skipped). The abort poll of the
    // context is asked before each.
    void Visit(std::size_t size,
               const std::function<bool(std::uint64_t bid, std::span<const std::uint8_t> bytes)>& visit) override;

private:
    ReadingContext& context_;
    CFoundBlockLists& found_blocks_;
};

}  // namespace pst
