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
        nid.push_back(nid_value);
        data_bid.push_back(bid_data);
        sub_bid.push_back(bid_sub);
        if (nid.size() == kIndexedFrom) {
            // The map just grew past the walk: index what it holds, first entries first.
            for (std::size_t k = 0; k < nid.size(); ++k) first_index_.emplace(nid[k], k);
        } else if (nid.size() > kIndexedFrom) {
            first_index_.emplace(nid_value, nid.size() - 1);
        }
    }
    // Makes room for count more entries (a block's entry count is known
    // before they are read).
    void Reserve(std::size_t count) {
        nid.reserve(nid.size() + count);
        data_bid.reserve(data_bid.size() + count);
        sub_bid.reserve(sub_bid.size() + count);
    }
    // The index of the first entry with this NID.
    std::optional<std::size_t> Find(std::uint32_t nid_value) const {
        if (nid.size() < kIndexedFrom) {
            for (std::size_t k = 0; k < nid.size(); ++k) {
                if (nid[k] == nid_value) return k;
            }
            return std::nullopt;
        }
        auto it = first_index_.find(nid_value);
        if (it == first_index_.end()) return std::nullopt;
        return it->second;
    }
    std::size_t Size() const { return nid.size(); }

    std::vector<std::uint32_t> nid;
    std::vector<std::uint64_t> data_bid;
    std::vector<std::uint64_t> sub_bid;

private:
    // Most nodes have a handful of subnodes, found by a walk of the NIDs
    // (every message is read when a folder is listed); a map of this many
    // entries or more (a hostile block may name thousands) is indexed.
    static constexpr std::size_t kIndexedFrom = 32;
    std::unordered_map<std::uint32_t, std::size_t> first_index_;
};

// For node data joined from several data blocks: where each block starts in
// the joined data and how long it is, in the order the blocks were read.
struct CDataBlockMap {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> sizes;
};

}  // namespace pst
