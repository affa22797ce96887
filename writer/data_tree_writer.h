// The data of one node or subnode as a data tree: the bytes cut into data
// blocks and, when there is more than one block, XBLOCK (and XXBLOCK) index
// blocks over them. Bytes are written out as each block fills; only the
// block identifiers are kept until the tree is finished.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "writer/ndb_writer.h"

namespace pst::writer {

class DataTreeWriter {
public:
    explicit DataTreeWriter(NdbWriter& file) : file_(file) {}

    // Appends bytes; full blocks are written at once.
    void Append(std::span<const std::uint8_t> bytes);
    // Ends the current block early: the next bytes start a new block.
    void EndBlock();
    // Writes one whole block (at most kMaxBlockData bytes) as the next one.
    void AddBlock(std::span<const std::uint8_t> block);
    // Keeps a place for a block that is written later with FillBlock.
    std::size_t ReserveBlock();
    void FillBlock(std::size_t index, std::span<const std::uint8_t> block);

    // Writes what is left and the index blocks; returns the identifier of
    // the tree's root (the only data block, or the top index block); 0 when
    // nothing was written.
    std::uint64_t Finish();

    std::size_t BlockCount() const { return bids_.size() + (pending_.empty() ? 0 : 1); }

private:
    NdbWriter& file_;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint64_t> bids_;
    std::vector<std::uint32_t> sizes_;
    std::uint64_t total_ = 0;
};

}  // namespace pst::writer
