// The physical blocks one tree (a data tree, a multi-block node, a subnode
// tree) has read. A block is known by the bytes it covers in the file, not by
// its BID: a damaged or hostile block B-tree can name one block under many
// BIDs, or name blocks that overlap. Each file byte is taken at most once per
// tree, so what a tree reads from the file is bounded by the file's size, and
// what it gives by the file's size times the largest inflation one block
// allows (zlib's ratio, at most MaxBlockDataSize per block).
#pragma once

#include <cstdint>
#include <map>

namespace pst {

class TreeBlockSet {
public:
    // Takes the block at [offset, offset + size): false when the tree has
    // taken it, or a block overlapping it, before. A block of size 0 counts
    // as its first byte.
    bool Take(std::uint64_t offset, std::uint64_t size) {
        const std::uint64_t end = offset + (size == 0 ? 1 : size);
        if (end < offset) return false;
        auto next = ranges_.lower_bound(offset);
        if (next != ranges_.end() && next->first < end) return false;
        if (next != ranges_.begin() && std::prev(next)->second > offset) return false;
        ranges_.emplace_hint(next, offset, end);
        return true;
    }
    std::size_t Count() const { return ranges_.size(); }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end
};

}  // namespace pst
