/*
 * Cuts one node's bytes into data blocks written through NdbWriter, then writes the index blocks
 * over them in Finish. Append fills pending_ and writes each full block at once. EndBlock,
 * AddBlock and ReserveBlock first end the partial block, so blocks keep the order of the calls.
 * Only block ids and sizes stay in memory until Finish chooses the root.
 */
#include "writer/data_tree_writer.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace pst::writer {
namespace {

constexpr std::size_t kIndexHeader = 8;  // btype, cLevel, cEnt, lcbTotal
constexpr std::size_t kIdsPerIndex = (kMaxBlockData - kIndexHeader) / 8;  // 1021

// An index block holds type 0x01, a level (1 over data blocks, 2 over XBLOCKs), an entry count,
// the 32-bit byte total beneath it, and then the 8-byte ids.
std::uint64_t WriteIndexBlock(NdbWriter& file, std::uint8_t level, std::span<const std::uint64_t> bids,
                              std::uint64_t total) {
    std::vector<std::uint8_t> block(kIndexHeader + bids.size() * 8, 0);
    block[0] = 0x01;
    block[1] = level;
    WriteLe16(&block[2], static_cast<std::uint16_t>(bids.size()));
    WriteLe32(&block[4], static_cast<std::uint32_t>(total));
    for (std::size_t i = 0; i < bids.size(); ++i) WriteLe64(&block[kIndexHeader + 8 * i], bids[i]);
    return file.WriteBlock(block, true);
}

}  // namespace

void DataTreeWriter::Append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t room = kMaxBlockData - pending_.size();
        const std::size_t n = std::min(room, bytes.size());
        pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (pending_.size() == kMaxBlockData) EndBlock();
    }
}

void DataTreeWriter::EndBlock() {
    if (pending_.empty()) return;
    std::vector<std::uint8_t> block;
    // The swap hands the bytes to a local and leaves pending_ empty, so the EndBlock inside
    // AddBlock returns at once.
    block.swap(pending_);
    AddBlock(block);
}

void DataTreeWriter::AddBlock(std::span<const std::uint8_t> block) {
    EndBlock();
    bids_.push_back(file_.WriteBlock(block, false));
    sizes_.push_back(static_cast<std::uint32_t>(block.size()));
    total_ += block.size();
}

std::size_t DataTreeWriter::ReserveBlock() {
    EndBlock();
    // Id 0 and size 0 hold the block's place in order; FillBlock later sets both and adds the size
    // to total_.
    bids_.push_back(0);
    sizes_.push_back(0);
    return bids_.size() - 1;
}

void DataTreeWriter::FillBlock(std::size_t index, std::span<const std::uint8_t> block) {
    bids_.at(index) = file_.WriteBlock(block, false);
    sizes_[index] = static_cast<std::uint32_t>(block.size());
    total_ += block.size();
}

std::uint64_t DataTreeWriter::Finish() {
    EndBlock();
    if (bids_.empty()) return 0;
    if (bids_.size() == 1) return bids_.front();
    // The total is stored in 32 bits, and two index levels reach at most 1021 × 1021 = 1,042,441
    // blocks.
    if (total_ > 0xFFFFFFFFull || bids_.size() > kIdsPerIndex * kIdsPerIndex) {
        throw WriteError("A value is too large for the personal-folder format");
    }
    // One XBLOCK per 1021 data blocks, and an XXBLOCK over them when needed.
    std::vector<std::uint64_t> xblocks;
    std::uint64_t tree_total = 0;
    // For example, 2,500 blocks give XBLOCKs of 1021, 1021 and 458 ids, and then one XXBLOCK over
    // those three.
    for (std::size_t at = 0; at < bids_.size(); at += kIdsPerIndex) {
        const std::size_t n = std::min(kIdsPerIndex, bids_.size() - at);
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < n; ++k) total += sizes_[at + k];
        xblocks.push_back(WriteIndexBlock(file_, 1, std::span(bids_).subspan(at, n), total));
        tree_total += total;
    }
    if (xblocks.size() == 1) return xblocks.front();
    return WriteIndexBlock(file_, 2, xblocks, tree_total);
}

}  // namespace pst::writer
