/*
 * Checks a personal-folder file's structure strictly and records each mismatch as a text fault in
 * a PstCheckResult, for tests. Checker::Run first checks the header, then walks the block B-tree
 * before the node B-tree, so that every block is registered in blocks_ before any node's data or
 * subnode tree is resolved against it and its reference count raised. During the walks the byte
 * range of each page and block read is noted in reachable_. Afterwards it checks parent links and
 * unreferenced blocks, and, for layouts other than 4K, compares the allocation maps and the
 * density list with those ranges. Faults are counted per kind; only the first twenty texts of each
 * kind are kept, with one summary line for the rest.
 */
#include "support/strict_pst_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/btree_page.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "engine/ndb/source_header.h"
#include "platform/byte_source.h"

namespace pst::testing {
namespace {

// Bounds the recursion of both the B-tree walk and the subnode tree walk, so a corrupt tree that
// keeps descending ends with a fault instead of exhausting the stack.
constexpr int kMaxDepth = 32;
// No B-tree page or block may start below this offset, and the allocation map stretches are
// counted from here.
constexpr std::uint64_t kFirstAMap = 0x4400;
// Fixed offset of the density list page, which is checked only for files that are not ANSI.
constexpr std::uint64_t kDensityList = 0x4200;
// Faults of one kind beyond this count are still counted, and Run reports the surplus in a single
// line per kind.
constexpr std::size_t kMaxFaultsPerKind = 20;
// No table of a file holds a row index deeper than this.
constexpr int kMaxRowIndexLevels = 8;

// Formats a value as uppercase hexadecimal with a 0x prefix; 17408 gives "0x4400", and 32
// characters hold any 64-bit value.
std::string Hex(std::uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// What the block B-tree says of one block, kept in blocks_ under its bid with the low bit cleared;
// references counts the data and subnode trees that name it, so a zero left after the walks means
// an unused block.
struct BlockInfo {
    std::uint64_t offset = 0;
    std::uint16_t size = 0;
    std::uint32_t references = 0;
};

// Holds the state of one check over one source; construct it, call Run once, then read the faults
// and counts from the result it was given.
class Checker {
public:
    Checker(ByteSource& file, PstCheckResult& result) : file_(file), result_(result) {}

    // A failed header stops the whole check, since every offset below comes from it. Both walks
    // start with level 0xFF, which accepts any root level, and with the full key range from 0 up
    // to UINT64_MAX.
    void Run() {
        if (!CheckHeader()) return;
        WalkTree(true, header_.bbt_root, bbt_root_bid_, 0xFF, 0, UINT64_MAX, 0);
        WalkTree(false, header_.nbt_root, nbt_root_bid_, 0xFF, 0, UINT64_MAX, 0);
        // Parent 0 means no parent; any other parent must itself be a node of the node B-tree,
        // which is known in full only after the walk.
        for (const auto& [nid, parent] : parents_) {
            if (parent != 0 && parents_.count(parent) == 0) {
                Fault("node", "node " + Hex(nid) + " names parent " + Hex(parent) + ", which is not in the node B-tree");
            }
        }
        // Valid only after every node was checked, because CheckNode is what raises the reference
        // counts.
        for (const auto& [bid, block] : blocks_) {
            if (block.references == 0) Fault("unused", "block " + Hex(bid) + " is not used by any node");
        }
        // 4K files are not compared against allocation maps or a density list.
        if (!four_k_) CheckAllocationMaps();
        // Adds one line per kind for the faults whose text Fault did not record.
        for (const auto& [kind, count] : fault_counts_) {
            if (count > kMaxFaultsPerKind) {
                result_.faults.push_back("(" + std::to_string(count - kMaxFaultsPerKind) + " more " + kind + " faults)");
            }
        }
    }

private:
    // Counts every fault of a kind but records the text only for the first kMaxFaultsPerKind of
    // them.
    void Fault(const std::string& kind, const std::string& text) {
        if (++fault_counts_[kind] <= kMaxFaultsPerKind) result_.faults.push_back(kind + ": " + text);
    }

    // The result always has exactly size bytes, zero-initialised before the read, so callers can
    // index it at fixed offsets without checking the file's length.
    std::vector<std::uint8_t> Read(std::uint64_t offset, std::size_t size) {
        std::vector<std::uint8_t> bytes(size, 0);
        file_.ReadZeroFilled(offset, bytes);
        return bytes;
    }

    // Notes a byte range as used by the file's structures; CheckAllocationMaps later sorts these
    // ranges to find overlaps and to compare them with the map bits.
    void Reach(std::uint64_t offset, std::uint64_t size) { reachable_.emplace_back(offset, size); }

    // ---- Header ----
    bool CheckHeader() {
        // 564 bytes cover every header field read below for either layout; a shorter file fails
        // the size test before any field is used.
        const std::vector<std::uint8_t> head = Read(0, 564);
        file_size_ = file_.Size();
        if (file_size_ < 564 || std::string(head.begin(), head.begin() + 4) != "!BDN") {
            Fault("header", "not a personal-folder file (no !BDN magic)");
            return false;
        }
        // The layout decides the page rules, and thereby every page size and trailer offset used
        // later.
        header_ = ParseSourceHeader(head);
        ansi_ = header_.layout == FileLayout::Ansi;
        four_k_ = header_.layout == FileLayout::FourK;
        rules_ = ChoosePageRules(ansi_, four_k_);
        // "SM" for a personal store, "SO" for an offline one.
        if (ReadLe16(&head[8]) != 0x4D53 && ReadLe16(&head[8]) != 0x4F53) Fault("header", "wMagicClient is neither SM nor SO");
        // The partial CRC over 471 bytes from offset 8 is checked for both layouts; only the wider
        // layout also carries the full CRC over 516 bytes checked further down.
        if (ReadLe32(&head[4]) != PstCrc32(0, &head[8], 471)) Fault("header", "partial header CRC does not match");
        // The ANSI header ends its checks here: its root bids are 32-bit, and the file-end,
        // allocation-map and validity fields below are not read for it.
        if (ansi_) {
            if (head[460] != 0x80) Fault("header", "bSentinel is not 0x80");
            nbt_root_bid_ = ReadLe32(&head[184]);
            bbt_root_bid_ = ReadLe32(&head[192]);
            return true;
        }
        if (ReadLe32(&head[524]) != PstCrc32(0, &head[8], 516)) Fault("header", "full header CRC does not match");
        if (head[512] != 0x80) Fault("header", "bSentinel is not 0x80");
        // Outside ANSI, the root bids are 64-bit, like the file-end and allocation-map fields that
        // follow.
        nbt_root_bid_ = ReadLe64(&head[216]);
        bbt_root_bid_ = ReadLe64(&head[232]);
        const std::uint64_t eof = ReadLe64(&head[184]);
        if (eof != file_size_) Fault("header", "ibFileEof " + Hex(eof) + " is not the file size " + Hex(file_size_));
        amap_last_ = ReadLe64(&head[192]);
        amap_free_ = ReadLe64(&head[200]);
        // Both 1 and 2 are accepted as a valid flag value.
        if (head[248] != 2 && head[248] != 1) Fault("header", "fAMapValid says the allocation maps are not valid");
        return true;
    }

    // ---- Pages ----
    std::size_t PageSize() const { return PageReadSize(four_k_); }
    // The trailer starts at the layout's page-type offset, and the page CRC covers every byte
    // before it.
    std::size_t TrailerStart() const { return BTreePageLayoutFor(rules_).type_offset; }
    std::uint64_t PageBid(const std::vector<std::uint8_t>& page) const {
        // The trailer's bid sits 4 bytes past its start in ANSI pages and 8 bytes past it
        // otherwise, and is 32 or 64 bits wide to match.
        const std::size_t at = TrailerStart() + (ansi_ ? 4 : 8);
        return ansi_ ? ReadLe32(&page[at]) : ReadLe64(&page[at]);
    }

    // Checks a page's trailer; wSig is checked when sig_from_bid is set, else
    // must be 0, and the bid must equal expect_bid.
    bool CheckPageTrailer(const std::vector<std::uint8_t>& page, std::uint64_t offset, std::uint8_t type,
                          std::uint64_t expect_bid, bool sig_from_bid, const std::string& what) {
        const std::size_t t = TrailerStart();
        bool ok = true;
        // Both type bytes must equal the expected type; if they do not, the CRC, bid and signature
        // are not checked.
        if (page[t] != type || page[t + 1] != type) {
            Fault("page", what + " at " + Hex(offset) + " has page type " + Hex(page[t]) + "/" + Hex(page[t + 1]) +
                              ", expected " + Hex(type));
            return false;
        }
        const std::uint32_t crc = ReadLe32(&page[PageCrcOffset(rules_)]);
        if (crc != PstCrc32(0, page.data(), static_cast<std::uint32_t>(t))) {
            Fault("page", what + " at " + Hex(offset) + ": CRC does not match");
            ok = false;
        }
        const std::uint64_t bid = PageBid(page);
        if (bid != expect_bid) {
            Fault("page", what + " at " + Hex(offset) + ": trailer bid " + Hex(bid) + ", expected " + Hex(expect_bid));
            ok = false;
        }
        const std::uint16_t sig = ReadLe16(&page[t + 2]);
        // Allocation and page maps pass sig_from_bid false and must hold a zero signature; B-tree
        // pages compute it from offset and bid with the same function as blocks.
        const std::uint16_t want = sig_from_bid ? static_cast<std::uint16_t>(ComputeBlockSig64(offset, bid)) : 0;
        if (sig != want) {
            Fault("page", what + " at " + Hex(offset) + ": wSig " + Hex(sig) + ", expected " + Hex(want));
            ok = false;
        }
        return ok;
    }

    // ---- B-trees ----
    // Walks the tree below the page at offset; keys must lie in [low, high).
    void WalkTree(bool bbt, std::uint64_t offset, std::uint64_t bid, std::uint8_t expect_level, std::uint64_t low,
                  std::uint64_t high, int depth) {
        const std::string what = bbt ? "block B-tree page" : "node B-tree page";
        // Cycles are caught by visited_pages_ below; this depth limit also ends a long chain of
        // distinct pages.
        if (depth > kMaxDepth) {
            Fault("btree", what + " at " + Hex(offset) + " is deeper than any real tree");
            return;
        }
        // A page must be aligned to the page size, start at or after the first allocation map and
        // end inside the file; otherwise nothing is read from it.
        if (offset % PageSize() != 0 || offset < kFirstAMap || offset + PageSize() > file_size_) {
            Fault("btree", what + " offset " + Hex(offset) + " is not a page inside the file");
            return;
        }
        // A page reached a second time means two parents share it or the tree has a cycle; it is
        // checked and walked only once.
        if (!visited_pages_.insert(offset).second) {
            Fault("btree", what + " at " + Hex(offset) + " is reached twice");
            return;
        }
        ++result_.pages;
        Reach(offset, PageSize());
        const std::vector<std::uint8_t> page = Read(offset, PageSize());
        // The trailer bid must equal the one the parent entry, or for a root the header, gave; a
        // failed trailer stops the walk below this page.
        if (!CheckPageTrailer(page, offset, bbt ? kPageTypeBbt : kPageTypeNbt, bid, true, what)) return;
        BTreePageInfo info;
        if (!CheckBTreePage(page, rules_, bbt, info)) {
            Fault("btree", what + " at " + Hex(offset) + ": entry count or size does not fit its level");
            return;
        }
        // Only roots are walked with 0xFF; each child must be exactly one level below its parent.
        if (expect_level != 0xFF && info.level != expect_level) {
            Fault("btree", what + " at " + Hex(offset) + ": level " + std::to_string(info.level) + ", expected " +
                               std::to_string(expect_level));
        }
        // An empty root is allowed, an empty page below it is not.
        if (info.count == 0 && depth > 0) Fault("btree", what + " at " + Hex(offset) + " is empty");

        std::vector<std::uint64_t> keys;
        if (info.level > 0) {
            const std::vector<BTreeChild> children = ReadIntermediatePage(page, rules_, info);
            for (const BTreeChild& child : children) keys.push_back(child.key);
            CheckKeys(keys, low, high, what, offset);
            // The child's bid is read straight from the page: entry i starts at i times the entry
            // size, and its bid follows the key's id_size bytes.
            const std::size_t entry = BTreePageLayoutFor(rules_).other_entry_size;
            for (std::size_t i = 0; i < children.size(); ++i) {
                const std::size_t id = BTreePageLayoutFor(rules_).id_size;
                const std::uint64_t child_bid =
                    ansi_ ? ReadLe32(&page[i * entry + id]) : ReadLe64(&page[i * entry + id]);
                // Each child's keys must lie from its own key up to its next sibling's key; the
                // last child inherits its parent's upper bound.
                const std::uint64_t child_high = i + 1 < children.size() ? children[i + 1].key : high;
                WalkTree(bbt, children[i].page_offset, child_bid, static_cast<std::uint8_t>(info.level - 1),
                         children[i].key, child_high, depth + 1);
            }
            return;
        }
        // Leaf entries of the block B-tree are registered and checked by AddBlock; those of the
        // node B-tree are collected and checked once the page's keys are known.
        for (std::size_t i = 0; i < info.count; ++i) {
            if (bbt) {
                const BbtEntry e = ReadBbtLeafEntry(page, rules_, info, i);
                keys.push_back(e.bid);
                AddBlock(e);
            } else {
                const NbtEntry e = ReadNbtLeafEntry(page, rules_, info, i);
                keys.push_back(e.nid);
                nodes_.push_back(e);
                // For a nid that appears twice, emplace keeps the first parent seen.
                parents_.emplace(e.nid, e.parent_nid);
            }
        }
        CheckKeys(keys, low, high, what, offset);
        if (!bbt) {
            // The entries just appended are the last keys.size() of nodes_; they can be resolved
            // now because the block B-tree was walked in full first.
            for (std::size_t i = nodes_.size() - keys.size(); i < nodes_.size(); ++i) CheckNode(nodes_[i]);
        }
    }

    void CheckKeys(const std::vector<std::uint64_t>& keys, std::uint64_t low, std::uint64_t high,
                   const std::string& what, std::uint64_t offset) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Keys must rise strictly, so a duplicate key is a fault as well.
            if (i > 0 && keys[i] <= keys[i - 1]) {
                Fault("btree", what + " at " + Hex(offset) + ": keys out of order at entry " + std::to_string(i));
            }
            if (keys[i] < low || keys[i] >= high) {
                Fault("btree", what + " at " + Hex(offset) + ": key " + Hex(keys[i]) + " outside its parent's range");
            }
        }
        // A child's first key must equal the key in its parent's entry; low is 0 for a root walk,
        // where any first key passes.
        if (!keys.empty() && low != 0 && keys.front() != low) {
            Fault("btree", what + " at " + Hex(offset) + ": first key " + Hex(keys.front()) +
                               " differs from its parent's entry " + Hex(low));
        }
    }

    // ---- Blocks ----
    std::size_t BlockAlignment() const { return BlockTrailerLayoutFor(rules_).slot_size; }
    std::size_t TrailerLength() const { return BlockTrailerLayoutFor(rules_).trailer_length; }

    void AddBlock(const BbtEntry& e) {
        ++result_.blocks;
        // The low bit of a bid is cleared for the key, so both values of that bit find the same
        // block.
        const std::uint64_t key = ansi_ ? e.bid & 0xFFFFFFFE : e.bid & ~std::uint64_t{1};
        // The extent on disk is data plus trailer rounded up to the slot size; with a 64-byte slot
        // and a 16-byte trailer, a 100-byte block takes (100 + 16 + 63) / 64 * 64 = 128 bytes.
        const std::uint64_t total = (e.size + TrailerLength() + BlockAlignment() - 1) / BlockAlignment() * BlockAlignment();
        // A block must start 64-byte aligned, at or after the first map, and end inside the file;
        // one that fails is counted but not registered, so a node naming it faults as a missing
        // reference.
        if (e.offset < kFirstAMap || e.offset % 64 != 0 || e.offset + total > file_size_) {
            Fault("block", "block " + Hex(e.bid) + " at " + Hex(e.offset) + " is not inside the file");
            return;
        }
        blocks_[key] = {e.offset, e.size, 0};
        Reach(e.offset, total);
        const std::vector<std::uint8_t> bytes = Read(e.offset, total);
        const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules_);
        const std::size_t t = total - TrailerLength();
        // The layout's field offsets count from the start of a slot that ends with the trailer;
        // subtracting base turns them into offsets from the trailer's start at t.
        const std::size_t base = layout.slot_size - layout.trailer_length;
        const std::uint16_t cb = ReadLe16(&bytes[t + layout.cb_offset - base]);
        const std::uint16_t sig = ReadLe16(&bytes[t + layout.sig_offset - base]);
        const std::uint32_t crc = ReadLe32(&bytes[t + layout.crc_offset - base]);
        const std::uint64_t bid = layout.wide_bid ? ReadLe64(&bytes[t + layout.bid_offset - base])
                                                  : ReadLe32(&bytes[t + layout.bid_offset - base]);
        const std::string name = "block " + Hex(e.bid) + " at " + Hex(e.offset);
        if (cb != e.size) Fault("block", name + ": trailer size " + std::to_string(cb) + ", B-tree size " + std::to_string(e.size));
        if (bid != e.bid) Fault("block", name + ": trailer bid " + Hex(bid));
        if (sig != ComputeBlockSig64(e.offset, e.bid)) Fault("block", name + ": wSig does not match");
        // The CRC covers the stored data bytes, capped at the trailer's start so that a size
        // larger than the buffer never runs into the trailer.
        if (crc != PstCrc32(0, bytes.data(), std::min<std::uint32_t>(e.size, static_cast<std::uint32_t>(t)))) {
            Fault("block", name + ": CRC does not match");
        }
    }

    // The stored bytes of a block, decoded when it is a data block.
    const BlockInfo* FindBlock(std::uint64_t bid) {
        // Masks the low bit as AddBlock does; null when the block B-tree has no such entry or the
        // block lay outside the file.
        const auto it = blocks_.find(ansi_ ? bid & 0xFFFFFFFE : bid & ~std::uint64_t{1});
        return it == blocks_.end() ? nullptr : &it->second;
    }
    // Bit 1 of a bid marks an internal block, a data-tree index or subnode tree block, which
    // BlockBytes never decodes.
    bool IsInternal(std::uint64_t bid) const { return (bid & 2) != 0; }

    // Reads the stored size, inflates 4K blocks that look compressed, then decodes only data
    // blocks, with the header's crypt method and the low 32 bits of the bid.
    std::vector<std::uint8_t> BlockBytes(std::uint64_t bid, const BlockInfo& block) {
        std::vector<std::uint8_t> bytes = Read(block.offset, block.size);
        // 4K files compress data and internal blocks alike.
        if (four_k_ && LooksZlibCompressed(bytes)) bytes = InflateBlock(bytes);
        if (!IsInternal(bid)) {
            DecodeBlock(bytes.data(), bytes.size(), static_cast<std::uint32_t>(bid), header_.crypt_method);
        }
        return bytes;
    }

    // ---- Nodes ----
    void CheckNode(const NbtEntry& node) {
        ++result_.nodes;
        const std::string name = "node " + Hex(node.nid);
        std::vector<std::vector<std::uint8_t>> data;
        // A node without data (bidData 0) is an empty node, as the mail
        // client leaves its search queues.
        if (node.bid_data != 0) {
            // All data blocks of the node are gathered in tree order, and CheckHeap takes each of
            // them as one heap page.
            CollectData(node.bid_data, name, data);
            CheckHeap(data, name);
        }
        // The subnode tree is walked even when the node has no data of its own.
        if (node.bid_sub != 0) CheckSubnodeTree(node.bid_sub, name, 0);
    }

    // Resolves a data tree into its data blocks (decoded), checking index blocks.
    void CollectData(std::uint64_t bid, const std::string& owner, std::vector<std::vector<std::uint8_t>>& out) {
        const BlockInfo* block = FindBlock(bid);
        if (block == nullptr) {
            Fault("reference", owner + " names block " + Hex(bid) + ", which is not in the block B-tree");
            return;
        }
        // Every naming raises the count, also when one block is named by several trees or twice by
        // one.
        const_cast<BlockInfo*>(block)->references++;
        std::vector<std::uint8_t> bytes = BlockBytes(bid, *block);
        if (!IsInternal(bid)) {
            out.push_back(std::move(bytes));
            return;
        }
        // An index block starts with 0x01, a level byte of 1 or 2, a 16-bit entry count and a
        // 32-bit byte total, then the child bids; with 4-byte ANSI bids, a count of 3 needs 8 + 3
        // * 4 = 20 bytes.
        if (bytes.size() < 8 || bytes[0] != 0x01 || (bytes[1] != 1 && bytes[1] != 2)) {
            Fault("datatree", owner + ": block " + Hex(bid) + " is internal but not a data tree index");
            return;
        }
        const std::size_t id = ansi_ ? 4 : 8;
        const std::uint16_t count = ReadLe16(&bytes[2]);
        const std::uint32_t total = ReadLe32(&bytes[4]);
        if (8 + std::size_t{count} * id > bytes.size()) {
            Fault("datatree", owner + ": index block " + Hex(bid) + " lists more entries than it holds");
            return;
        }
        // Marks where this index's data blocks begin in out, so the sum below counts only blocks
        // collected under this index.
        const std::size_t before = out.size();
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t child = ansi_ ? ReadLe32(&bytes[8 + i * id]) : ReadLe64(&bytes[8 + i * id]);
            // Level 1 must name data blocks and level 2 index blocks; a mismatch is reported and
            // the child is still followed.
            if (bytes[1] == 1 && IsInternal(child)) Fault("datatree", owner + ": XBLOCK " + Hex(bid) + " names an index block");
            if (bytes[1] == 2 && !IsInternal(child)) Fault("datatree", owner + ": XXBLOCK " + Hex(bid) + " names a data block");
            CollectData(child, owner, out);
        }
        // Sums every data block collected below this index, nested levels included, and compares
        // that with the stated total.
        for (std::size_t i = before; i < out.size(); ++i) sum += out[i].size();
        if (sum != total) {
            Fault("datatree", owner + ": index block " + Hex(bid) + " says " + std::to_string(total) + " bytes, its blocks hold " +
                                  std::to_string(sum));
        }
    }

    void CheckSubnodeTree(std::uint64_t bid, const std::string& owner, int depth) {
        if (depth > kMaxDepth) {
            Fault("subnode", owner + ": subnode trees nested too deeply");
            return;
        }
        // A subnode block already walked is skipped without a fault, so shared or cyclic subnode
        // trees are checked once and the walk ends.
        if (!visited_subnode_blocks_.insert(bid).second) return;
        const BlockInfo* block = FindBlock(bid);
        if (block == nullptr) {
            Fault("reference", owner + " names subnode block " + Hex(bid) + ", which is not in the block B-tree");
            return;
        }
        const_cast<BlockInfo*>(block)->references++;
        const std::vector<std::uint8_t> bytes = BlockBytes(bid, *block);
        const std::size_t header = ansi_ ? 4 : 8;
        // A subnode tree block must be internal, start with 0x02 and have level 0 for a leaf or 1
        // above it.
        if (!IsInternal(bid) || bytes.size() < header || bytes[0] != 0x02 || bytes[1] > 1) {
            Fault("subnode", owner + ": block " + Hex(bid) + " is not a subnode tree block");
            return;
        }
        const bool leaf = bytes[1] == 0;
        const std::size_t id = ansi_ ? 4 : 8;
        // Leaf entries hold a node id, a data bid and a subnode bid, the entries above hold a key
        // and a child bid; with 8-byte ids that gives 24-byte and 16-byte entries.
        const std::size_t entry = leaf ? 3 * id : 2 * id;
        const std::uint16_t count = ReadLe16(&bytes[2]);
        if (header + std::size_t{count} * entry > bytes.size()) {
            Fault("subnode", owner + ": subnode block " + Hex(bid) + " lists more entries than it holds");
            return;
        }
        auto read_id = [&](std::size_t at) { return ansi_ ? ReadLe32(&bytes[at]) : ReadLe64(&bytes[at]); };
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = header + i * entry;
            // Only the low 32 bits name the subnode; the rest may hold anything.
            const std::uint64_t nid = read_id(at) & 0xFFFFFFFF;
            // Entry ids must rise strictly within one block; order across blocks is not compared.
            if (i > 0 && nid <= previous) {
                Fault("subnode", owner + ": subnode block " + Hex(bid) + " entries out of order (" + Hex(previous) +
                                     " before " + Hex(nid) + ")");
            }
            previous = nid;
            const std::string name = owner + "/" + Hex(nid);
            if (leaf) {
                std::vector<std::vector<std::uint8_t>> data;
                // A subnode's data is resolved and heap-checked like a node's, and its own subnode
                // tree is walked one level deeper.
                CollectData(read_id(at + id), name, data);
                CheckHeap(data, name);
                const std::uint64_t sub = read_id(at + 2 * id);
                if (sub != 0) CheckSubnodeTree(sub, name, depth + 1);
            } else {
                // Entries above the leaves keep the owner's name, since only leaf entries name
                // subnodes.
                CheckSubnodeTree(read_id(at + id), owner, depth + 1);
            }
        }
    }

    // ---- Heaps ----
    static bool IsHeapClient(std::uint8_t client) {
        // Only a first data block whose client byte is one of these is checked as a heap.
        switch (client) {
            case 0x6C: case 0x7C: case 0x8C: case 0x9C: case 0xA5: case 0xAC: case 0xB5: case 0xBC: case 0xCC:
                return true;
            default:
                return false;
        }
    }

    void CheckHeap(const std::vector<std::vector<std::uint8_t>>& pages, const std::string& owner) {
        // Data that is no heap, being too short, lacking 0xEC at byte 2 or having another client
        // byte, is skipped without a fault.
        if (pages.empty() || pages[0].size() < 12 || pages[0][2] != 0xEC || !IsHeapClient(pages[0][3])) return;
        ++result_.heaps;
        for (std::size_t k = 0; k < pages.size(); ++k) {
            const std::vector<std::uint8_t>& page = pages[k];
            // Page 0 has a 12-byte header, pages 8, 136, 264 and so on (k % 128 == 8) have 66
            // bytes, and all others 2 bytes.
            const std::size_t header = k == 0 ? 12 : k % 128 == 8 ? 66 : 2;
            const std::string name = owner + " heap page " + std::to_string(k);
            if (page.size() < header + 4) {
                Fault("heap", name + " is too short");
                continue;
            }
            const std::uint16_t map = ReadLe16(page.data());
            // The page map must start after the header and leave room for its 4-byte head inside
            // the page.
            if (map < header || std::size_t{map} + 4 > page.size()) {
                Fault("heap", name + ": page map offset " + std::to_string(map) + " is outside the page");
                continue;
            }
            const std::uint16_t allocations = ReadLe16(&page[map]);
            // The map holds the allocation count, then allocations + 1 start offsets from map + 4;
            // 3 allocations need 4 + 2 * 4 = 12 bytes from map.
            if (std::size_t{map} + 4 + 2 * (std::size_t{allocations} + 1) > page.size()) {
                Fault("heap", name + ": page map lists more items than the page holds");
                continue;
            }
            std::uint16_t previous = static_cast<std::uint16_t>(header);
            // Starts must not fall from the header's end onward and must not pass the map; the
            // first bad start ends the scan of that page.
            for (std::size_t i = 0; i <= allocations; ++i) {
                const std::uint16_t start = ReadLe16(&page[map + 4 + 2 * i]);
                if (start < previous || start > map) {
                    Fault("heap", name + ": item " + std::to_string(i) + " starts at " + std::to_string(start) +
                                      ", outside " + std::to_string(previous) + ".." + std::to_string(map));
                    break;
                }
                if (i == 0 && start != header) Fault("heap", name + ": the first item does not follow the header");
                previous = start;
            }
        }
        // Only heaps with client byte 0x7C go on to the table checks.
        if (pages[0][3] == 0x7C) CheckTableContext(pages, owner);
    }

    // The bytes of the heap item a HID names; false when it names none (not
    // a HID, no such page, or an index past the page's items).
    static bool HeapItem(const std::vector<std::vector<std::uint8_t>>& pages, std::uint32_t hid,
                         std::span<const std::uint8_t>& item) {
        // A HID packs a 5-bit type that must be 0, an 11-bit item index from 1 and a 16-bit page
        // index; 0x20 names item 1 of page 0, 0x10040 item 2 of page 1.
        const std::uint32_t index = (hid >> 5) & 0x7FF;
        const std::uint32_t page_index = hid >> 16;
        if ((hid & 0x1F) != 0 || index == 0 || page_index >= pages.size()) return false;
        const std::vector<std::uint8_t>& page = pages[page_index];
        if (page.size() < 2) return false;
        const std::size_t map = ReadLe16(page.data());
        if (map + 4 > page.size()) return false;
        const std::size_t allocations = ReadLe16(&page[map]);
        if (index > allocations || map + 4 + 2 * (allocations + 1) > page.size()) return false;
        // Item i spans from the (i - 1)-th to the i-th start offset of its page's map.
        const std::size_t start = ReadLe16(&page[map + 4 + 2 * (index - 1)]);
        const std::size_t end = ReadLe16(&page[map + 4 + 2 * index]);
        if (start > end || end > map) return false;
        item = std::span<const std::uint8_t>(page).subspan(start, end - start);
        return true;
    }

    // A table context's header as the reader needs it: the user root names
    // the table info, the table info names a row index of 4-byte keys, and
    // every page of the row index is in the heap, with whole records.
    void CheckTableContext(const std::vector<std::vector<std::uint8_t>>& pages, const std::string& owner) {
        const std::string name = owner + " table";
        std::span<const std::uint8_t> info;
        // The heap's user root, read from bytes 4 to 7 of page 0, must name the table info item.
        if (!HeapItem(pages, ReadLe32(&pages[0][4]), info)) {
            Fault("table", name + ": the heap's user root " + Hex(ReadLe32(&pages[0][4])) + " names no item");
            return;
        }
        // The table info must have at least 22 bytes and start with 0x7C; its byte 1 gives a
        // column count of 8 bytes each after those 22.
        if (info.size() < 22 || info[0] != 0x7C) {
            Fault("table", name + ": the table info is too short or has no table signature");
            return;
        }
        // Too many columns is reported, but the row index is still checked.
        if (22 + 8 * std::size_t{info[1]} > info.size()) {
            Fault("table", name + ": the table info lists more columns than it holds");
        }
        const std::uint32_t row_index = ReadLe32(&info[10]);
        std::span<const std::uint8_t> index;
        if (!HeapItem(pages, row_index, index)) {
            Fault("table", name + ": the row index " + Hex(row_index) + " names no item");
            return;
        }
        // Leaf records hold a 4-byte row id and a position of 2 bytes in ANSI files and 4
        // otherwise, so leaf records are 6 or 8 bytes.
        const std::uint8_t position_size = ansi_ ? 2 : 4;
        // The row index header must be at least 8 bytes: 0xB5, a key size of 4, the position size,
        // the level count and the root HID.
        if (index.size() < 8 || index[0] != 0xB5 || index[1] != 4 || index[2] != position_size) {
            Fault("table", name + ": the row index is not a B-tree on the heap of row ids and positions");
            return;
        }
        const int levels = index[3];
        const std::uint32_t root = ReadLe32(&index[4]);
        if (root == 0) return;  // a table of no rows
        // The level count is checked before any recursion, so it also bounds the depth of
        // CheckRowIndexPage.
        if (levels > kMaxRowIndexLevels) {
            Fault("table", name + ": the row index has " + std::to_string(levels) + " levels");
            return;
        }
        std::unordered_set<std::uint32_t> seen;
        CheckRowIndexPage(pages, root, levels, 4u + position_size, name, seen);
    }

    void CheckRowIndexPage(const std::vector<std::vector<std::uint8_t>>& pages, std::uint32_t hid, int levels,
                           std::size_t leaf_record, const std::string& name, std::unordered_set<std::uint32_t>& seen) {
        // A page named twice ends that branch, which also stops a cyclic index.
        if (!seen.insert(hid).second) {
            Fault("table", name + ": the row index names page " + Hex(hid) + " twice");
            return;
        }
        std::span<const std::uint8_t> page;
        if (!HeapItem(pages, hid, page)) {
            Fault("table", name + ": the row index's page " + Hex(hid) + " names no item");
            return;
        }
        // Leaf pages hold records of leaf_record bytes; the pages above hold 8-byte records of a
        // key and a child HID.
        const std::size_t record = levels == 0 ? leaf_record : 8;
        if (page.size() % record != 0) {
            Fault("table", name + ": the row index's page " + Hex(hid) + " does not hold whole records");
        }
        if (levels == 0) return;
        // Each child HID sits at byte 4 of its record; a trailing partial record is already
        // reported and is not followed.
        for (std::size_t at = 0; at + record <= page.size(); at += record) {
            CheckRowIndexPage(pages, ReadLe32(&page[at + 4]), levels - 1, leaf_record, name, seen);
        }
    }

    // ---- Allocation maps ----
    void CheckAllocationMaps() {
        // One map's 496 bytes hold 8 bits each, one per 64-byte unit, so each map covers 496 * 8 *
        // 64 = 253,952 bytes.
        constexpr std::uint64_t kInterval = 496 * 8 * 64;
        constexpr std::uint64_t kPage = 512;
        if (file_size_ <= kFirstAMap) {
            Fault("amap", "the file ends before its first allocation map");
            return;
        }
        // Rounds up; a file that ends one byte into a second stretch gets 2 intervals and the
        // fault below.
        const std::uint64_t intervals = (file_size_ - kFirstAMap + kInterval - 1) / kInterval;
        if ((file_size_ - kFirstAMap) % kInterval != 0) {
            Fault("amap", "the file does not end at the end of an allocation map's stretch");
        }
        // Map pages are reachable too.
        std::vector<std::uint64_t> map_pages;
        // Each stretch starts with its allocation map; every 8th stretch adds a page map, from
        // stretch 128 every 496th adds another page, and from stretch 8192 every 31,744th adds one
        // more, each right after the previous page.
        for (std::uint64_t i = 0; i < intervals; ++i) {
            const std::uint64_t amap = kFirstAMap + i * kInterval;
            std::uint64_t next = amap + kPage;
            map_pages.push_back(amap);
            if (i % 8 == 0) map_pages.push_back(next), next += kPage;
            if (i >= 128 && (i - 128) % 496 == 0) map_pages.push_back(next), next += kPage;
            if (i >= 8192 && (i - 8192) % (496 * 8 * 8) == 0) map_pages.push_back(next);
        }
        for (std::uint64_t page : map_pages) Reach(page, kPage);
        // Sorting by offset lets each range be compared only with the one before it.
        std::sort(reachable_.begin(), reachable_.end());
        for (std::size_t i = 1; i < reachable_.size(); ++i) {
            if (reachable_[i].first < reachable_[i - 1].first + reachable_[i - 1].second) {
                Fault("overlap", "bytes at " + Hex(reachable_[i].first) + " are used twice");
            }
        }

        std::uint64_t free_total = 0;
        std::size_t next_range = 0;
        std::vector<std::uint32_t> free_per_map;
        for (std::uint64_t i = 0; i < intervals; ++i) {
            const std::uint64_t start = kFirstAMap + i * kInterval;
            const std::vector<std::uint8_t> page = Read(start, kPage);
            // Map pages carry their own offset as their bid and a zero signature.
            CheckPageTrailer(page, start, kPageTypeAllocMap, start, false, "allocation map");
            if (i % 8 == 0) {
                const std::vector<std::uint8_t> pmap = Read(start + kPage, kPage);
                CheckPageTrailer(pmap, start + kPage, kPageTypePageMap, start + kPage, false, "page map");
            }
            // Which 64-byte units of this stretch are reachable.
            std::vector<bool> used(kInterval / 64, false);
            // next_range moves forward through the sorted ranges; a range that runs into the next
            // stretch stays current, so that stretch marks its remaining units too.
            while (next_range < reachable_.size() && reachable_[next_range].first < start + kInterval) {
                const auto [offset, size] = reachable_[next_range];
                for (std::uint64_t at = std::max(offset, start); at < std::min(offset + size, start + kInterval); at += 64) {
                    used[(at - start) / 64] = true;
                }
                if (offset + size > start + kInterval) break;  // continues into the next stretch
                ++next_range;
            }
            const std::size_t bitmap = ansi_ ? 4 : 0;
            std::uint32_t free_units = 0, lost = 0, leaked = 0;
            std::uint64_t first_lost = 0, first_leaked = 0;
            // Units past the end of the file are left out, for a last stretch that the file does
            // not fill.
            const std::uint64_t units = std::min<std::uint64_t>(used.size(), (file_size_ - start + 63) / 64);
            for (std::uint64_t unit = 0; unit < units; ++unit) {
                // The ANSI map has four bytes of padding before its bits.
                const bool marked = (page[bitmap + unit / 8] & (0x80 >> (unit % 8))) != 0;
                if (!marked) ++free_units;
                // Lost units are reachable yet marked free; leaked units are marked in use yet not
                // reachable. Only the first of each is reported by offset.
                if (used[unit] && !marked && lost++ == 0) first_lost = start + unit * 64;
                if (!used[unit] && marked && leaked++ == 0) first_leaked = start + unit * 64;
            }
            free_per_map.push_back(free_units);
            // Free units count in 64-byte units, so the total is in bytes, as the header's free
            // field is compared.
            free_total += std::uint64_t{free_units} * 64;
            if (lost != 0) {
                Fault("amap", "allocation map at " + Hex(start) + ": " + std::to_string(lost) +
                                  " units in use are marked free, the first at " + Hex(first_lost));
            }
            if (leaked != 0) {
                Fault("amap", "allocation map at " + Hex(start) + ": " + std::to_string(leaked) +
                                  " units marked in use are not reachable, the first at " + Hex(first_leaked));
            }
        }
        if (!ansi_) {
            if (amap_free_ != free_total) {
                Fault("amap", "header says " + std::to_string(amap_free_) + " free bytes, the maps " +
                                  std::to_string(free_total));
            }
            // The last map is the start of the last stretch, from kFirstAMap plus intervals - 1
            // stretches.
            if (amap_last_ != kFirstAMap + (intervals - 1) * kInterval) Fault("amap", "ibAMapLast is not the last allocation map");
        }
        // The density list came with the Unicode layout.
        if (!ansi_) CheckDensityList(free_per_map);
    }

    void CheckDensityList(const std::vector<std::uint32_t>& free_per_map) {
        const std::vector<std::uint8_t> page = Read(kDensityList, 512);
        const std::size_t t = TrailerStart();
        if (page[t] != kPageTypeDensityList) {
            Fault("dlist", "no density list page at " + Hex(kDensityList));
            return;
        }
        if (ReadLe32(&page[PageCrcOffset(rules_)]) != PstCrc32(0, page.data(), static_cast<std::uint32_t>(t))) {
            Fault("dlist", "density list CRC does not match");
        }
        // Byte 1 gives the entry count and bytes 4 to 7 the current map index; 4-byte entries
        // follow from byte 8, and the loop stops at the trailer whatever the count says.
        const std::uint8_t count = page[1];
        if (ReadLe32(&page[4]) >= free_per_map.size()) Fault("dlist", "density list's current page is not an allocation map");
        for (std::size_t i = 0; i < count && 8 + 4 * i + 4 <= t; ++i) {
            const std::uint32_t entry = ReadLe32(&page[8 + 4 * i]);
            // Each entry packs a 20-bit map index and a 12-bit free count capped at 0xFFF;
            // 0x00300002 names map 2 with 3 free units.
            const std::uint32_t map = entry & 0xFFFFF;
            const std::uint32_t free = entry >> 20;
            if (map >= free_per_map.size()) {
                Fault("dlist", "density list entry " + std::to_string(i) + " names a missing allocation map");
            } else if (free != std::min<std::uint32_t>(free_per_map[map], 0xFFF)) {
                Fault("dlist", "density list entry " + std::to_string(i) + " says " + std::to_string(free) +
                                   " free units, the map has " + std::to_string(free_per_map[map]));
            }
        }
    }

    ByteSource& file_;
    PstCheckResult& result_;
    SourceHeader header_;
    bool ansi_ = false;
    bool four_k_ = false;
    PageRules rules_ = PageRules::Unicode;
    std::uint64_t file_size_ = 0;
    std::uint64_t nbt_root_bid_ = 0, bbt_root_bid_ = 0;
    std::uint64_t amap_last_ = 0, amap_free_ = 0;
    // Offsets of B-tree pages already walked, in both trees together.
    std::unordered_set<std::uint64_t> visited_pages_;
    std::unordered_set<std::uint64_t> visited_subnode_blocks_;
    // Ordered by masked bid, so the unused-block faults come out in bid order.
    std::map<std::uint64_t, BlockInfo> blocks_;
    std::vector<NbtEntry> nodes_;
    // Node id to parent id, filled during the node B-tree walk and checked by Run afterwards.
    std::unordered_map<std::uint64_t, std::uint64_t> parents_;
    // Offset and length of every page, block and map page read, in the order they were reached
    // until CheckAllocationMaps sorts them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reachable_;
    std::map<std::string, std::size_t> fault_counts_;
};

}  // namespace

// An open failure becomes a single open fault, with no other counts set.
PstCheckResult CheckPstFile(const std::filesystem::path& path) {
    PstCheckResult result;
    std::error_code error;
    auto file = FileByteSource::Open(path, error);
    if (!file) {
        result.faults.push_back("open: cannot open " + path.string());
        return result;
    }
    Checker(*file, result).Run();
    return result;
}

// Runs the same check over a source the caller already holds and keeps owning.
PstCheckResult CheckPstSource(ByteSource& source) {
    PstCheckResult result;
    Checker(source, result).Run();
    return result;
}

}  // namespace pst::testing
