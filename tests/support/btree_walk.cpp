/*
 * Walks a file's node and block B-trees breadth first from their roots to gather every leaf entry,
 * and builds message helpers on that walk. Each normal message node's property context is read in
 * node-tree order and handed to a callback that can stop the walk. FirstMessageBag and
 * FirstRowMatrixInASubnode stop at the first message the caller's predicate accepts. The
 * row-matrix search also reads the table's own subnode tree and raw leaf block to report file
 * offsets a test can damage.
 */
#include "support/btree_walk.h"

#include <algorithm>

#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/page_layout.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "platform/little_endian.h"
#include "support/fixtures.h"

namespace pst::testing {
namespace {

// Pages come off the front of a queue, so the walk is breadth first. The visited set means no page
// is read twice, so a tree whose child links loop still ends. Offsets past the file's end are
// skipped before reading. A page that AcceptBTreePage rejects for the expected tree type is
// dropped together with its whole subtree.
template <typename Leaf>
void Walk(CPstRecovery& session, std::uint64_t root, bool bbt, Leaf&& on_leaf) {
    PageSet visited;
    std::deque<std::uint64_t> pages{root};
    while (!pages.empty()) {
        const std::uint64_t at = pages.front();
        pages.pop_front();
        if (!visited.insert(at).second || at >= session.reader.source_file.Size()) continue;
        std::array<std::uint8_t, 4096> buffer;
        const auto page = ReadPage(session.reader, at, buffer);
        BTreePageInfo info;
        if (!AcceptBTreePage(page, session.reader.Rules(), bbt ? kPageTypeBbt : kPageTypeNbt, PageCheck::Linked, info)) {
            continue;
        }
        if (info.level == 0) {
            on_leaf(page, info);
        } else {
            for (const BTreeChild& child : ReadIntermediatePage(page, session.reader.Rules(), info)) {
                pages.push_back(child.page_offset);
            }
        }
    }
}

}  // namespace

std::vector<NbtEntry> AllNodes(CPstRecovery& session) {
    std::vector<NbtEntry> nodes;
    Walk(session, session.reader.nbt_root, false, [&](auto page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count; ++i) nodes.push_back(ReadNbtLeafEntry(page, session.reader.Rules(), info, i));
    });
    return nodes;
}

std::vector<BbtEntry> AllBlocks(CPstRecovery& session) {
    std::vector<BbtEntry> blocks;
    Walk(session, session.reader.bbt_root, true, [&](auto page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count; ++i) blocks.push_back(ReadBbtLeafEntry(page, session.reader.Rules(), info, i));
    });
    return blocks;
}

namespace {

// Reads the property context of every message node in node order until
// visit returns false.
void VisitMessageBags(CPstRecovery& session, const std::function<bool(const NbtEntry&, CPropertyBag&)>& visit) {
    for (const NbtEntry& node : AllNodes(session)) {
        // Nodes with no data block, or whose NID type is not a normal message, have no property
        // context and are skipped. Read results are discarded, so visit still runs after a failed
        // read, with the bag as the read left it.
        if (node.bid_data == 0 || NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalMessage) continue;
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(session.reader, node.bid_sub, subnodes);
        CDataBlockMap blocks;
        CPropertyBag bag;
        (void)ReadPropertyContext(session.reader, node.bid_data, bag, subnodes, blocks);
        if (!visit(node, bag)) return;
    }
}

}  // namespace

void ForEachMessageBag(CPstRecovery& session, const std::function<void(const NbtEntry&, CPropertyBag&)>& visit) {
    VisitMessageBags(session, [&](const NbtEntry& node, CPropertyBag& bag) {
        visit(node, bag);
        return true;
    });
}

CPropertyBag FirstMessageBag(CPstRecovery& session, const std::function<bool(const CPropertyBag&)>& accepts) {
    CPropertyBag found;
    VisitMessageBags(session, [&](const NbtEntry&, CPropertyBag& bag) {
        if (!accepts(bag)) return true;
        // Returning false stops the walk at the first accepted bag; with no match, found stays
        // default-constructed.
        found = std::move(bag);
        return false;
    });
    return found;
}

std::vector<std::uint8_t> BytesWithNodeTreeRootWiped(const std::filesystem::path& file) {
    CPstRecovery probe({});
    if (!probe.OpenSourceFile(file)) return {};
    std::vector<std::uint8_t> bytes = ReadAllBytes(file);
    const std::uint64_t root = probe.reader.nbt_root;
    if (root < bytes.size()) {
        // At most 512 bytes are zeroed, fewer near the end of the file: a 1000-byte file with its
        // root at 700 gets 300 bytes zeroed. A root at or past the end leaves the bytes unchanged.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(512, bytes.size() - root));
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(root), count, std::uint8_t{0});
    }
    return bytes;
}

RowMatrixBlock FirstRowMatrixInASubnode(CPstRecovery& session, std::uint32_t table_nid,
                                        const std::function<bool(const CPropertyBag&)>& accepts) {
    RowMatrixBlock found;
    VisitMessageBags(session, [&](const NbtEntry& node, CPropertyBag& bag) {
        if (node.bid_sub == 0 || !accepts(bag)) return true;
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(session.reader, node.bid_sub, subnodes);
        const auto table = subnodes.Find(table_nid);
        if (!table) return true;
        std::vector<std::uint8_t> data;
        (void)ReadNode(session.reader, subnodes.data_bid[*table] & ~std::uint64_t{1}, data, nullptr);
        // The table's TCINFO names the row matrix (hnidRows, at offset 14).
        HeapHeader header;
        std::uint32_t start = 0, end = 0;
        if (!ReadHeapHeader(data, header) || header.client != kClientTableContext ||
            !FetchHeapValue(data, header.page_map, header.user_root, nullptr, start, end) || end - start < 22) {
            return true;
        }
        const std::uint32_t matrix_nid = ReadLe32(&data[start + 14]);
        // A row matrix kept on the heap rather than in a subnode does not count, and the walk
        // moves to the next message.
        if (ClassifyHnid(matrix_nid) != HnidKind::Subnode) return true;
        CSubnodeMap table_subnodes;
        (void)ReadSubnodeTree(session.reader, subnodes.sub_bid[*table] & ~std::uint64_t{1}, table_subnodes);
        const auto matrix = table_subnodes.Find(matrix_nid);
        // On failure, size is set back to 0 and the walk continues, so a later message can still
        // match.
        if (!matrix || !FindBlock(session.reader, table_subnodes.data_bid[*matrix], found.offset, found.size).IsFound()) {
            found.size = 0;
            return true;
        }
        found.subject = bag.GetString(kPropSubject, true);
        found.message_bid_sub = node.bid_sub;
        // The matrix's entry in the table's subnode leaf block (SLBLOCK: a
        // header, then NID, data BID and subnode BID per entry).
        std::uint64_t leaf = 0, leaf_size = 0;
        if (FindBlock(session.reader, subnodes.sub_bid[*table], leaf, leaf_size).IsFound()) {
            const bool ansi = session.reader.IsAnsi();
            // Each entry holds a NID, a data BID and a subnode BID, 4 bytes each in ANSI files and
            // 8 otherwise. The data BID therefore sits width bytes into an entry of 3 * width
            // bytes.
            const std::size_t width = ansi ? 4 : 8;
            std::vector<std::uint8_t> block(static_cast<std::size_t>(leaf_size));
            session.reader.source_file.ReadZeroFilled(leaf, block);
            const std::size_t header = ansi ? 4 : 8;
            // Only a block that starts with type 0x02 and level 0 is read as a leaf; otherwise
            // entry_bid_offset stays 0.
            if (block.size() > header && block[0] == 0x02 && block[1] == 0) {
                // The header's count is capped by what fits: a 100-byte Unicode block holds at
                // most (100 - 8) / 24 = 3 entries.
                const std::size_t count = std::min<std::size_t>(ReadLe16(&block[2]), (block.size() - header) / (3 * width));
                for (std::size_t i = 0; i < count; ++i) {
                    const std::size_t at = header + i * 3 * width;
                    if ((ansi ? ReadLe32(&block[at]) : ReadLe64(&block[at])) == matrix_nid) {
                        found.entry_bid_offset = leaf + at + width;
                    }
                }
            }
        }
        // The walk stops once the matrix block is found, even when its leaf entry was not located.
        return false;
    });
    return found;
}

}  // namespace pst::testing
