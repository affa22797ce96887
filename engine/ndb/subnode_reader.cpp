#include "engine/ndb/block_codec.h"
#include "platform/little_endian.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_walker.h"
#include "engine/ndb/subnode_reader.h"

namespace pst {
namespace {

// An index block (SIBLOCK) sits over leaf blocks; allow one level more for
// files that nest deeper, and no further.
constexpr int kMaxSubnodeDepth = 2;

struct SubnodeBlockLayout {
    std::size_t header;
    std::size_t leaf_entry;
    std::size_t index_entry;
    std::size_t id;
};

constexpr SubnodeBlockLayout kAnsiSubnodeBlock{4, 12, 8, 4};
constexpr SubnodeBlockLayout kUnicodeSubnodeBlock{8, 24, 16, 8};

std::uint64_t ReadEntryId(const std::uint8_t* p, std::size_t width) { return width == 4 ? ReadLe32(p) : ReadLe64(p); }

// Files with 4K pages may store a subnode block zlib-compressed like any
// other block; a stored one starts with its type byte, never with zlib's.
void InflateSubnodeBlock(const ReadingContext& context, std::vector<std::uint8_t>& block) {
    if (block.size() > 3 && block[0] != kSubnodeBlockType && LooksZlibCompressed(block)) {
        block = InflateBlock(block, MaxBlockDataSize(context.Rules()));
    }
}

ReadStatus ParseSubnodeBlock(ReadingContext& context, std::span<const std::uint8_t> block, CSubnodeMap& map,
                             int depth, TreeBlockSet& taken) {
    const SubnodeBlockLayout& layout = context.format_kind == 1 ? kAnsiSubnodeBlock : kUnicodeSubnodeBlock;
    const ReadStatus not_subnodes = ReadStatus::Damaged(ReadDamage::kMissingBlock);
    if (block.size() <= layout.header || block[0] != kSubnodeBlockType) return not_subnodes;
    const std::uint8_t level = block[1];
    const std::size_t count = ReadLe16(&block[2]);
    const std::size_t entry_size = level == 0 ? layout.leaf_entry : layout.index_entry;
    if (count == 0 || count > (block.size() - layout.header) / entry_size) return not_subnodes;

    ReadStatus status = ReadStatus::Found();
    if (level == 0) map.Reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = block.data() + layout.header + i * entry_size;
        // NIDs are 32-bit; a Unicode entry's upper half is padding.
        const auto nid = static_cast<std::uint32_t>(ReadEntryId(entry, layout.id));
        if (level == 0) {
            map.Append(nid, ReadEntryId(entry + layout.id, layout.id), ReadEntryId(entry + 2 * layout.id, layout.id));
            continue;
        }
        // An index entry names a child subnode block: follow it, so every
        // subnode of a large message is found.
        const std::uint64_t child_bid = ReadEntryId(entry + layout.id, layout.id);
        if (depth >= kMaxSubnodeDepth) {
            status.MarkDamaged(ReadDamage::kMissingBlock);
            continue;
        }
        std::vector<std::uint8_t> child;
        const ReadStatus read = ReadTreeBlock(context, child_bid, taken, child);
        status.AddPart(read);
        if (!read.IsFound()) continue;
        InflateSubnodeBlock(context, child);
        status.AddPart(ParseSubnodeBlock(context, child, map, depth + 1, taken));
    }
    return status;
}

}  // namespace

ReadStatus ReadSubnodeTree(ReadingContext& context, std::uint64_t bid_sub, CSubnodeMap& map) {
    if (bid_sub == 0) return ReadStatus::Absent();
    // Each physical block of the tree is parsed once, whatever BIDs name it,
    // so the map holds at most the entries the file's blocks hold.
    TreeBlockSet taken;
    std::vector<std::uint8_t> block;
    ReadStatus status = ReadTreeBlock(context, bid_sub, taken, block);
    // A node names its subnode tree: a tree the file does not hold is lost.
    if (status.IsAbsent()) return ReadStatus::Damaged(ReadDamage::kMissingBlock);
    if (!status.IsFound()) return status;
    InflateSubnodeBlock(context, block);
    status.AddPart(ParseSubnodeBlock(context, block, map, 0, taken));
    return status;
}

ReadStatus ParseSubnodeBlock(ReadingContext& context, std::span<const std::uint8_t> block, CSubnodeMap& map) {
    TreeBlockSet taken;
    return ParseSubnodeBlock(context, block, map, 0, taken);
}

ReadStatus ReadSubnodeData(ReadingContext& context, std::uint32_t nid, const CSubnodeMap& map, ByteSink& out,
                           std::uint64_t& bid_sub) {
    const auto index = map.Find(nid);
    if (!index) return ReadStatus::Absent();
    bid_sub = map.sub_bid[*index] & 0xFFFFFFFEull;
    const std::uint64_t bid_data = map.data_bid[*index] & 0xFFFFFFFEull;
    const ReadStatus data =
        (bid_data & 2) ? ReadXBlockTree(context, bid_data, out) : ReadDataBlock(context, bid_data, out);
    // The subnode is there; a data block the file does not hold is lost data.
    return data.IsAbsent() ? ReadStatus::Damaged(ReadDamage::kMissingBlock) : data;
}

}  // namespace pst
