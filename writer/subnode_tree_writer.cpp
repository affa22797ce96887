/*
 * Builds a node's subnode tree from its entries: sorts them by NID, packs them into leaf blocks of
 * at most kLeafMax entries each, and when more than one leaf is needed writes a single index block
 * over the leaves. Only these two levels are ever built, which caps how many entries one node can
 * have.
 */
#include "writer/subnode_tree_writer.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace pst::writer {
namespace {

constexpr std::size_t kHeader = 8;  // btype, cLevel, cEnt, dwPadding
constexpr std::size_t kLeafEntry = 24;
constexpr std::size_t kIndexEntry = 16;
constexpr std::size_t kLeafMax = (kMaxBlockData - kHeader) / kLeafEntry;    // 340
constexpr std::size_t kIndexMax = (kMaxBlockData - kHeader) / kIndexEntry;  // 510

std::vector<std::uint8_t> BlockHeader(std::uint8_t level, std::size_t count, std::size_t entry_size) {
    std::vector<std::uint8_t> block(kHeader + count * entry_size, 0);
    block[0] = 0x02;
    block[1] = level;
    WriteLe16(&block[2], static_cast<std::uint16_t>(count));
    return block;
}

}  // namespace

std::uint64_t WriteSubnodeTree(NdbWriter& file, std::vector<SubnodeEntry> entries) {
    if (entries.empty()) return 0;
    std::sort(entries.begin(), entries.end(), [](const SubnodeEntry& a, const SubnodeEntry& b) { return a.nid < b.nid; });
    // With one index level the most entries one tree can hold is kLeafMax * kIndexMax (340 * 510 =
    // 173,400); for example, 341 entries need two leaves and one index block.
    if (entries.size() > kLeafMax * kIndexMax) throw WriteError("Too many parts in one item");

    std::vector<std::pair<std::uint32_t, std::uint64_t>> leaves;
    for (std::size_t at = 0; at < entries.size(); at += kLeafMax) {
        const std::size_t n = std::min(kLeafMax, entries.size() - at);
        std::vector<std::uint8_t> block = BlockHeader(0, n, kLeafEntry);
        for (std::size_t k = 0; k < n; ++k) {
            std::uint8_t* entry = &block[kHeader + k * kLeafEntry];
            WriteLe64(entry, entries[at + k].nid);
            WriteLe64(entry + 8, entries[at + k].bid_data);
            WriteLe64(entry + 16, entries[at + k].bid_sub);
        }
        // The entries are sorted, so each leaf's first NID is its smallest, and it serves as that
        // leaf's key in the index block.
        leaves.emplace_back(entries[at].nid, file.WriteBlock(block, true));
    }
    // A single leaf is the whole tree and has no index block above it.
    if (leaves.size() == 1) return leaves.front().second;

    std::vector<std::uint8_t> block = BlockHeader(1, leaves.size(), kIndexEntry);
    for (std::size_t k = 0; k < leaves.size(); ++k) {
        WriteLe64(&block[kHeader + k * kIndexEntry], leaves[k].first);
        WriteLe64(&block[kHeader + k * kIndexEntry + 8], leaves[k].second);
    }
    return file.WriteBlock(block, true);
}

}  // namespace pst::writer
