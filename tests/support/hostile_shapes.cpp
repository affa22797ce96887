/*
 * Builds three small 4K-layout files in which one physical block is named by many BIDs, using
 * SyntheticPst. Each shape writes one payload block, registers alias BIDs at its offset and size
 * through Aliases, lists them in an index block at kTreeBid and hands a subnode tree to Finish.
 * Finish adds the folders, the message or map node that owns that tree, and a single leaf page of
 * the node B-tree as the root. The returned HostileShape gives the tree root, the alias count and
 * what one read of the block yields.
 */
#include "support/hostile_shapes.h"

#include <zlib.h>

#include "platform/little_endian.h"
#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/page_layout.h"
#include "support/pst_builder.h"

namespace pst::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr PageRules kRules = PageRules::FourK;
// The largest block data the 4K layout holds.
constexpr std::size_t kBlockData = 65512;
// The subnode NID that both a PC record's value and the first SLBLOCK entry use, so that property
// is read through the hostile tree.
constexpr std::uint32_t kStreamSubnode = 0x803F;

constexpr std::uint64_t kTopPcBid = 0x40;
constexpr std::uint64_t kFolderPcBid = 0x44;
constexpr std::uint64_t kMessagePcBid = 0x48;
constexpr std::uint64_t kMapPcBid = 0x4C;
constexpr std::uint64_t kSubnodeBid = 0x52;   // internal blocks have bit 1 set
constexpr std::uint64_t kTreeBid = 0x56;
// Each payload block takes a BID just below this, and the aliases count up from it.
constexpr std::uint64_t kFirstAlias = 0x10000;

// A data tree block (XBLOCK) or subnode index block (SIBLOCK) over bids.
Bytes IndexBlock(std::uint8_t type, const std::vector<std::uint64_t>& bids, std::uint32_t total) {
    // An XBLOCK entry is one 8-byte BID; an SIBLOCK entry is a NID followed by a BID, 16 bytes.
    const std::size_t width = type == 0x01 ? 8 : 16;
    Bytes block(8 + width * bids.size(), 0);
    block[0] = type;
    block[1] = 1;
    WriteLe16(&block[2], static_cast<std::uint16_t>(bids.size()));
    // Only the XBLOCK carries the total data size, at offset 4; an SIBLOCK leaves those bytes
    // zero.
    if (type == 0x01) WriteLe32(&block[4], total);
    for (std::size_t i = 0; i < bids.size(); ++i) {
        if (type == 0x01) {
            WriteLe64(&block[8 + i * width], bids[i]);
        } else {
            WriteLe64(&block[8 + i * width], 0x1000 + 32 * i);  // first NID below the entry
            WriteLe64(&block[8 + i * width + 8], bids[i]);
        }
    }
    return block;
}

// A subnode leaf block (SLBLOCK) with count entries.
Bytes SubnodeLeaf(std::size_t count, std::uint64_t first_data_bid) {
    Bytes block(8 + 24 * count, 0);
    block[0] = 0x02;
    WriteLe16(&block[2], static_cast<std::uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Only the first entry is kStreamSubnode; entry 1 gets 0x1000 + 32 + 0x1F = 0x103F, and
        // every entry names the same first_data_bid.
        WriteLe64(&block[8 + 24 * i], i == 0 ? kStreamSubnode : 0x1000 + 32 * i + 0x1F);
        WriteLe64(&block[8 + 24 * i + 8], first_data_bid);
    }
    return block;
}

// A message with a subject and, stored in subnode kStreamSubnode, its
// transport headers.
Bytes MessageWithHeadersInSubnode() {
    // items[1] starts empty and the loop appends the three PC records; the third record's value is
    // kStreamSubnode, not a HeapId, so the headers come from the subnode.
    std::vector<Bytes> items = {BthHeader(2, 6, HeapId(2)), {}, {'I', 0, 'P', 0, 'M', 0, '.', 0, 'N', 0, 'o', 0, 't', 0, 'e', 0},
                                {'H', 0, 'i', 0}};
    for (const Bytes& record : {PcRecord(0x001A, 0x001F, HeapId(3)), PcRecord(0x0037, 0x001F, HeapId(4)),
                                PcRecord(0x007D, 0x001F, kStreamSubnode)}) {
        items[1].insert(items[1].end(), record.begin(), record.end());
    }
    return MakeHeap(0xBC, HeapId(1), items);
}

// The name-to-id map node: one GUID in its GUID stream, the entry stream in
// subnode kStreamSubnode.
Bytes MapNodeWithStreamInSubnode() {
    std::vector<Bytes> items = {BthHeader(2, 6, HeapId(2)), {}, Bytes(16, 0xAB)};
    for (const Bytes& record : {PcRecord(0x0002, 0x0102, HeapId(3)), PcRecord(0x0003, 0x0102, kStreamSubnode)}) {
        items[1].insert(items[1].end(), record.begin(), record.end());
    }
    return MakeHeap(0xBC, HeapId(1), items);
}

// Adds the folders (and the message, when its subnode tree is given) and
// builds the file.
Bytes Finish(SyntheticPst& image, std::uint64_t message_bid_sub, std::uint64_t map_bid_sub) {
    image.AddBlock(kTopPcBid, FolderPropertyContext("Top of Personal Folders"));
    image.AddBlock(kFolderPcBid, FolderPropertyContext("Inbox", "IPF.Note"));
    // The map node always exists but gets a data block only when a subnode tree is given for it.
    std::vector<NbtEntry> nodes = {{0x61, map_bid_sub != 0 ? kMapPcBid : 0, map_bid_sub, 0},
                                   {0x122, kTopPcBid, 0, 0x122},
                                   {kHostileFolderNid, kFolderPcBid, 0, 0x122}};
    if (map_bid_sub != 0) image.AddBlock(kMapPcBid, MapNodeWithStreamInSubnode());
    if (message_bid_sub != 0) {
        image.AddBlock(kMessagePcBid, MessageWithHeadersInSubnode());
        nodes.push_back({kHostileMessageNid, kMessagePcBid, message_bid_sub, kHostileFolderNid});
    }
    Bytes entries;
    for (const NbtEntry& node : nodes) {
        const Bytes entry = NbtLeafEntry(kRules, node);
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    const BTreePageLayout& layout = BTreePageLayoutFor(kRules);
    // A single level-0 leaf page holds all three or four node entries and is passed to Build as
    // the root.
    const std::uint64_t root = image.AddPage(MakeBTreePage(kRules, kPageTypeNbt, 0,
                                                           static_cast<std::uint16_t>(nodes.size()),
                                                           layout.nbt_leaf_max, layout.nbt_leaf_entry_size, entries));
    return image.Build(root);
}

// With the default step of 4, three aliases are 0x10000, 0x10004 and 0x10008, all naming the same
// offset and size.
std::vector<std::uint64_t> Aliases(SyntheticPst& image, std::uint64_t offset, std::size_t size, std::size_t count,
                                   std::uint64_t step = 4) {
    std::vector<std::uint64_t> bids;
    for (std::size_t i = 0; i < count; ++i) {
        bids.push_back(kFirstAlias + step * i);
        image.NameBlock(bids.back(), offset, static_cast<std::uint16_t>(size));
    }
    return bids;
}

}  // namespace

HostileShape NamedMapManyNames() {
    SyntheticPst image(kRules);
    // 65512 bytes is 8189 eight-byte entries, each a 32-bit id 0x8000 + i, a 16-bit 3 << 1 and the
    // 16-bit index i.
    Bytes entries(kBlockData / 8 * 8, 0);
    for (std::size_t i = 0; i < entries.size() / 8; ++i) {
        WriteLe32(&entries[8 * i], static_cast<std::uint32_t>(0x8000 + i));
        WriteLe16(&entries[8 * i + 4], 3 << 1);  // numeric, the first stream GUID
        WriteLe16(&entries[8 * i + 6], static_cast<std::uint16_t>(i));
    }
    const std::uint64_t at = image.AddBlock(kFirstAlias - 4, entries);
    constexpr std::size_t kNames = 2000;
    const auto bids = Aliases(image, at, entries.size(), kNames);
    // The stated total is 2000 × 65512 = 131,024,000 bytes, which still fits in 32 bits.
    image.AddBlock(kTreeBid, IndexBlock(0x01, bids, static_cast<std::uint32_t>(kNames * entries.size())));
    image.AddBlock(kSubnodeBid, SubnodeLeaf(1, kTreeBid));
    // No message is added; only the map node gets the subnode tree.
    Bytes bytes = Finish(image, 0, kSubnodeBid);
    return {"named-map-many-names", std::move(bytes), kTreeBid, kNames, entries.size() / 8};
}

HostileShape ZlibBlockNamedOften() {
    SyntheticPst image(kRules);
    // 16 MiB of zeros packs to a small block; compressBound sizes the buffer for the worst case
    // and resize trims it to what compress2 wrote.
    const Bytes zeros(16u << 20, 0);
    uLongf packed_size = compressBound(static_cast<uLong>(zeros.size()));
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(zeros.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(packed_size);
    const std::uint64_t at = image.AddBlock(kFirstAlias - 4, packed);
    constexpr std::size_t kNames = 100;
    const auto bids = Aliases(image, at, packed.size(), kNames);
    image.AddBlock(kTreeBid, IndexBlock(0x01, bids, static_cast<std::uint32_t>(zeros.size())));
    image.AddBlock(kSubnodeBid, SubnodeLeaf(1, kTreeBid));
    // Here the message gets the subnode tree and the map node stays without data.
    Bytes bytes = Finish(image, kSubnodeBid, 0);
    return {"zlib-block-named-often", std::move(bytes), kTreeBid, kNames, kBlockData};
}

HostileShape SubnodeBlockNamedOften() {
    SyntheticPst image(kRules);
    // (65512 − 8) / 24 = 2729 entries, a leaf of 8 + 24 × 2729 = 65504 bytes.
    const std::size_t count = (kBlockData - 8) / 24;
    // Every leaf entry points at this one four-byte block.
    image.AddBlock(0x60, {'d', 'a', 't', 'a'});
    const Bytes leaf = SubnodeLeaf(count, 0x60);
    const std::uint64_t at = image.AddBlock(kFirstAlias - 2, leaf);
    constexpr std::size_t kNames = 4000;
    const auto bids = Aliases(image, at, leaf.size(), kNames);
    image.AddBlock(kTreeBid, IndexBlock(0x02, bids, 0));
    // The SIBLOCK itself is passed as the message's subnode root, with no SLBLOCK above it.
    Bytes bytes = Finish(image, kTreeBid, 0);
    return {"subnode-block-named-often", std::move(bytes), kTreeBid, kNames, count};
}

}  // namespace pst::testing
