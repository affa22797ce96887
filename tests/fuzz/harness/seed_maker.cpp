// Cuts seed inputs for the fuzz targets out of sample images: pages of their
// B-trees, blocks as stored, node data, the blocks one node reaches (as a
// built image), name-to-id streams, RTF bodies, windows of pages for the
// orphan block search, snapshots of their scans, and the images themselves.
//
//   fuzz_seed_maker OUT_FOLDER IMAGE... [--damaged IMAGE...]
//
// Images after --damaged also give seeds from damaged copies of them: the
// B-tree root pages zeroed, the header zeroed, every 997th byte inverted, and
// the first half alone. Writes OUT_FOLDER/<target>/<image name>-<kind>-<n>;
// the folders must not hold seeds of another run (files of the same name are
// overwritten).
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/block_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/compressed_rtf.h"
#include "platform/little_endian.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ndb/node_ids.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/session/scan_passes.h"
#include "engine/ndb/subnode_reader.h"
#include "fakes/recording_fakes.h"
#include "fuzz/harness/fuzz_support.h"
#include "support/value_bytes.h"

namespace {

namespace fs = std::filesystem;
using namespace pst;
using Bytes = std::vector<std::uint8_t>;
using pst::testing::Le16;
using pst::testing::Le32;
using pst::testing::Le64;
using pst::testing::Concat;

// Built images and windows are kept below the targets' input size.
constexpr std::size_t kMaxSeedSize = 60000;
constexpr std::size_t kMaxSeedsPerKind = 24;

class SeedWriter {
public:
    SeedWriter(fs::path root, std::string image_name) : root_(std::move(root)), image_(std::move(image_name)) {}

    void Write(const std::string& target, const std::string& kind, const Bytes& bytes) {
        auto& count = counts_[target + "/" + kind];
        if (count >= kMaxSeedsPerKind) return;
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        const fs::path path = folder / (image_ + "-" + kind + "-" + std::to_string(count++));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path root_;
    std::string image_;
    std::map<std::string, std::size_t> counts_;
};

std::uint8_t RulesBits(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return 0;
        case PageRules::Unicode: return 1;
        case PageRules::FourK: break;
    }
    return 2;
}

// The blocks one node reaches: its data block and subnode tree, the children
// of data trees and subnode blocks, as stored, under the BIDs the readers
// look them up by.
class BlockCollector {
public:
    explicit BlockCollector(CPstRecovery& session) : session_(session) {}

    void AddNode(const NbtEntry& node) {
        Add(node.bid_data, 0);
        Add(node.bid_sub, 0);
    }

    std::vector<fuzz::ImageBlock> Blocks() const {
        std::vector<fuzz::ImageBlock> out;
        for (const auto& [bid, bytes] : blocks_) out.push_back({bid, bytes});
        return out;
    }

private:
    void Add(std::uint64_t bid, int depth) {
        if (bid == 0 || depth > 4 || total_ > kMaxSeedSize) return;
        for (const std::uint64_t key : {bid, std::uint64_t{bid & 0xFFFFFFFEu}}) {
            if (key > 0xFFFFFFFFull || blocks_.count(static_cast<std::uint32_t>(key))) continue;
            Bytes stored;
            if (!ReadBlock(session_.reader, key, stored).IsFound()) continue;
            total_ += stored.size() + 6;
            if (total_ > kMaxSeedSize) return;
            blocks_[static_cast<std::uint32_t>(key)] = stored;
            Follow(stored, depth);
        }
    }

    void Follow(Bytes block, int depth) {
        if (LooksZlibCompressed(block)) block = InflateBlock(block);
        if (block.size() < 8) return;
        const bool ansi = session_.IsAnsi() == 1;
        const std::size_t width = ansi ? 4 : 8;
        const std::size_t count = ReadLe16(&block[2]);
        auto id_at = [&](std::size_t at) -> std::uint64_t {
            if (at + width > block.size()) return 0;
            return ansi ? ReadLe32(&block[at]) : ReadLe64(&block[at]);
        };
        if (block[0] == 0x01) {  // XBLOCK or XXBLOCK
            for (std::size_t i = 0; i < count; ++i) Add(id_at(8 + i * width), depth + 1);
        } else if (block[0] == 0x02) {  // SLBLOCK or SIBLOCK
            const std::size_t header = ansi ? 4 : 8;
            const std::size_t entry = block[1] == 0 ? 3 * width : 2 * width;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t at = header + i * entry;
                Add(id_at(at + width), depth + 1);
                if (block[1] == 0) Add(id_at(at + 2 * width), depth + 1);
            }
        }
    }

    CPstRecovery& session_;
    std::map<std::uint32_t, Bytes> blocks_;
    std::size_t total_ = 0;
};

Bytes ReadAt(CPstRecovery& session, std::uint64_t offset, std::size_t length) {
    Bytes bytes(length);
    session.reader.source_file.ReadZeroFilled(offset, bytes);
    return bytes;
}

// A literal-only "LZFu" stream of the text, and a "MELA" value.
Bytes MakeRtfValues(bool compressed) {
    const std::string text = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Arial;}} \\f0 Hello fuzz\\par }";
    Bytes data;
    if (compressed) {
        for (std::size_t i = 0; i < text.size(); i += 8) {
            data.push_back(0);
            for (std::size_t k = i; k < i + 8 && k < text.size(); ++k) data.push_back(static_cast<std::uint8_t>(text[k]));
        }
        // The end marker: a reference to the write position (207 + text size).
        const std::uint32_t end = (207 + text.size()) & 0xFFF;
        if (text.size() % 8 == 0) data.push_back(1);
        else data[data.size() - 1 - (text.size() % 8)] |= static_cast<std::uint8_t>(1u << (text.size() % 8));
        data.push_back(static_cast<std::uint8_t>(end >> 4));
        data.push_back(static_cast<std::uint8_t>((end & 0xF) << 4));
    } else {
        data.assign(text.begin(), text.end());
    }
    Bytes value = Concat({Le32(static_cast<std::uint32_t>(data.size() + 12)), Le32(static_cast<std::uint32_t>(text.size())),
                          Le32(compressed ? kRtfTypeCompressed : kRtfTypeUncompressed),
                          Le32(compressed ? CompressedRtfCrc(data) : 0), data});
    return value;
}

// Values for the value readers: two multi-valued strings (one naming a
// category) and a member list of one one-off entry.
Bytes MakeValues() {
    auto utf16 = [](const std::string& text) {
        Bytes out;
        for (char c : text) out.insert(out.end(), {static_cast<std::uint8_t>(c), 0});
        return Concat({out, {0, 0}});
    };
    auto multi = [](const std::vector<Bytes>& parts) {
        Bytes offsets = Le32(static_cast<std::uint32_t>(parts.size()));
        Bytes data;
        std::uint32_t at = 4 + 4 * static_cast<std::uint32_t>(parts.size());
        for (const Bytes& part : parts) {
            offsets = Concat({offsets, Le32(at)});
            data = Concat({data, part});
            at += static_cast<std::uint32_t>(part.size());
        }
        return Concat({offsets, data});
    };
    const Bytes strings = multi({utf16("Red category"), utf16("Blue")});
    const Bytes member = Concat({Bytes(24, 0), utf16("Ann"), utf16("SMTP"), utf16("ann@example.com")});
    const Bytes members = multi({member});
    return Concat({{0x10}, Le16(prop_type::kMultiUnicode), Le16(static_cast<std::uint16_t>(strings.size())), strings,
                   Le16(prop_type::kMultiBinary), Le16(static_cast<std::uint16_t>(members.size())), members,
                   Le16(prop_type::kSysTime), Le16(8), Le64(0x01D0000000000000ull)});
}

Bytes Deflate(const std::string& text) {
    uLongf length = compressBound(text.size());
    Bytes out(length);
    compress(out.data(), &length, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(length);
    return out;
}

void MakeSeeds(const Bytes& image, SeedWriter& seeds) {
    auto session = fuzz::OpenImage(image);
    const PageRules rules = session->reader.Rules();
    const std::uint32_t crypt = session->GetCryptMethod();
    const std::uint8_t rules_bits = RulesBits(rules);
    const std::size_t page_size = PageReadSize(session->reader.is_4k);
    const Bytes head(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(image.size(), 2048)));
    const Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), kMaxSeedSize)));
    const Bytes raw_cut = fuzz::DescribeRawImage(cut);

    seeds.Write("source_header", "head", head);

    // B-tree pages, and the image for the lookups.
    const auto nodes = fuzz::SomeNodes(*session, 4000);
    const auto bids = fuzz::SomeBlockIds(*session, 4000);
    for (bool bbt : {false, true}) {
        for (std::uint64_t at : fuzz::SomeTreePages(*session, bbt ? session->reader.bbt_root : session->reader.nbt_root, bbt)) {
            const std::uint8_t flags = static_cast<std::uint8_t>(rules_bits | (bbt ? 4 : 0));
            seeds.Write("btree_page", bbt ? "bbt-page" : "nbt-page", Concat({{flags}, ReadAt(*session, at, page_size)}));
        }
    }
    {
        Bytes lookups;
        for (std::size_t i = 0; i < 4; ++i) {
            const Bytes bid = Le32(i < bids.size() ? static_cast<std::uint32_t>(bids[i * bids.size() / 4]) : 0);
            lookups.insert(lookups.end(), bid.begin(), bid.end());
        }
        for (std::uint32_t nid : {0x21u, 0x61u}) {
            const Bytes bytes = Le32(nid);
            lookups.insert(lookups.end(), bytes.begin(), bytes.end());
        }
        const Bytes roots = Concat({Le32(static_cast<std::uint32_t>(session->reader.bbt_root)),
                                    Le32(static_cast<std::uint32_t>(session->reader.nbt_root))});
        seeds.Write("btree_page", "image", Concat({{0x08}, lookups, roots, raw_cut}));
        seeds.Write("btree_page", "image", Concat({{0x48}, lookups, roots, raw_cut}));
    }

    // Blocks as stored, node data and what one node reaches.
    int written = 0;
    for (std::size_t i = 0; i < bids.size() && written < 8; i += std::max<std::size_t>(1, bids.size() / 8), ++written) {
        Bytes stored;
        if (!ReadBlock(session->reader, bids[i], stored).IsFound()) continue;
        seeds.Write("block_codec", "decode", Concat({{0x00}, Le32(static_cast<std::uint32_t>(bids[i])), stored}));
        if (LooksZlibCompressed(stored)) seeds.Write("block_codec", "inflate", Concat({{0x01}, stored}));
    }
    seeds.Write("block_codec", "inflate", Concat({{0x01}, Deflate(std::string(3000, 'x') + "a zlib stream")}));

    std::map<std::uint32_t, int> per_type;
    for (const NbtEntry& node : nodes) {
        const std::uint32_t type = NidType(static_cast<std::uint32_t>(node.nid));
        if (per_type[type]++ >= 3) continue;
        BlockCollector collector(*session);
        collector.AddNode(node);
        const Bytes built = fuzz::DescribeImage(rules, crypt, {node}, collector.Blocks());
        if (built.size() > kMaxSeedSize) continue;
        const std::string kind = "nid-type-" + std::to_string(type);
        seeds.Write("block_codec", kind, Concat({{0x06}, built}));
        seeds.Write("data_tree", kind, Concat({{0x03}, built}));
        seeds.Write("named_props", kind, Concat({{0x01}, built}));
        seeds.Write("quick_scan", kind, Concat({{0x00}, built}));

        // The node's data as the heap parser gets it, with its subnodes.
        Bytes data;
        CDataBlockMap map;
        if (!ReadNode(session->reader, node.bid_data, data, &map).IsFound() || data.size() > 0xFFFF) continue;
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(session->reader, node.bid_sub, subnodes);
        BlockCollector sub_blocks(*session);
        Bytes subnode_part{static_cast<std::uint8_t>(std::min<std::size_t>(subnodes.Size(), 16))};
        for (std::size_t k = 0; k < subnodes.Size() && k < 16; ++k) {
            subnode_part = Concat({subnode_part, Le32(subnodes.nid[k]), Le32(static_cast<std::uint32_t>(subnodes.data_bid[k])),
                                   Le32(static_cast<std::uint32_t>(subnodes.sub_bid[k]))});
            sub_blocks.AddNode({subnodes.nid[k], subnodes.data_bid[k], subnodes.sub_bid[k], 0});
        }
        const bool table = data.size() > 3 && data[3] == kClientTableContext;
        Bytes map_part;
        if (map.starts.size() > 1) {
            map_part.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(map.sizes.size(), 8)));
            for (std::size_t k = 0; k < map.sizes.size() && k < 8; ++k) {
                map_part = Concat({map_part, Le16(static_cast<std::uint16_t>(map.sizes[k]))});
            }
        }
        const std::uint8_t flags = static_cast<std::uint8_t>((table ? 1 : 0) | (map_part.empty() ? 0 : 2) |
                                                             (session->IsAnsi() == 1 ? 8 : 0));
        const Bytes heap_seed = Concat({{flags}, map_part, subnode_part, Le16(static_cast<std::uint16_t>(data.size())), data,
                                        fuzz::DescribeImage(rules, crypt, {}, sub_blocks.Blocks())});
        if (heap_seed.size() <= kMaxSeedSize) seeds.Write("heap_on_node", kind, heap_seed);
    }

    // Messages with their blocks and subnodes, opened as items (viewing, and
    // saving directly with the message in a file and in memory).
    int opened = 0;
    for (const NbtEntry& node : nodes) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalMessage || opened >= 8) continue;
        BlockCollector collector(*session);
        collector.AddNode(node);
        const Bytes built = fuzz::DescribeImage(rules, crypt, {node}, collector.Blocks());
        if (built.size() > kMaxSeedSize) continue;
        seeds.Write("item_opening", "message-viewed", Concat({{0x01}, built}));
        seeds.Write("item_opening", "message-saved", Concat({{0x02}, built}));
        seeds.Write("item_opening", "message-saved-in-memory", Concat({{0x06}, built}));
        ++opened;
    }

    // Messages with subnodes, their attachments' data read against a small
    // limit (held or spilled to a file) and a larger one.
    int with_subnodes = 0;
    for (const NbtEntry& node : nodes) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalMessage || node.bid_sub == 0 ||
            with_subnodes >= 8) {
            continue;
        }
        BlockCollector collector(*session);
        collector.AddNode(node);
        const Bytes built = fuzz::DescribeImage(rules, crypt, {node}, collector.Blocks());
        if (built.size() > kMaxSeedSize) continue;
        seeds.Write("attachment_data", "message-small-limit", Concat({{0x08}, built}));
        seeds.Write("attachment_data", "message-large-limit", Concat({{0xFF}, built}));
        ++with_subnodes;
    }

    // The folders of the node B-tree on one leaf page, with their blocks: the
    // existing folder tree a scan shows.
    {
        std::vector<NbtEntry> folders;
        BlockCollector collector(*session);
        for (const NbtEntry& node : nodes) {
            if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalFolder) continue;
            if (folders.size() == BTreePageLayoutFor(rules).nbt_leaf_max) break;
            folders.push_back(node);
            collector.AddNode({node.nid, node.bid_data, 0, 0});
        }
        const Bytes built = fuzz::DescribeImage(rules, crypt, folders, collector.Blocks());
        if (!folders.empty() && built.size() <= kMaxSeedSize) seeds.Write("quick_scan", "folders", Concat({{0x00}, built}));
    }

    // The folders of the node B-tree with their hierarchy tables: each
    // folder's own table read through the node B-tree.
    {
        std::vector<NbtEntry> folders_and_tables;
        BlockCollector collector(*session);
        for (const NbtEntry& node : nodes) {
            const std::uint32_t type = NidType(static_cast<std::uint32_t>(node.nid));
            if (type != kNidTypeNormalFolder && type != kNidTypeHierarchyTable) continue;
            if (folders_and_tables.size() == BTreePageLayoutFor(rules).nbt_leaf_max) break;
            folders_and_tables.push_back(node);
            if (type == kNidTypeHierarchyTable) collector.AddNode(node);
        }
        const Bytes built = fuzz::DescribeImage(rules, crypt, folders_and_tables, collector.Blocks());
        if (!folders_and_tables.empty() && built.size() <= kMaxSeedSize) {
            seeds.Write("found_hierarchy_rows", "own-tables", built);
        }
    }

    // Subnode blocks on their own.
    for (const NbtEntry& node : nodes) {
        Bytes block;
        if (node.bid_sub == 0 || !ReadBlock(session->reader, node.bid_sub, block).IsFound()) continue;
        BlockCollector collector(*session);
        collector.AddNode({0, 0, node.bid_sub, 0});
        const Bytes seed = Concat({{0x02}, Le16(static_cast<std::uint16_t>(block.size())), block,
                                   fuzz::DescribeImage(rules, crypt, {}, collector.Blocks())});
        if (seed.size() <= kMaxSeedSize) seeds.Write("data_tree", "subnode-block", seed);
    }

    // The name-to-id map: its streams, and the whole node.
    {
        std::uint64_t bid_data = 0, bid_sub = 0;
        if (FindNodeInNbt(session->reader, session->reader.nbt_root, kNidNameToIdMap, bid_data, bid_sub).IsFound()) {
            CSubnodeMap subnodes;
            (void)ReadSubnodeTree(session->reader, bid_sub, subnodes);
            CPropertyBag bag;
            CDataBlockMap blocks;
            (void)ReadPropertyContext(session->reader, bid_data, bag, subnodes, blocks);
            const Bytes guids = bag.GetBytes(kPropNameIdGuidStream).value_or(Bytes{});
            Bytes entries = bag.GetBytes(kPropNameIdEntryStream).value_or(Bytes{});
            if (entries.size() > 16000) entries.resize(16000);
            if (guids.size() <= 0xFFFF) {
                seeds.Write("named_props", "streams", Concat({{0x00}, Le16(static_cast<std::uint16_t>(guids.size())), guids, entries}));
            }
            BlockCollector collector(*session);
            collector.AddNode({kNidNameToIdMap, bid_data, bid_sub, 0});
            seeds.Write("named_props", "map-node",
                        Concat({{0x01}, fuzz::DescribeImage(rules, crypt, {{kNidNameToIdMap, bid_data, bid_sub, 0}},
                                                            collector.Blocks())}));
        }
        seeds.Write("named_props", "image", Concat({{0x01}, raw_cut}));
    }

    // RTF bodies and the values of messages.
    int rtf = 0;
    int messages = 0;
    for (const NbtEntry& node : nodes) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalMessage || messages++ >= 40) continue;
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(session->reader, node.bid_sub, subnodes);
        CPropertyBag bag;
        CDataBlockMap blocks;
        (void)ReadPropertyContext(session->reader, node.bid_data, bag, subnodes, blocks);
        Bytes values{0x10};
        for (const CPropertyNode& value : bag.Nodes()) {
            if (!value.temp_path.empty() || values.size() + value.size > kMaxSeedSize) continue;
            values = Concat({values, Le16(value.type), Le16(static_cast<std::uint16_t>(value.size)),
                             Bytes(value.data.begin(), value.data.begin() + value.size)});
        }
        seeds.Write("heap_on_node", "values", values);
        const auto rtf_value = bag.GetBytes(kPropRtfCompressed);
        if (rtf >= 6 || !rtf_value || rtf_value->empty() || rtf_value->size() > kMaxSeedSize) continue;
        seeds.Write("compressed_rtf", "message", Concat({{0x00}, *rtf_value}));
        seeds.Write("rtf_reader", "message", DecodeCompressedRtf(*rtf_value).text);
        ++rtf;
    }

    // Windows of pages for the orphan block search, at real offsets (the
    // trailers' signatures depend on them).
    {
        const std::size_t window = 8 * page_size;
        for (std::uint64_t at = 0, n = 0; at < image.size() && n < 12; at += image.size() / 12 / page_size * page_size + page_size, ++n) {
            const Bytes bytes = ReadAt(*session, at, window);
            const std::uint8_t ansi_bits = rules == PageRules::Ansi ? 0 : rules == PageRules::Unicode ? 1 : 2;
            seeds.Write("orphan_block_search", "page", Concat({{static_cast<std::uint8_t>(ansi_bits | 8)}, Le64(at), bytes}));
            seeds.Write("orphan_block_search", "chunk", Concat({{static_cast<std::uint8_t>(ansi_bits | 12)}, Le64(at), bytes}));
        }
    }

    // The scan of the image, and its snapshot.
    {
        seeds.Write("quick_scan", "image", Concat({{0x00}, raw_cut}));
        seeds.Write("quick_scan", "image-advanced", Concat({{0x02}, raw_cut}));
        auto scan = fuzz::OpenImage(cut);
        testing::RecordingFolderTree tree;
        scan->Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "source", 0, 0, false)});
        RunScanPasses(*scan, tree, RecoveryMode::Advanced);
        const fs::path path = fuzz::ScratchFolder() / "seed.zvlsnp";
        if (scan->SaveSnapshot(path)) {
            std::ifstream snapshot(path, std::ios::binary);
            const Bytes bytes{std::istreambuf_iterator<char>(snapshot), std::istreambuf_iterator<char>()};
            if (bytes.size() <= kMaxSeedSize) {
                seeds.Write("snapshot", "scan", Concat({{0x00}, bytes}));
                seeds.Write("snapshot", "scan", Concat({{0x01}, bytes}));
            }
            fs::remove(path);
        }
    }
}

std::vector<std::pair<std::string, Bytes>> DamagedCopies(const Bytes& image) {
    std::vector<std::pair<std::string, Bytes>> copies;
    const std::unique_ptr<CPstRecovery> session = fuzz::OpenImage(image);
    const std::size_t page_size = PageReadSize(session->reader.is_4k);
    auto zeroed = [&](std::uint64_t at, std::size_t length) {
        Bytes copy = image;
        for (std::uint64_t i = at; i < at + length && i < copy.size(); ++i) copy[i] = 0;
        return copy;
    };
    copies.emplace_back("no-nbt-root", zeroed(session->reader.nbt_root, page_size));
    copies.emplace_back("no-bbt-root", zeroed(session->reader.bbt_root, page_size));
    copies.emplace_back("no-header", zeroed(0, 1024));
    Bytes flipped = image;
    for (std::size_t i = 996; i < flipped.size(); i += 997) flipped[i] = static_cast<std::uint8_t>(~flipped[i]);
    copies.emplace_back("flipped", std::move(flipped));
    copies.emplace_back("half", Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 2)));
    return copies;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_FOLDER IMAGE...\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    {
        // Seeds that need no image.
        SeedWriter seeds(out, "made");
        seeds.Write("compressed_rtf", "lzfu", Concat({{0x00}, MakeRtfValues(true)}));
        seeds.Write("compressed_rtf", "mela", Concat({{0x02}, MakeRtfValues(false)}));
        seeds.Write("heap_on_node", "values", MakeValues());
    }
    bool damage = false;
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "--damaged") {
            damage = true;
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        const Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string name = fs::path(argv[i]).filename().string();
        {
            SeedWriter seeds(out, name);
            MakeSeeds(image, seeds);
        }
        if (!damage) continue;
        for (const auto& [kind, copy] : DamagedCopies(image)) {
            SeedWriter seeds(out, name + "." + kind);
            MakeSeeds(copy, seeds);
        }
    }
    return 0;
}
