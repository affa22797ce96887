// The subnodes of one node (from its SLBLOCK/SIBLOCK tree): for each subnode
// NID, the block of its data and the block of its own subnode tree.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace pst {

class CSubnodeMap {
public:
    // Appends one subnode; a NID already present keeps its first entry for
    // lookups, as the first match of a walk from the head would.
    void Append(std::uint32_t nid_value, std::uint64_t bid_data, std::uint64_t bid_sub) {
        first_index_.emplace(nid_value, nid.size());
        nid.push_back(nid_value);
        data_bid.push_back(bid_data);
        sub_bid.push_back(bid_sub);
    }
    // The index of the first entry with this NID.
    std::optional<std::size_t> Find(std::uint32_t nid_value) const {
        auto it = first_index_.find(nid_value);
        if (it == first_index_.end()) return std::nullopt;
        return it->second;
    }
    std::size_t Size() const { return nid.size(); }

    std::vector<std::uint32_t> nid;
    std::vector<std::uint64_t> data_bid;
    std::vector<std::uint64_t> sub_bid;

private:
    std::unordered_map<std::uint32_t, std::size_t> first_index_;
};

// For node data joined from several data blocks: where each block starts in
// the joined data and how long it is, in the order the blocks were read.
struct CDataBlockMap {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> sizes;
};

}  // namespace pst
