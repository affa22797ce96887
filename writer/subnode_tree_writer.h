// The subnode tree of a node: SLBLOCK leaves (and an SIBLOCK over them when
// one leaf is not enough), entries sorted by subnode NID.
#pragma once

#include <cstdint>
#include <vector>

#include "writer/ndb_writer.h"

namespace pst::writer {

struct SubnodeEntry {
    std::uint32_t nid = 0;
    std::uint64_t bid_data = 0;
    std::uint64_t bid_sub = 0;
};

// Writes the tree and returns the identifier of its top block; 0 for no
// subnodes. The entries are sorted here. Throws WriteError.
std::uint64_t WriteSubnodeTree(NdbWriter& file, std::vector<SubnodeEntry> entries);

// The subnodes a node collects while it is written; each gets a NID of its
// own, unique within the node.
class SubnodeList {
public:
    explicit SubnodeList(NdbWriter& file) : file_(file) {}
    NdbWriter& File() { return file_; }
    std::uint32_t NewNid(std::uint32_t type) { return (next_index_++ << 5) | type; }
    void Add(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub) {
        entries_.push_back({nid, bid_data, bid_sub});
    }
    // Writes the subnode tree; 0 when there are no subnodes.
    std::uint64_t Write() { return WriteSubnodeTree(file_, std::move(entries_)); }

private:
    NdbWriter& file_;
    std::vector<SubnodeEntry> entries_;
    std::uint32_t next_index_ = 0x400;
};

}  // namespace pst::writer
