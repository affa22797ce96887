// Messages found by their own property-context block (found_message_blocks.h):
// the scan's cheap test of a found block's first bytes, and the rebuild's
// reading of the candidates that no found node names.
#include "engine/recovery/found_message_blocks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/recovery/contents_table_rows.h"
#include "engine/recovery/deleted_item_scanner.h"
#include "engine/recovery/folder_table.h"
#include "engine/recovery/found_message_subnodes.h"
#include "engine/ltp/heap_on_node.h"
#include "platform/little_endian.h"
#include "engine/ndb/node_ids.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/ascii_text.h"
#include "engine/ndb/block_trailer.h"
#include "engine/recovery/found_copy_check.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

// A folder's hidden messages (views, rules, settings) carry this flag.
constexpr std::uint32_t kMessageFlagAssociated = 0x40;

// The copies of one candidate block read at most.
constexpr std::size_t kMaxCopiesTried = 4;

// The first bytes of a block that the scan reads: enough for a zlib stream
// to give the first bytes of its data (its header and code tables come first).
constexpr std::size_t kHeadBytes = 512;

bool IsHeapOfClient(std::span<const std::uint8_t> data, std::uint8_t client) {
    return data.size() >= 4 && data[2] == kHeapSignature && data[3] == client;
}

bool IsHeapOfPropertyContext(std::span<const std::uint8_t> data) {
    return IsHeapOfClient(data, kClientPropertyContext);
}

// Whether the first bytes of a block's data, as stored, begin a heap of the
// client: plain, decoded by either encoding, or inflated.
bool StartsAsHeapOf(std::span<const std::uint8_t> head, std::uint32_t key, std::uint8_t client) {
    if (head.size() < 4) return false;
    if (LooksZlibCompressed(head)) return IsHeapOfClient(InflateBlock(head, 4), client);
    if (IsHeapOfClient(head, client)) return true;
    for (std::uint32_t method : {std::uint32_t{kCryptPermute}, std::uint32_t{kCryptCyclic}}) {
        std::array<std::uint8_t, 4> first{head[0], head[1], head[2], head[3]};
        DecodeBlock(first.data(), first.size(), key, method);
        if (IsHeapOfClient(first, client)) return true;
    }
    return false;
}

// The block's data as the heap parser takes it: inflated, or decoded with the
// encoding under which it begins a property context. False when it does not.
bool DecodePropertyContextBlock(std::vector<std::uint8_t>& block, std::uint32_t key, PageRules rules) {
    if (LooksZlibCompressed(block)) {
        block = InflateBlock(block, MaxBlockDataSize(rules));
        return IsHeapOfPropertyContext(block);
    }
    if (IsHeapOfPropertyContext(block)) return true;
    for (std::uint32_t method : {std::uint32_t{kCryptPermute}, std::uint32_t{kCryptCyclic}}) {
        std::vector<std::uint8_t> copy = block;
        DecodeBlock(copy.data(), copy.size(), key, method);
        if (IsHeapOfPropertyContext(copy)) {
            block.swap(copy);
            return true;
        }
    }
    return false;
}

// A data tree block (XBLOCK) of one level: the tree of a node whose data
// spans blocks. A property context larger than one level of a tree names
// (about 8 MiB) is no message's.
constexpr std::uint8_t kDataTreeBlockType = 0x01;

// The first bytes of a block as stored, inflated when a 4K file stored them
// compressed (at least 4 bytes, or nothing).
std::vector<std::uint8_t> InflatedHead(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return {};
    if (head[0] != kSubnodeBlockType && head[0] != kDataTreeBlockType && LooksZlibCompressed(head)) {
        std::vector<std::uint8_t> first = InflateBlock(head, 4);
        if (first.size() < 4) return {};
        return first;
    }
    return {head.begin(), head.end()};
}

bool StartsAsDataTreeBlock(std::span<const std::uint8_t> head) {
    const std::vector<std::uint8_t> first = InflatedHead(head);
    return first.size() >= 4 && first[0] == kDataTreeBlockType && first[1] == 1 && (first[2] != 0 || first[3] != 0);
}

// True when a property context's first block names heap items of later
// blocks (its B-tree header, its records, or values they point to), or
// cannot say: then the rest of its data tree is needed to read it whole.
bool HeapReachesPastFirstBlock(std::span<const std::uint8_t> data) {
    const auto later = [](std::uint32_t hid) { return (hid >> 16) != 0; };
    HeapHeader header;
    HeapPageMap page_map;
    if (!ReadHeapHeader(data, header) || !ReadHeapPageMap(data, header.page_map, page_map)) return true;
    // The B-tree header is the first allocation (as the property-context
    // parser reads it), its records one leaf level.
    if (page_map.offsets.size() <= 2) return true;
    const std::uint64_t bth = page_map.offsets[0];
    if (bth + 8 >= data.size() || bth + 8 >= header.page_map) return true;
    const std::uint32_t root = ReadLe32(&data[bth + 4]);
    std::uint32_t start = 0, end = 0;
    if (later(root) || !FetchHeapValue(data, header.page_map, root, nullptr, start, end)) return true;
    for (std::uint64_t at = start; at + kPcRecordSize <= end; at += kPcRecordSize) {
        const std::uint16_t type = ReadLe16(&data[at + 2]);
        const std::uint32_t hnid = ReadLe32(&data[at + 4]);
        if (!IsInlineType(type) && ClassifyHnid(hnid) == HnidKind::Heap && later(hnid)) return true;
    }
    return false;
}

void AppendBytes(std::string& key, const std::optional<std::vector<std::uint8_t>>& bytes) {
    key.push_back('\x1F');
    if (bytes) key.append(bytes->begin(), bytes->end());
}

// Where the messages named by surviving contents tables are: for each row key,
// the folder and the row's message NID, or no folder when rows of two folders
// share the key.
class ContentsRowIndex {
public:
    struct Place {
        std::uint64_t folder_nid = 0;
        std::uint64_t message_nid = 0;  // 0 when the folder holds the key twice
    };

    void AddFolder(ReadingContext& context, CDeletedItemScanner& scanner, std::uint64_t folder_nid) {
        // A row's key and its message's NID are all that is looked at; each
        // key found is one more message placed, and a missing one leaves it
        // to the other rules.
        static constexpr std::uint16_t kKeyColumns[] = {kPropSubject, kPropMessageDeliveryTime, kPropClientSubmitTime,
                                                        kPropLtpRowId};
        const std::vector<CPropertyBag> rows = ReadContentsTableRows(context, scanner, folder_nid, kKeyColumns);
        for (const CPropertyBag& row : rows) {
            const std::string key = ContentsRowKey(row);
            if (key.empty()) continue;
            const auto [at, added] = places_.try_emplace(key, Place{folder_nid, row.GetLong(kPropLtpRowId)});
            if (added) continue;
            if (at->second.folder_nid != folder_nid) {
                at->second = Place{};
            } else {
                at->second.message_nid = 0;
            }
        }
    }

    // The place of a key named by one folder only.
    std::optional<Place> Find(const std::string& key) const {
        const auto at = places_.find(key);
        if (at == places_.end() || at->second.folder_nid == 0) return std::nullopt;
        return at->second;
    }

private:
    std::unordered_map<std::string, Place> places_;
};

// The first data block and the rest of a data tree (XBLOCK of one level):
// the child BIDs it names, none when it is no such tree.
std::vector<std::uint64_t> DataTreeChildren(ReadingContext& reader, std::uint64_t tree) {
    std::vector<std::uint8_t> block;
    if (!ReadBlock(reader, tree, block).IsFound()) return {};
    if (block.size() > 3 && block[0] != kDataTreeBlockType && LooksZlibCompressed(block)) {
        block = InflateBlock(block, MaxBlockDataSize(reader.Rules()));
    }
    if (block.size() < 8 || block[0] != kDataTreeBlockType || block[1] != 1) return {};
    const std::size_t width = reader.IsAnsi() ? 4 : 8;
    const std::size_t count = std::min<std::size_t>(ReadLe16(&block[2]), (block.size() - 8) / width);
    std::vector<std::uint64_t> children;
    children.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* bid = &block[8 + i * width];
        children.push_back((reader.IsAnsi() ? ReadLe32(bid) : ReadLe64(bid)) & ~std::uint64_t{1});
    }
    return children;
}

// The data trees the scan found, by the first data block each names, for
// the candidates whose property context continues past their block. Each
// found tree is read once, on the first question; a first block two trees
// name goes with the newer tree (the higher BID: BIDs only grow).
class CandidateDataTrees {
public:
    CandidateDataTrees(ReadingContext& reader, CSpillList& trees, const std::vector<std::uint64_t>& candidates) {
        trees.BeginRead();
        for (std::uint64_t tree = 0; trees.GetNext(&tree);) {
            if (PollAbort(reader.abort_poll)) return;
            const std::vector<std::uint64_t> children = DataTreeChildren(reader, tree);
            if (children.empty() || !std::binary_search(candidates.begin(), candidates.end(), children.front())) continue;
            std::uint64_t& newest = tree_of_[children.front()];
            newest = std::max(newest, tree & ~std::uint64_t{1});
        }
    }

    // The tree whose first block is first_block, 0 when none was found.
    std::uint64_t TreeOf(std::uint64_t first_block) const {
        const auto at = tree_of_.find(first_block);
        return at == tree_of_.end() ? 0 : at->second;
    }

private:
    std::unordered_map<std::uint64_t, std::uint64_t> tree_of_;
};

// True when every block of the data tree is a found copy whose data still
// has the CRC its trailer stores.
bool DataTreeCrcsHold(ReadingContext& reader, std::uint64_t tree) {
    std::vector<std::uint64_t> blocks = DataTreeChildren(reader, tree);
    blocks.push_back(tree);
    for (std::uint64_t bid : blocks) {
        std::uint64_t offset = 0, size = 0;
        if (!FindBlock(reader, bid, offset, size).IsFound()) return false;
        if (!FoundCopyCrcHolds(reader.source_file, reader.Rules(), offset, size)) return false;
    }
    return true;
}

}  // namespace

bool StartsAsPropertyContext(std::span<const std::uint8_t> head, std::uint32_t key) {
    return StartsAsHeapOf(head, key, kClientPropertyContext);
}

bool StartsAsTableContext(std::span<const std::uint8_t> head, std::uint32_t key) {
    return StartsAsHeapOf(head, key, kClientTableContext);
}

bool StartsAsSubnodeBlock(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return false;
    if (head[0] != kSubnodeBlockType && LooksZlibCompressed(head)) {
        const std::vector<std::uint8_t> first = InflateBlock(head, 4);
        return first.size() == 4 && StartsAsSubnodeBlock(first);
    }
    // The block type, a level of 0 (SLBLOCK) or 1 (SIBLOCK) and a count.
    return head[0] == kSubnodeBlockType && head[1] <= 1 && (head[2] != 0 || head[3] != 0);
}

bool HoldsMessage(const CPropertyBag& bag) {
    const std::string message_class = bag.GetString(kPropMessageClass);
    if (!AsciiStartsWithNoCase(message_class, "IPM") && !AsciiStartsWithNoCase(message_class, "REPORT")) return false;
    // The exceptions of a recurring appointment are messages kept inside it.
    if (AsciiStartsWithNoCase(message_class, "IPM.OLE.CLASS")) return false;
    if (bag.Find(kPropAttachMethod) != nullptr) return false;
    if ((bag.GetLong(kPropMessageFlags) & kMessageFlagAssociated) != 0) return false;
    // Beside its class, a message shows a subject, a sender or a date.
    for (std::uint16_t id : {kPropSubject, kPropSenderName, kPropSentRepresentingName,
                             kPropMessageDeliveryTime, kPropClientSubmitTime}) {
        if (bag.Find(id) != nullptr) return true;
    }
    return false;
}

std::string ContentsRowKey(const CPropertyBag& bag) {
    const auto subject = bag.GetBytes(kPropSubject);
    const auto delivered = bag.GetBytes(kPropMessageDeliveryTime);
    const auto submitted = bag.GetBytes(kPropClientSubmitTime);
    if ((!subject || subject->empty()) && !delivered && !submitted) return {};
    std::string key;
    AppendBytes(key, subject);
    AppendBytes(key, delivered);
    AppendBytes(key, submitted);
    return key;
}

// ---- The scan's part ----

bool CDeletedItemScanner::ReadScannedBytes(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > UINT64_MAX - out.size()) return false;
    if (scan_view_ != nullptr && scan_view_->Copy(offset, out)) return true;
    if (!reader_.source_file.IsOpen()) return false;
    std::lock_guard lock(source_lock_);  // the scan may be reading ahead
    return reader_.source_file.ReadZeroFilled(offset, out) == out.size();
}

void CDeletedItemScanner::NotePropertyContextBlock(std::uint64_t ib, std::uint32_t cb, std::uint64_t bid) {
    if (cb < 4) return;
    std::array<std::uint8_t, kHeadBytes> head{};
    if (!ReadScannedBytes(ib, {head.data(), 4})) return;
    std::size_t length = 4;
    if (LooksZlibCompressed({head.data(), 4})) {
        length = std::min<std::size_t>(cb, kHeadBytes);
        if (!ReadScannedBytes(ib, {head.data(), length})) return;
    }
    // Blocks of data trees and subnode trees have the internal bit; a heap
    // starts in a data block.
    if ((bid & 2) != 0) {
        if (StartsAsSubnodeBlock({head.data(), length})) {
            subnode_blocks.AppendU64(bid);
        } else if (StartsAsDataTreeBlock({head.data(), length})) {
            data_tree_blocks.AppendU64(bid);
        }
    } else if (StartsAsPropertyContext({head.data(), length}, static_cast<std::uint32_t>(bid))) {
        property_context_blocks.AppendU64(bid);
    } else if (StartsAsTableContext({head.data(), length}, static_cast<std::uint32_t>(bid))) {
        table_context_blocks.AppendU64(bid);
    }
}

// ---- The rebuild's part ----

namespace {

// The property-context blocks the scan noted, sorted, each BID once, and
// for each whether a found node names it (its data block, or the first
// data block of its data tree): such a candidate is listed by that node.
struct FoundBlockCandidates {
    std::vector<std::uint64_t> bids;
    std::vector<bool> named;

    void Mark(std::uint64_t bid) {
        const auto at = std::lower_bound(bids.begin(), bids.end(), bid);
        if (at != bids.end() && *at == bid) named[static_cast<std::size_t>(at - bids.begin())] = true;
    }
    bool AllNamed() const { return std::find(named.begin(), named.end(), false) == named.end(); }
};

FoundBlockCandidates CollectFoundBlockCandidates(CDeletedItemScanner& scanner) {
    FoundBlockCandidates candidates;
    std::vector<std::uint64_t>& bids = candidates.bids;
    bids.reserve(static_cast<std::size_t>(scanner.property_context_blocks.GetCount()));
    scanner.property_context_blocks.BeginRead();
    for (std::uint64_t bid = 0; scanner.property_context_blocks.GetNext(&bid);) bids.push_back(bid);
    std::sort(bids.begin(), bids.end());
    bids.erase(std::unique(bids.begin(), bids.end()), bids.end());
    candidates.named.assign(bids.size(), false);
    return candidates;
}

// The first data block of the data tree at bid; 0 when it cannot be read.
std::uint64_t FirstLeafOfFoundTree(ReadingContext& reader, std::uint64_t bid) {
    // A data tree has at most two levels.
    for (int level = 0; level < 2; ++level) {
        std::vector<std::uint8_t> tree;
        if (!ReadBlock(reader, bid, tree).IsFound() || tree.size() < 16 || tree[0] != 1 || ReadLe16(&tree[2]) == 0) {
            return 0;
        }
        bid = reader.IsAnsi() ? ReadLe32(&tree[8]) : ReadLe64(&tree[8]);
        if (tree[1] == 1) return bid;
    }
    return 0;
}

// The subnode trees the found messages name, each BID once: the trees of
// the messages' own nodes sorted in 8 bytes each (a set of them cost about
// 40 bytes a tree, the largest part of a large file's rebuild), and the
// trees met below those (attached messages, rarely many) in a set.
class ReadSubnodeTrees {
public:
    // A tree of a found node. Stale copies of a node stand one after another
    // and name the same tree; the list is made unique again whenever it
    // fills, so repeats elsewhere cost no more than twice the distinct trees.
    void AddNodeTree(std::uint64_t bid) {
        if (!node_trees_.empty() && node_trees_.back() == bid) return;
        if (node_trees_.size() == node_trees_.capacity() && node_trees_.size() >= 1024) {
            SortNodeTrees();
            if (node_trees_.size() * 2 <= node_trees_.capacity()) {
                node_trees_.push_back(bid);
                return;
            }
        }
        node_trees_.push_back(bid);
    }
    void SortNodeTrees() {
        std::sort(node_trees_.begin(), node_trees_.end());
        node_trees_.erase(std::unique(node_trees_.begin(), node_trees_.end()), node_trees_.end());
    }
    // After SortNodeTrees: the node trees, ascending.
    const std::vector<std::uint64_t>& NodeTrees() const { return node_trees_; }
    // Whether the tree was read as a node tree or met below one.
    bool WasRead(std::uint64_t bid) const {
        return std::binary_search(node_trees_.begin(), node_trees_.end(), bid) || nested_.count(bid) != 0;
    }
    // A tree met below another; false when it was read or met already.
    bool AddNestedTree(std::uint64_t bid) {
        return !std::binary_search(node_trees_.begin(), node_trees_.end(), bid) && nested_.insert(bid).second;
    }
    // Every tree, each without its low bit, in no order; the trees are let go.
    std::vector<std::uint64_t> TakeAll() {
        std::vector<std::uint64_t> all = std::move(node_trees_);
        for (std::uint64_t& bid : all) bid &= ~std::uint64_t{1};
        for (std::uint64_t bid : nested_) all.push_back(bid & ~std::uint64_t{1});
        nested_.clear();
        return all;
    }

private:
    std::vector<std::uint64_t> node_trees_;
    std::unordered_set<std::uint64_t> nested_;
};

// Marks the candidates the found folders and messages name, and those in
// the subnode trees of the found messages (attached messages). The trees
// read go to read_trees. False when the user stopped.
bool MarkCandidatesNamedByFoundNodes(ReadingContext& reader, CDeletedItemScanner& scanner,
                                     FoundBlockCandidates& candidates, ReadSubnodeTrees& read_trees) {
    {
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0, last_tree = 0;
        std::uint8_t flag = 0;
        // A folder's own block is no message's.
        scanner.folders.BeginRead();
        while (scanner.folders.GetNext(nid, bid_data, bid_sub, parent, flag)) candidates.Mark(bid_data);
        scanner.messages.BeginRead();
        while (scanner.messages.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            if (PollAbort(reader.abort_poll)) return false;
            candidates.Mark(bid_data);
            // Stale copies of a node stand one after another: a tree is read
            // once for them.
            if ((bid_data & 2) != 0 && bid_data != last_tree) {
                last_tree = bid_data;
                candidates.Mark(FirstLeafOfFoundTree(reader, bid_data));
            }
            if (bid_sub != 0) read_trees.AddNodeTree(bid_sub);
        }
    }
    read_trees.SortNodeTrees();
    // An attached message is a message's subnode, named by no node: the
    // subnode trees of the found messages (and of their attachments, down
    // to any depth) are read, each tree once, only while some candidate is
    // still unnamed. Every tree read is a distinct block, so the work stays
    // within the number of blocks the file holds.
    if (candidates.AllNamed()) return true;
    // Each node tree from the highest BID down, the trees met below one read
    // before the next.
    std::vector<std::uint64_t> nested;
    // With follow, the trees below the tree's entries are read too.
    const auto read_tree = [&](std::uint64_t tree, bool follow) {
        CSubnodeMap subnodes;
        // The entries of a damaged tree still name their blocks.
        (void)ReadSubnodeTree(reader, tree, subnodes);
        for (std::size_t k = 0; k < subnodes.Size(); ++k) {
            const std::uint64_t data = subnodes.data_bid[k] & ~std::uint64_t{1};
            candidates.Mark(data);
            if ((data & 2) != 0) candidates.Mark(FirstLeafOfFoundTree(reader, data));
            const std::uint64_t sub = subnodes.sub_bid[k];
            if (follow && sub != 0 && read_trees.AddNestedTree(sub)) nested.push_back(sub);
        }
    };
    const std::vector<std::uint64_t>& node_trees = read_trees.NodeTrees();
    for (std::size_t k = node_trees.size(); k-- > 0;) {
        if (PollAbort(reader.abort_poll)) return false;
        read_tree(node_trees[k], true);
        while (!nested.empty()) {
            if (PollAbort(reader.abort_poll)) return false;
            const std::uint64_t tree = nested.back();
            nested.pop_back();
            read_tree(tree, true);
        }
    }
    // The subnode blocks the scan found that no found node leads to: a
    // message whose node entry is gone still names the property contexts of
    // its attached messages there, and such a context is an attachment's,
    // never a message of a folder. Their trees stay free for the pairing of
    // messages found by their block; a tree below one of them is a found
    // block of its own.
    std::unordered_set<std::uint64_t> seen;
    scanner.subnode_blocks.BeginRead();
    for (std::uint64_t tree = 0; scanner.subnode_blocks.GetNext(&tree);) {
        if (PollAbort(reader.abort_poll)) return false;
        if (read_trees.WasRead(tree) || !seen.insert(tree).second) continue;
        read_tree(tree, false);
    }
    return true;
}

// The messages read from unnamed candidates, to be appended once their
// subnode trees are looked for.
struct MessagesFoundByBlock {
    struct Message {
        std::uint64_t nid = 0;
        std::uint64_t bid = 0;
        std::uint64_t parent = 0;
        bool needs_tree = false;
        bool block_damaged = false;
    };
    std::vector<Message> messages;
    std::vector<TreeSeeker> seekers;
    std::vector<std::size_t> seeker_of;  // per message, its seeker's index
    std::uint64_t to_orphans = 0;        // messages no contents table names
};

// The folder table's contents rows, read once per rebuild and only when
// some candidate is a message.
class LazyContentsRows {
public:
    LazyContentsRows(ReadingContext& reader, CDeletedItemScanner& scanner, const FolderTable& folders)
        : reader_(reader), scanner_(scanner), folders_(folders) {}

    const ContentsRowIndex& Get() {
        if (!rows_) {
            rows_.emplace();
            for (std::size_t f = 0; f < folders_.Size(); ++f) {
                const std::uint64_t folder_nid = folders_[f].nid;
                if (NidType(static_cast<std::uint32_t>(folder_nid)) == kNidTypeNormalFolder) {
                    rows_->AddFolder(reader_, scanner_, folder_nid);
                }
            }
        }
        return *rows_;
    }

private:
    ReadingContext& reader_;
    CDeletedItemScanner& scanner_;
    const FolderTable& folders_;
    std::optional<ContentsRowIndex> rows_;
};

// The data trees whose first block is a candidate, gathered once per
// rebuild and only when some candidate's context reaches past its block.
class LazyCandidateTrees {
public:
    LazyCandidateTrees(ReadingContext& reader, CSpillList& trees, const std::vector<std::uint64_t>& candidates)
        : reader_(reader), trees_(trees), candidates_(candidates) {}

    const CandidateDataTrees& Get() {
        if (!found_) found_.emplace(reader_, trees_, candidates_);
        return *found_;
    }

private:
    ReadingContext& reader_;
    CSpillList& trees_;
    const std::vector<std::uint64_t>& candidates_;
    std::optional<CandidateDataTrees> found_;
};

// Reads the first copy of the candidate that holds a message and adds it
// to found, in the folder whose contents table names it or to the orphans.
void ReadCandidateMessage(ReadingContext& reader, CDeletedItemScanner& scanner, LazyContentsRows& rows,
                          LazyCandidateTrees& trees, std::uint64_t bid, MessagesFoundByBlock& found) {
    std::vector<std::uint64_t> offsets, sizes;
    scanner.CollectFoundBlocks(bid, offsets, sizes);
    // Copies of one block hold the same data: a few are tried, past a
    // damaged one, not every copy a file repeats.
    const std::size_t copies = std::min(offsets.size(), kMaxCopiesTried);
    for (std::size_t copy = 0; copy < copies; ++copy) {
        if (offsets[copy] >= reader.source_file.Size()) continue;
        std::vector<std::uint8_t> block(static_cast<std::size_t>(sizes[copy]));
        if (reader.source_file.ReadZeroFilled(offsets[copy], block) != block.size()) continue;
        if (!DecodePropertyContextBlock(block, static_cast<std::uint32_t>(bid), reader.Rules())) continue;
        // A context too large for one block continues in the other blocks
        // of its data tree: the message is that tree's, read whole (its
        // subject may be in the first block, its recipients and the subnodes
        // of its values in the others).
        std::uint64_t message_bid = bid;
        CDataBlockMap tree_blocks;
        bool tree_damaged = false;
        if (HeapReachesPastFirstBlock(block)) {
            if (const std::uint64_t tree = trees.Get().TreeOf(bid); tree != 0) {
                std::vector<std::uint8_t> joined;
                CDataBlockMap map;
                const ReadStatus read = ReadNode(reader, tree, joined, &map);
                if (IsHeapOfPropertyContext(joined) && map.starts.size() > 1) {
                    block.swap(joined);
                    tree_blocks = std::move(map);
                    message_bid = tree;
                    tree_damaged = !read.IsFound() || !DataTreeCrcsHold(reader, tree);
                }
            }
        }
        const CDataBlockMap* blocks = message_bid == bid ? nullptr : &tree_blocks;
        CPropertyBag bag;
        try {
            // HoldsMessage judges what was read: data that is no heap
            // leaves the bag empty.
            (void)ParsePropertyContextData(reader, block, bag, CSubnodeMap{}, blocks, kHeadersOnlyParse);
        } catch (const std::exception& failure) {
            RethrowOutOfMemory(failure);
            continue;  // a heap that cannot be read is no message
        }
        if (!HoldsMessage(bag)) continue;
        // Its signature found the block; noise may have hit its data since
        // (what did not validate is left out when it is read). A copy whose
        // place a later block took holds that block's data, not a message
        // of its own.
        const bool copy_crc_holds = FoundCopyCrcHolds(reader.source_file, reader.Rules(), offsets[copy], sizes[copy]);
        if (!copy_crc_holds && LaterBlockWrittenOver(reader.source_file, reader.Rules(), offsets[copy], sizes[copy], bid)) {
            continue;
        }

        std::uint64_t parent = kNidOrphanFolders, nid = 0;
        if (const auto place = rows.Get().Find(ContentsRowKey(bag))) {
            parent = place->folder_nid;
            nid = place->message_nid;
        } else {
            ++found.to_orphans;
        }
        const MessageSubnodeNeeds needs = DescribeSubnodeNeeds(block, bag, blocks);
        const bool block_damaged = blocks != nullptr ? tree_damaged : !copy_crc_holds;
        found.messages.push_back({nid, message_bid, parent, needs.NeedsTree(), block_damaged});
        found.seeker_of.push_back(found.seekers.size());
        if (needs.NeedsTree()) found.seekers.push_back({needs.Key(), 0});
        return;
    }
}

MessagesFoundByBlock ReadUnnamedCandidates(ReadingContext& reader, CDeletedItemScanner& scanner,
                                           const FolderTable& folders, const FoundBlockCandidates& candidates) {
    MessagesFoundByBlock found;
    LazyContentsRows rows(reader, scanner, folders);
    LazyCandidateTrees trees(reader, scanner.data_tree_blocks, candidates.bids);
    for (std::size_t i = 0; i < candidates.bids.size(); ++i) {
        if (candidates.named[i]) continue;
        if (PollAbort(reader.abort_poll)) break;
        ReadCandidateMessage(reader, scanner, rows, trees, candidates.bids[i], found);
    }
    return found;
}

// Pairs the seekers with subnode trees among the found subnode blocks that
// no listed node owns (read_trees and the scan's other subnode trees).
SubnodePairingCounts PairFoundMessageTrees(ReadingContext& reader, CDeletedItemScanner& scanner,
                                           ReadSubnodeTrees& read_trees, std::vector<TreeSeeker>& seekers) {
    std::vector<std::uint64_t> subnode_blocks;
    scanner.subnode_blocks.BeginRead();
    for (std::uint64_t bid = 0; scanner.subnode_blocks.GetNext(&bid);) subnode_blocks.push_back(bid);
    std::vector<std::uint64_t> owned = read_trees.TakeAll();
    scanner.other_subnode_trees.BeginRead();
    for (std::uint64_t bid = 0; scanner.other_subnode_trees.GetNext(&bid);) owned.push_back(bid & ~std::uint64_t{1});
    std::sort(owned.begin(), owned.end());
    return PairSubnodeTrees(reader, std::move(subnode_blocks), owned, seekers);
}

void AppendMessagesFoundByBlock(CDeletedItemScanner& scanner, const MessagesFoundByBlock& found) {
    for (std::size_t k = 0; k < found.messages.size(); ++k) {
        const MessagesFoundByBlock::Message& message = found.messages[k];
        std::uint64_t tree = 0;
        std::uint8_t flag = kFoundNodeFlag | kFoundByOwnBlock;
        if (message.block_damaged) flag |= kFoundBlockDamaged;
        if (message.needs_tree) {
            tree = found.seekers[found.seeker_of[k]].tree;
            if (tree == 0) flag |= kFoundWithoutSubnodes;
        }
        scanner.messages.Append(message.nid, message.bid, tree, message.parent, flag);
    }
}

}  // namespace

std::uint64_t ReadMessagesFromFoundBlocks(ReadingContext& reader, CDeletedItemScanner& scanner,
                                          const FolderTable& folders, SubnodePairingCounts& pairing) {
    FoundBlockCandidates candidates = CollectFoundBlockCandidates(scanner);
    if (candidates.bids.empty()) return 0;
    // The subnode trees the found messages name, each BID once.
    ReadSubnodeTrees read_trees;
    if (!MarkCandidatesNamedByFoundNodes(reader, scanner, candidates, read_trees)) return 0;
    MessagesFoundByBlock found = ReadUnnamedCandidates(reader, scanner, folders, candidates);
    // Their subnode trees, among the found subnode blocks no listed node owns.
    if (!found.seekers.empty() && !PollAbort(reader.abort_poll)) {
        pairing = PairFoundMessageTrees(reader, scanner, read_trees, found.seekers);
    }
    AppendMessagesFoundByBlock(scanner, found);
    return found.to_orphans;
}

}  // namespace pst
