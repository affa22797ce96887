#include "engine/recovery/deleted_item_scanner.h"

#include <algorithm>

namespace pst {

FoundNodeLists::FoundNodeLists(const char* nid_name, const char* data_name, const char* sub_name,
                               const char* parent_name, const char* flag_name)
    : nid(8, nid_name), data_bid(8, data_name), sub_bid(8, sub_name), parent(8, parent_name),
      flag(1, flag_name) {}

void FoundNodeLists::Append(std::uint64_t nid_value, std::uint64_t bid_data, std::uint64_t bid_sub,
                            std::uint64_t parent_nid, std::uint8_t flag_value) {
    // All five make room first: a spill that fails leaves them in step.
    for (CSpillList* list : {&nid, &data_bid, &sub_bid, &parent, &flag}) list->MakeRoom();
    nid.AppendU64(nid_value);
    data_bid.AppendU64(bid_data);
    sub_bid.AppendU64(bid_sub);
    parent.AppendU64(parent_nid);
    flag.AppendU8(flag_value);
}

void FoundNodeLists::BeginRead() {
    nid.BeginRead();
    data_bid.BeginRead();
    sub_bid.BeginRead();
    parent.BeginRead();
    flag.BeginRead();
}

bool FoundNodeLists::GetNext(std::uint64_t& nid_value, std::uint64_t& bid_data, std::uint64_t& bid_sub,
                             std::uint64_t& parent_nid, std::uint8_t& flag_value) {
    // All five are read even when one runs dry, so the lists stay in step.
    const bool a = nid.GetNext(&nid_value);
    const bool b = data_bid.GetNext(&bid_data);
    const bool c = sub_bid.GetNext(&bid_sub);
    const bool d = parent.GetNext(&parent_nid);
    const bool e = flag.GetNext(&flag_value);
    return a && b && c && d && e;
}

namespace {

constexpr std::uint32_t kNoParentNode = 0xFFFFFFFFu;

}  // namespace

void FoundNodeLists::ParentNodes::GrowTable(std::size_t size) {
    // The table first, so that a failed allocation leaves the nodes and
    // their table in step.
    std::vector<std::uint32_t> grown(size, kNoParentNode);
    const std::size_t mask = grown.size() - 1;
    for (std::uint32_t k = 0; k < nodes.size(); ++k) {
        std::size_t slot = MixBlockId(nodes[k].bid_data) & mask;
        while (grown[slot] != kNoParentNode) slot = (slot + 1) & mask;
        grown[slot] = k;
    }
    slots = std::move(grown);
}

void FoundNodeLists::ParentNodes::Reserve(std::size_t more) {
    nodes.reserve(nodes.size() + more);
    TableFor(nodes.size() + more);
}

void FoundNodeLists::ParentNodes::TableFor(std::size_t node_count) {
    std::size_t size = std::max<std::size_t>(16, slots.size());
    while (node_count * 4 > size * 3) size *= 2;
    if (size != slots.size()) GrowTable(size);
}

bool FoundNodeLists::ParentNodes::Add(const NodeRef& node) {
    if ((nodes.size() + 1) * 4 > slots.size() * 3) TableFor(std::max<std::size_t>(nodes.size() + 1, slots.size()));
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = MixBlockId(node.bid_data) & mask;
    for (; slots[slot] != kNoParentNode; slot = (slot + 1) & mask) {
        if (nodes[slots[slot]].bid_data == node.bid_data) return false;
    }
    nodes.push_back(node);
    slots[slot] = static_cast<std::uint32_t>(nodes.size() - 1);
    return true;
}

FoundNodeLists::Node FoundNodeLists::NodeAt(const NodeRef& ref) {
    Node node;
    node.bid_data = ref.bid_data;
    nid.ReadAt(ref.record, &node.nid);
    sub_bid.ReadAt(ref.record, &node.bid_sub);
    flag.ReadAt(ref.record, &node.flag);
    return node;
}

std::span<const FoundNodeLists::NodeRef> FoundNodeLists::NodesWithParent(std::uint64_t parent_nid) {
    const std::uint64_t count =
        std::min({nid.GetCount(), data_bid.GetCount(), sub_bid.GetCount(), parent.GetCount(), flag.GetCount()});
    const bool catching_up = indexed_count_ < count;
    if (catching_up) {
        // Each parent's room once, from a first pass over the parents: a
        // vector grown by doubling would hold up to three times its nodes
        // while it grows (old and new copies side by side), and the index
        // is made when a large file's scan has just filled the memory most.
        std::unordered_map<std::uint64_t, std::size_t> counts;
        for (std::uint64_t k = indexed_count_; k < count; ++k) {
            std::uint64_t node_parent = 0;
            parent.ReadAt(k, &node_parent);
            ++counts[node_parent];
        }
        for (const auto& [node_parent, nodes] : counts) by_parent_[node_parent].Reserve(nodes);
    }
    for (; indexed_count_ < count; ++indexed_count_) {
        const std::uint64_t k = indexed_count_;
        NodeRef node;
        node.record = k;
        std::uint64_t node_parent = 0;
        data_bid.ReadAt(k, &node.bid_data);
        parent.ReadAt(k, &node_parent);
        by_parent_[node_parent].Add(node);
    }
    if (catching_up) {
        for (CSpillList* list : {&data_bid, &parent}) list->EndReadsAt();
        // What doubling left unused goes: the index stays as long as the
        // session, and a scan rarely appends to it again. So do the tables
        // of data blocks, which only adding nodes needs: a later catch-up
        // makes them again from the nodes.
        for (auto& [unused, of_parent] : by_parent_) {
            if (of_parent.nodes.capacity() - of_parent.nodes.size() > of_parent.nodes.size() / 8) {
                of_parent.nodes.shrink_to_fit();
            }
            of_parent.slots = {};
        }
    }
    const auto found = by_parent_.find(parent_nid);
    if (found == by_parent_.end()) return {};
    return found->second.nodes;
}

CDeletedItemScanner::CDeletedItemScanner(ReadingContext& reader)
    : folders("SDNLListDId", "SDNLListFOII", "SDNLListFOIILD", "SDNLListPID", "SDNLID"),
      messages("SDNLListDId2", "SDNLListFOII2", "SDNLListFOIILD2", "SDNLListPID2", "SDNLID2"),
      property_context_blocks(8, "SONListPC"),
      subnode_blocks(8, "SONListSB"),
      data_tree_blocks(8, "SONListDT"),
      other_subnode_trees(8, "SONListOST"),
      reader_(reader) {}

CDeletedItemScanner::~CDeletedItemScanner() = default;

}  // namespace pst
