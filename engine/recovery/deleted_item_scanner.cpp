/*
 * Keeps five parallel spill lists per node kind (folders, messages) in step, so record k of each
 * describes one found node. Append and GetNext always touch all five. NodesWithParent builds, when
 * needed, a sorted temporary index of (parent, data block, record) references with each (parent,
 * block) pair kept once. It answers a parent's query as a binary-searched range, and NodeAt fills
 * in the rest of a node from its record. The scanner's constructor names each list's temporary
 * file.
 */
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
    // A record counts only when every list gave one; a shorter list ends the walk for all.
    return a && b && c && d && e;
}

// bid_data comes from the reference, which already holds it, so only three lists are read; the
// parent is left out because the caller asked by parent.
FoundNodeLists::Node FoundNodeLists::NodeAt(const NodeRef& ref) {
    Node node;
    node.bid_data = ref.bid_data;
    nid.ReadAt(ref.record, &node.nid);
    sub_bid.ReadAt(ref.record, &node.bid_sub);
    flag.ReadAt(ref.record, &node.flag);
    return node;
}

namespace {

struct FoundNodeByParentThenBlock {
    bool operator()(const FoundNodeLists::NodeRef& a, const FoundNodeLists::NodeRef& b) const {
        if (a.parent != b.parent) return a.parent < b.parent;
        // Ties on parent and block fall to the record number, so the first-found copy of each pair
        // sorts first and is the one the loop below keeps.
        return a.bid_data != b.bid_data ? a.bid_data < b.bid_data : a.record < b.record;
    }
};

}  // namespace

FoundNodeLists::ParentNodes FoundNodeLists::NodesWithParent(std::uint64_t parent_nid) {
    // The shortest list bounds the count, so the index only takes records present in all five.
    const std::uint64_t count =
        std::min({nid.GetCount(), data_bid.GetCount(), sub_bid.GetCount(), parent.GetCount(), flag.GetCount()});
    // The index is rebuilt only when there is none yet or records were appended since the last
    // build.
    if (!by_parent_ || indexed_count_ < count) {
        // Every node once by parent and data block, the first found of each
        // pair kept; the kept ones then by parent and in the order found.
        // A later catch-up sorts everything again: the index is made after
        // a scan, and a scan rarely follows another.
        using ByBlock = SortedTempRecords<NodeRef, FoundNodeByParentThenBlock>;
        ByBlock by_block("the found nodes by parent", ByBlock::kRunRecords, ByBlock::kMaxMergedRuns, 1,
                         DiskRefusal::kKeepInMemory);
        for (std::uint64_t k = 0; k < count; ++k) {
            NodeRef node;
            node.record = k;
            data_bid.ReadAt(k, &node.bid_data);
            parent.ReadAt(k, &node.parent);
            by_block.Add(node);
        }
        for (CSpillList* list : {&data_bid, &parent}) list->EndReadsAt();
        by_block.Finish();
        auto index = std::make_shared<ParentIndex>("the found nodes by parent", ParentIndex::kRunRecords,
                                                    ParentIndex::kMaxMergedRuns, 1, DiskRefusal::kKeepInMemory);
        NodeRef last;
        for (std::uint64_t k = 0; k < by_block.Count(); ++k) {
            const NodeRef node = by_block.Read(k);
            // Keeps the first of each (parent, block) run. With records 0 (parent 5, block 8), 1
            // (parent 5, block 8) and 2 (parent 5, block 12), records 0 and 2 are kept; the index
            // then orders them by parent and record.
            if (k == 0 || node.parent != last.parent || node.bid_data != last.bid_data) index->Add(node);
            last = node;
        }
        index->Finish();
        by_parent_ = std::move(index);
        indexed_count_ = count;
    }
    // The two partition points bound the half-open run of entries whose parent equals parent_nid;
    // it is empty when none match.
    const std::uint64_t first =
        by_parent_->PartitionPoint([parent_nid](const NodeRef& node) { return node.parent < parent_nid; });
    const std::uint64_t last =
        by_parent_->PartitionPoint([parent_nid](const NodeRef& node) { return node.parent <= parent_nid; });
    return {by_parent_, first, last};
}

// The width passed to each list matches its appends: 8 for the AppendU64 lists, 1 for the flag's
// AppendU8.
CDeletedItemScanner::CDeletedItemScanner(ReadingContext& reader)
    : folders("SDNLListDId", "SDNLListFOII", "SDNLListFOIILD", "SDNLListPID", "SDNLID"),
      messages("SDNLListDId2", "SDNLListFOII2", "SDNLListFOIILD2", "SDNLListPID2", "SDNLID2"),
      property_context_blocks(8, "SONListPC"),
      table_context_blocks(8, "SONListTC"),
      subnode_blocks(8, "SONListSB"),
      data_tree_blocks(8, "SONListDT"),
      other_subnode_trees(8, "SONListOST"),
      reader_(reader) {}

CDeletedItemScanner::~CDeletedItemScanner() = default;

}  // namespace pst
