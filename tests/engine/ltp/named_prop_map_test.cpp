/*
 * Checks how named-property identifiers used in a file are mapped to their LIDs and property sets.
 * The first part feeds hand-built GUID and entry streams to ParseGuidStream and
 * ParseNameIdEntries, then calls CNamedPropMap directly. The middle part builds small synthetic
 * files and checks that LoadNamedPropMap finds the map node through FindNodeInNbt and FindBlock,
 * reads its property context and leaves the map unchanged when any step fails. The last part runs
 * the loader on the shared sample files and on randomly damaged or cut copies, where the only
 * demand is plausible entries and no crash.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "platform/little_endian.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"
#include "support/value_bytes.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::MakeBTreePage;
using testing::NbtLeafEntry;
using testing::SyntheticPst;

using Bytes = std::vector<std::uint8_t>;
using testing::Concat;

// Property sets as the file stores them, and their texts.
const Bytes kAddressGuid = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const Bytes kCommonGuid = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// Braced lower-case texts of four property sets; the first two are what FormatGuidText gives for
// the byte arrays above with braces added, as the first test asserts.
constexpr char kAddressSet[] = "{00062004-0000-0000-c000-000000000046}";
constexpr char kCommonSet[] = "{00062008-0000-0000-c000-000000000046}";
constexpr char kAppointmentSet[] = "{00062002-0000-0000-c000-000000000046}";
constexpr char kTaskSetText[] = "{00062003-0000-0000-c000-000000000046}";

// One 8-byte entry of the entry stream.
Bytes Entry(std::uint32_t lid, std::uint16_t guid_index, std::uint16_t index, bool string_name = false) {
    // Layout of an entry: bytes 0–3 hold the LID, bytes 4–5 the GUID index shifted left one bit
    // with the string-name flag in bit 0, and bytes 6–7 the index that becomes the file identifier
    // 0x8000 + index.
    Bytes entry(8, 0);
    WriteLe32(&entry[0], lid);
    // For example, index 3 with a string name gives (3 << 1) | 1 = 7; the largest index 0x7FFF
    // shifts to 0xFFFE and still fits 16 bits.
    WriteLe16(&entry[4], static_cast<std::uint16_t>((guid_index << 1) | (string_name ? 1 : 0)));
    WriteLe16(&entry[6], index);
    return entry;
}

// ---- The map and the stream parsers ----

TEST(FormatGuidText, GivesTheUsualLowerCaseTextOfTheStoredLayout) {
    // The first three groups come out byte-reversed (01 02 03 04 gives "04030201", 05 06 gives
    // "0605"), and the last eight bytes come out in stored order.
    const Bytes mixed = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                         0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F, 0xF0};
    EXPECT_EQ(FormatGuidText(mixed), "04030201-0605-0807-a9ba-cbdcedfe0ff0");
    EXPECT_EQ("{" + FormatGuidText(kAddressGuid) + "}", kAddressSet);
    // Anything shorter than 16 bytes yields the empty text, not a partial one.
    EXPECT_EQ(FormatGuidText(Bytes(15, 0xFF)), "") << "fewer than 16 bytes name no GUID";
}

TEST(ParseGuidStream, TakesWholeGuidsAndIgnoresTheRemainder) {
    std::vector<std::string> texts{"kept"};
    // Two whole GUIDs and an 8-byte tail: the tail is dropped, and the new texts are appended
    // after the text already in the vector.
    ParseGuidStream(Concat({kAddressGuid, kCommonGuid, Bytes(8, 0x11)}), texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"kept", FormatGuidText(kAddressGuid), FormatGuidText(kCommonGuid)}));
    // An empty stream appends nothing, so the count stays 3.
    ParseGuidStream({}, texts);
    EXPECT_EQ(texts.size(), 3u);
}

TEST(ParseGuidStream, KeepsOnlyTheGuidsAnEntryCanName) {
    // The GUID index is 15 bits: index 0x7FFF names the stream's last
    // addressable GUID, and nothing names those after it.
    Bytes stream((kMaxAddressableGuids + 5) * 16, 0);
    // Entry GUID index 3 names the first stream GUID, so index 0x7FFF names position 0x7FFF − 3.
    // The set is placed at position kMaxAddressableGuids − 1, and for index 0x7FFF to reach it
    // that constant must be 0x7FFD.
    std::copy(kCommonGuid.begin(), kCommonGuid.end(), stream.begin() + (kMaxAddressableGuids - 1) * 16);
    std::vector<std::string> texts;
    ParseGuidStream(stream, texts);
    // The five GUIDs past the limit are not kept, because no 15-bit index could reach them.
    ASSERT_EQ(texts.size(), kMaxAddressableGuids);

    CPstRecovery session({});
    ParseNameIdEntries(Entry(0x8001, 0x7FFF, 9), texts, session.named_props);
    ASSERT_EQ(session.named_props.Size(), 1u);
    EXPECT_EQ(session.named_props.SetText(0), kCommonSet);
}

TEST(ParseNameIdEntries, AdmitsOnlyNumericNamesOfStreamSetsFrom0x8000) {
    struct Case {
        const char* name;
        Bytes entries;
        bool enters;
        const char* set;
    };
    // One entry per case: an entry is admitted only if its LID is at least 0x8000, it has a
    // numeric name, and its GUID index is 3 or more and within the texts passed in.
    const Case cases[] = {
        {"GUID index 3 is the stream's first GUID", Entry(0x8083, 3, 5), true, kAddressSet},
        {"GUID index 4 is the second", Entry(0x8083, 4, 5), true, kCommonSet},
        {"PS_MAPI (index 1) is not in the stream", Entry(0x8083, 1, 5), false, ""},
        {"PS_PUBLIC_STRINGS (index 2) is not in the stream", Entry(0x8083, 2, 5), false, ""},
        {"index 0 names nothing", Entry(0x8083, 0, 5), false, ""},
        {"an index past the stream", Entry(0x8083, 5, 5), false, ""},
        {"the largest index", Entry(0x8083, 0x7FFF, 5), false, ""},
        {"LID 0x7FFF is below the named range", Entry(0x7FFF, 3, 5), false, ""},
        {"LID 0x8000 is the first named LID", Entry(0x8000, 3, 5), true, kAddressSet},
        {"a string name", Entry(0x8083, 3, 5, true), false, ""},
        {"13 bytes hold one entry", Concat({Entry(0x8083, 3, 5), Bytes(5, 0)}), true, kAddressSet},
        {"7 bytes hold none", Bytes(7, 0x80), false, ""},
    };
    // Only two texts are given, so indices 3 and 4 are valid and index 5 already falls past them.
    const std::vector<std::string> texts = {FormatGuidText(kAddressGuid), FormatGuidText(kCommonGuid)};
    for (const Case& c : cases) {
        CPstRecovery session({});
        ParseNameIdEntries(c.entries, texts, session.named_props);
        ASSERT_EQ(session.named_props.Size(), c.enters ? 1u : 0u) << c.name;
        if (c.enters) {
            // Every case uses index 5, so each admitted entry has file identifier 0x8000 + 5.
            EXPECT_EQ(session.named_props.FileId(0), 0x8005u) << c.name;
            EXPECT_EQ(session.named_props.SetText(0), c.set) << c.name;
        }
    }
}

TEST(ParseNameIdEntries, KeepsStreamOrderAndSkipsOnlyTheRefusedEntries) {
    CPstRecovery session({});
    // Entries 2 (GUID index 2) and 4 (LID 0x0003) are refused. The other three keep their stream
    // order, and the fifth entry's index 4 gives 0x8004.
    ParseNameIdEntries(Concat({Entry(0x8001, 3, 0), Entry(0x8002, 2, 1), Entry(0x8003, 4, 2),
                                       Entry(0x0003, 3, 3), Entry(0x8004, 3, 4)}),
                               {FormatGuidText(kAddressGuid), FormatGuidText(kCommonGuid)}, session.named_props);
    const CNamedPropMap& map = session.named_props;
    ASSERT_EQ(map.Size(), 3u);
    EXPECT_EQ(map.Lid(0), 0x8001u);
    EXPECT_EQ(map.Lid(1), 0x8003u);
    EXPECT_EQ(map.SetText(1), kCommonSet);
    EXPECT_EQ(map.Lid(2), 0x8004u);
    EXPECT_EQ(map.FileId(2), 0x8004u);
}

TEST(CNamedPropMap, MapLidGivesTheFileIdentifierOfTheFirstMatch) {
    CNamedPropMap map;
    // With no entry matching, MapLid returns its argument unchanged.
    EXPECT_EQ(map.MapLid(0x8083), 0x8083u) << "an empty map gives every LID back";
    map.AddEntry(0x8083, 5, "guid-a");
    map.AddEntry(0x8083, 9, "guid-b");
    // MapLid replaces only the low 16 bits with the entry's identifier, so 0x12348085 becomes
    // 0x1234 followed by 0x8000 + 6 = 0x8006.
    map.AddEntry(0x12348085, 6, "guid-a");
    // 0x8000 + 0xFFFF = 0x17FFF, so index 0xFFFF is accepted but maps to 0x7FFF once truncated to
    // 16 bits.
    map.AddEntry(0x8086, 0xFFFF, "guid-a");
    // Two entries share LID 0x8083; the first one added (index 5) answers, not the one naming
    // guid-b.
    EXPECT_EQ(map.MapLid(0x8083), 0x8005u);
    EXPECT_EQ(map.MapLid(0x8084), 0x8084u);
    EXPECT_EQ(map.MapLid(0x12348085), 0x12348006u) << "the LID's upper half stays";
    EXPECT_EQ(map.MapLid(0x8085), 0x8085u) << "all 32 bits must match";
    EXPECT_EQ(map.MapLid(0x8086), 0x7FFFu) << "only the low 16 bits of 0x17FFF";
    // SetText wraps the stored text in braces.
    EXPECT_EQ(map.SetText(1), "{guid-b}");
}

TEST(CNamedPropMap, FindFileIdGivesTheFirstEntryOfAnIdentifier) {
    CNamedPropMap map;
    map.AddEntry(0x8001, 7, "one");
    map.AddEntry(0x8002, 7, "two");
    map.AddEntry(0x8003, 0xFFFF, "three");
    // FindFileId returns the position of the first entry whose full identifier matches; two
    // entries share 0x8007 and position 0 answers.
    ASSERT_TRUE(map.FindFileId(0x8007));
    EXPECT_EQ(*map.FindFileId(0x8007), 0u);
    EXPECT_EQ(*map.FindFileId(0x17FFF), 2u);
    EXPECT_FALSE(map.FindFileId(0x7FFF));
    EXPECT_FALSE(map.FindFileId(0x8008));
}

TEST(CNamedPropMap, RefusedEntriesLeaveNoTrace) {
    CNamedPropMap map;
    // A LID below 0x8000 and an empty set text are both refused by AddEntry, so neither leaves an
    // entry that FindFileId or MapLid could see.
    map.AddEntry(0x7FFF, 1, "set");
    map.AddEntry(0x8001, 1, "");
    EXPECT_TRUE(map.Empty());
    EXPECT_FALSE(map.FindFileId(0x8001));
    EXPECT_EQ(map.MapLid(0x8001), 0x8001u);
}

// ---- Finding and reading the map node in a synthetic file ----

// A property context with one binary property per value: in the heap, or
// (with a subnode NID) in that subnode.
struct PcValue {
    std::uint16_t id;
    Bytes bytes;
    // Zero keeps the value in the heap; any other value is the NID of the subnode that holds it.
    std::uint32_t subnode = 0;
};

// Builds a heap-on-node block holding a property B-tree. Items are referenced by their index
// shifted left five bits, so the user root 0x20 is item 1 and 0x40 is item 2. Item 2 holds the
// 8-byte records, and the heap values follow as items 3, 4 and so on. A page map at the end lists
// each item's start offset.
Bytes PropertyContext(const std::vector<PcValue>& values) {
    // Bytes 0–1 get the page map offset at the end; 2 and 3 hold the signature and client type,
    // and 4–7 the user root.
    Bytes data(12, 0);
    data[2] = kHeapSignature;
    data[3] = kClientPropertyContext;
    WriteLe32(&data[4], 0x20);
    std::vector<std::uint16_t> starts;
    auto item = [&](const Bytes& bytes) {
        // Each item starts where the data ends; its start is recorded for the page map, and the
        // next item's start doubles as this item's end.
        starts.push_back(static_cast<std::uint16_t>(data.size()));
        data.insert(data.end(), bytes.begin(), bytes.end());
    };
    item({kBTreeHeapType, 2, 6, 0, 0x40, 0, 0, 0});  // item 1: the B-tree header, root item 2
    Bytes records;
    std::uint32_t next_item = 3;
    for (const PcValue& value : values) {
        Bytes record(8, 0);
        WriteLe16(&record[0], value.id);
        WriteLe16(&record[2], prop_type::kBinary);
        // Record layout: id, type, then either the subnode NID or the heap item reference.
        // next_item advances only for heap values, matching the order the loop below appends them.
        WriteLe32(&record[4], value.subnode != 0 ? value.subnode : (next_item++ << 5));
        records.insert(records.end(), record.begin(), record.end());
    }
    item(records);
    for (const PcValue& value : values) {
        if (value.subnode == 0) item(value.bytes);
    }
    // One more start after the last item marks where that item ends.
    starts.push_back(static_cast<std::uint16_t>(data.size()));
    // Padding to an even length keeps the page map aligned at a 2-byte boundary.
    if (data.size() % 2) data.push_back(0);
    WriteLe16(&data[0], static_cast<std::uint16_t>(data.size()));
    Bytes page_map(4 + 2 * starts.size(), 0);
    // The count is one less than the number of starts, because the final start only marks an end;
    // the freed-item count at bytes 2–3 stays zero.
    WriteLe16(&page_map[0], static_cast<std::uint16_t>(starts.size() - 1));
    for (std::size_t i = 0; i < starts.size(); ++i) WriteLe16(&page_map[4 + 2 * i], starts[i]);
    data.insert(data.end(), page_map.begin(), page_map.end());
    return data;
}

// A subnode leaf block (SLBLOCK) with one subnode.
Bytes SubnodeBlock(PageRules rules, std::uint32_t nid, std::uint64_t bid_data) {
    // The ANSI form has a 4-byte header and a 12-byte entry of 32-bit NID, data BID and subnode
    // BID. Byte 0 is the block type, byte 1 the level (0) and bytes 2–3 the entry count.
    if (rules == PageRules::Ansi) {
        Bytes block(4 + 12, 0);
        block[0] = 0x02;
        WriteLe16(&block[2], 1);
        WriteLe32(&block[4], nid);
        WriteLe32(&block[8], static_cast<std::uint32_t>(bid_data));
        return block;
    }
    // The other layouts use an 8-byte header and a 24-byte entry with 64-bit fields; the entry's
    // subnode BID is left zero.
    Bytes block(8 + 24, 0);
    block[0] = 0x02;
    WriteLe16(&block[2], 1);
    WriteLe64(&block[8], nid);
    WriteLe64(&block[16], bid_data);
    return block;
}

constexpr std::uint64_t kMapBid = 0x100;
constexpr std::uint64_t kSubnodeBid = 0x200;
constexpr std::uint64_t kEntryStreamBid = 0x300;
// NID of the subnode that carries the entry stream when MapNode::entries_in_subnode is set.
constexpr std::uint32_t kEntryStreamSubnode = 0x803F;

struct MapNode {
    Bytes guids;
    Bytes entries;
    // When set, the entry stream is written as its own block reached through a subnode block,
    // instead of as a heap item.
    bool entries_in_subnode = false;
    bool with_guids = true;
    bool with_entries = true;
};

// A file whose node B-tree is one leaf holding a folder, the map node and
// another folder.
std::vector<std::uint8_t> FileWithMapNode(PageRules rules, const MapNode& node) {
    // The map node's bag holds the GUID stream, the entry stream (each optional) and one unrelated
    // property, so a loader that matched by position rather than id would fail.
    SyntheticPst image(rules);
    std::vector<PcValue> values;
    if (node.with_guids) values.push_back({kPropNameIdGuidStream, node.guids});
    if (node.with_entries) {
        values.push_back({kPropNameIdEntryStream, node.entries, node.entries_in_subnode ? kEntryStreamSubnode : 0});
    }
    values.push_back({0x0004, {'s', 0, 't', 0}});
    image.AddBlock(kMapBid, PropertyContext(values));
    std::uint64_t bid_sub = 0;
    // Without a subnode the node entry's subnode BID stays 0.
    if (node.entries_in_subnode) {
        bid_sub = kSubnodeBid;
        image.AddBlock(kSubnodeBid, SubnodeBlock(rules, kEntryStreamSubnode, kEntryStreamBid));
        image.AddBlock(kEntryStreamBid, node.entries);
    }
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    // The three leaf entries are written in this order (0x22, the map node, 0x122), and the page
    // below declares a count of 3.
    const Bytes leaf = Concat({NbtLeafEntry(rules, {0x22, 0x10, 0, 0}),
                               NbtLeafEntry(rules, {kNidNameToIdMap, kMapBid, bid_sub, 0}),
                               NbtLeafEntry(rules, {0x122, 0x14, 0, 0})});
    const std::uint64_t root = image.AddPage(
        MakeBTreePage(rules, kPageTypeNbt, 0, 3, layout.nbt_leaf_max, layout.nbt_leaf_entry_size, leaf));
    return image.Build(root);
}

std::unique_ptr<CPstRecovery> Open(std::vector<std::uint8_t> image, const std::filesystem::path& temp_root = {}) {
    // The temporary root is passed to the session, which is where value files end up; the image
    // moves into a memory-backed source with no copy to disk.
    auto session = std::make_unique<CPstRecovery>(temp_root);
    session->AttachSource(std::make_unique<MemoryByteSource>(std::move(image)));
    return session;
}

// Of the six entries, three are admitted: 0x8083 and 0x8084 through the first GUID, and 0x8580
// through the second. 0x8085 uses GUID index 2, 0x0001 is below 0x8000, and 0x8086 has a string
// name.
const MapNode kTwoSetsNode{Concat({kAddressGuid, kCommonGuid}),
                           Concat({Entry(0x8083, 3, 0x27), Entry(0x8084, 3, 0x3C), Entry(0x8580, 4, 0x0A),
                                   Entry(0x8085, 2, 0x50), Entry(0x0001, 3, 0x51), Entry(0x8086, 3, 0x52, true)})};

class LoadNamedPropMapLayouts : public ::testing::TestWithParam<PageRules> {};

TEST_P(LoadNamedPropMapLayouts, ReadsBothStreamsOfTheMapNode) {
    // Runs once with the entry stream inside the heap and once in a subnode, for each page layout.
    for (bool in_subnode : {false, true}) {
        testing::ScratchFolder scratch;
        MapNode node = kTwoSetsNode;
        node.entries_in_subnode = in_subnode;
        // The scratch folder is the temporary root, so any file the bag writes for a value would
        // be counted below.
        auto session = Open(FileWithMapNode(GetParam(), node), scratch.Path());
        (void)LoadNamedPropMap(session->reader, session->named_props);
        const CNamedPropMap& map = session->named_props;
        ASSERT_EQ(map.Size(), 3u) << in_subnode;
        EXPECT_EQ(map.MapLid(0x8083), 0x8027u);
        EXPECT_EQ(map.MapLid(0x8084), 0x803Cu);
        EXPECT_EQ(map.MapLid(0x8580), 0x800Au);
        // 0x8085's entry used GUID index 2, so it is absent and the LID maps to itself.
        EXPECT_EQ(map.MapLid(0x8085), 0x8085u) << "PS_PUBLIC_STRINGS names stay out";
        EXPECT_EQ(map.SetText(0), kAddressSet);
        EXPECT_EQ(map.SetText(2), kCommonSet);

        // The value files of the map node's bag are gone with the bag.
        std::size_t files = 0;
        // Every regular file under the temporary root counts, so a leftover value file from the
        // loader's bag fails the check.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path())) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(files, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(All, LoadNamedPropMapLayouts,
                         ::testing::Values(PageRules::Ansi, PageRules::Unicode, PageRules::FourK));

TEST(LoadNamedPropMap, EveryLoadAppendsAndTheFirstEntryAnswers) {
    auto session = Open(FileWithMapNode(PageRules::Unicode, kTwoSetsNode));
    // An entry added before loading stays at position 0 and takes precedence for 0x8083.
    session->named_props.AddEntry(0x8083, 0x70, "earlier");
    (void)LoadNamedPropMap(session->reader, session->named_props);
    (void)LoadNamedPropMap(session->reader, session->named_props);
    // 1 earlier entry plus 3 from each of two loads: a repeated load appends duplicates rather
    // than replacing.
    EXPECT_EQ(session->named_props.Size(), 7u);
    // 0x8070 is the earlier entry's index 0x70 added to 0x8000, not the loaded 0x8027.
    EXPECT_EQ(session->named_props.MapLid(0x8083), 0x8070u);
    EXPECT_EQ(session->named_props.MapLid(0x8580), 0x800Au);
}

TEST(LoadNamedPropMap, MissingOrDamagedPartsLeaveTheMapAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
    };
    MapNode no_guids = kTwoSetsNode;
    no_guids.with_guids = false;
    MapNode no_entries = kTwoSetsNode;
    no_entries.with_entries = false;
    // A 15-byte GUID stream holds no whole GUID and a 7-byte entry stream holds no whole entry.
    MapNode short_streams{Bytes(15, 0x11), Bytes(7, 0x80)};

    // The map node's block renamed in the block B-tree, and the map node
    // renamed in the node B-tree (each tree is one leaf page at its root).
    auto no_block = FileWithMapNode(PageRules::Unicode, kTwoSetsNode);
    // Leaf entries in the block B-tree root are 24 bytes apart here; every entry whose first eight
    // bytes hold kMapBid is renamed, so the node points at a block that is absent.
    const std::uint64_t bbt_root = Open(no_block)->reader.bbt_root;
    for (std::uint64_t at = bbt_root; at < bbt_root + 20 * 24; at += 24) {
        if (ReadLe64(&no_block[at]) == kMapBid) WriteLe64(&no_block[at], 0x104);
    }
    std::uint64_t offset = 0, size = 0;
    // Confirms the renaming worked before the case relies on it.
    ASSERT_FALSE(FindBlock(Open(no_block)->reader, kMapBid, offset, size).IsFound());

    auto no_map_node = FileWithMapNode(PageRules::Unicode, kTwoSetsNode);
    const std::uint64_t nbt_root = Open(no_map_node)->reader.nbt_root;
    // Node B-tree leaf entries are 32 bytes apart with at most 15 per page; renaming the NID
    // leaves the file with no map node.
    for (std::uint64_t at = nbt_root; at < nbt_root + 15 * 32; at += 32) {
        if (ReadLe64(&no_map_node[at]) == kNidNameToIdMap) WriteLe64(&no_map_node[at], 0x81);
    }
    std::uint64_t data = 0, sub = 0;
    ASSERT_FALSE(FindNodeInNbt(Open(no_map_node)->reader, nbt_root, kNidNameToIdMap, data, sub).IsFound());

    auto not_a_heap = FileWithMapNode(PageRules::Unicode, kTwoSetsNode);
    ASSERT_TRUE(FindBlock(Open(not_a_heap)->reader, kMapBid, offset, size).IsFound());
    // The block is found first so that byte 2 of its data, where PropertyContext wrote the
    // signature, can be zeroed.
    not_a_heap[offset + 2] = 0;  // the heap signature
    const Case cases[] = {
        {"no GUID stream: no set can be named", FileWithMapNode(PageRules::Unicode, no_guids)},
        {"no entry stream", FileWithMapNode(PageRules::Unicode, no_entries)},
        {"streams shorter than one record", FileWithMapNode(PageRules::Unicode, short_streams)},
        {"the node's block is not in the block B-tree", no_block},
        {"no map node", no_map_node},
        {"the block is no heap", not_a_heap},
    };
    for (const Case& c : cases) {
        auto session = Open(c.image);
        // A prior entry proves each failure leaves existing content in place rather than clearing
        // it.
        session->named_props.AddEntry(0x8001, 1, "kept");
        (void)LoadNamedPropMap(session->reader, session->named_props);
        // Nothing was added and the prior entry still answers with its own identifier 0x8001;
        // 0x8083 stays unmapped.
        EXPECT_EQ(session->named_props.Size(), 1u) << c.name;
        EXPECT_EQ(session->named_props.MapLid(0x8001), 0x8001u) << c.name;
        EXPECT_EQ(session->named_props.MapLid(0x8083), 0x8083u) << c.name;
    }
}

// ---- The node B-tree lookup ----

struct NameMapNbtImage {
    std::vector<std::uint8_t> bytes;
    std::uint64_t root = 0;
};

// An intermediate root over two leaves: nodes 0x21 and 0x61 (twice when
// asked), then nodes 0x100 and 0x122.
NameMapNbtImage TwoLevelNbt(PageRules rules, bool duplicate = false, std::uint64_t first_key = 0x21) {
    // Builds the two leaves first, then a level-1 root whose two entries give each leaf's lowest
    // key and location.
    SyntheticPst image(rules);
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    Bytes first = Concat({NbtLeafEntry(rules, {0x21, 0x8, 0, 0}), NbtLeafEntry(rules, {0x61, 0xC, 0x10, 0})});
    // The duplicate entry for 0x61 comes after the first, so a lookup that scans the whole leaf
    // and keeps the last match returns 0x14 and 0x18.
    if (duplicate) first = Concat({first, NbtLeafEntry(rules, {0x61, 0x14, 0x18, 0})});
    // The declared count has to include the extra entry, or the page would hide it.
    const auto first_count = static_cast<std::uint16_t>(duplicate ? 3 : 2);
    const std::uint64_t leaf1 = image.AddPage(MakeBTreePage(rules, kPageTypeNbt, 0, first_count, layout.nbt_leaf_max,
                                                            layout.nbt_leaf_entry_size, first));
    const Bytes second =
        Concat({NbtLeafEntry(rules, {0x100, 0x1C, 0, 0}), NbtLeafEntry(rules, {0x122, 0x20, 0x24, 0})});
    const std::uint64_t leaf2 =
        image.AddPage(MakeBTreePage(rules, kPageTypeNbt, 0, 2, layout.nbt_leaf_max, layout.nbt_leaf_entry_size, second));
    // first_key lets a test raise the first child's key above every NID that leaf holds.
    const Bytes children = Concat({testing::IntermediateEntry(rules, first_key, leaf1),
                                   testing::IntermediateEntry(rules, 0x100, leaf2)});
    const std::uint64_t root =
        image.AddPage(MakeBTreePage(rules, kPageTypeNbt, 1, 2, layout.other_max, layout.other_entry_size, children));
    return {image.Build(root), root};
}

class FindNodeLayouts : public ::testing::TestWithParam<PageRules> {};

TEST_P(FindNodeLayouts, DescendsToTheLeafThatHoldsTheNode) {
    NameMapNbtImage nbt = TwoLevelNbt(GetParam());
    auto session = Open(nbt.bytes);
    ASSERT_EQ(session->reader.nbt_root, nbt.root);
    // Outputs start at 1 so the test can see the lookup overwrite them.
    std::uint64_t data = 1, sub = 1;
    ASSERT_TRUE(FindNodeInNbt(session->reader, nbt.root, 0x61, data, sub).IsFound());
    EXPECT_EQ(data, 0xCu);
    EXPECT_EQ(sub, 0x10u);
    ASSERT_TRUE(FindNodeInNbt(session->reader, nbt.root, 0x122, data, sub).IsFound());
    EXPECT_EQ(data, 0x20u);
    EXPECT_EQ(sub, 0x24u);
    // A missing NID still resets both outputs to zero, overwriting the 0x20 and 0x24 left by the
    // previous lookup.
    EXPECT_FALSE(FindNodeInNbt(session->reader, nbt.root, 0x62, data, sub).IsFound());
    EXPECT_EQ(data, 0u);
    EXPECT_EQ(sub, 0u);
}

INSTANTIATE_TEST_SUITE_P(All, FindNodeLayouts,
                         ::testing::Values(PageRules::Ansi, PageRules::Unicode, PageRules::FourK));

TEST(FindNodeInNbt, ALeafNamingTheNodeTwiceGivesTheLaterEntry) {
    NameMapNbtImage nbt = TwoLevelNbt(PageRules::Unicode, true);
    auto session = Open(nbt.bytes);
    std::uint64_t data = 0, sub = 0;
    ASSERT_TRUE(FindNodeInNbt(session->reader, nbt.root, 0x61, data, sub).IsFound());
    EXPECT_EQ(data, 0x14u);
    EXPECT_EQ(sub, 0x18u);
}

TEST(FindNodeInNbt, ComparesOnlyThirtyTwoBitNids) {
    NameMapNbtImage nbt = TwoLevelNbt(PageRules::Unicode);
    auto session = Open(nbt.bytes);
    std::uint64_t data = 0, sub = 0;
    // A target wider than 32 bits never matches, even though its low half equals the stored 0x61.
    EXPECT_FALSE(FindNodeInNbt(session->reader, nbt.root, 0x100000061ull, data, sub).IsFound()) << "a target with a high half";

    // An entry's upper NID half is padding.
    SyntheticPst image(PageRules::Unicode);
    // A single-leaf tree whose one entry has non-zero bits above the low 32; the lookup ignores
    // them and matches 0x61.
    const Bytes leaf = NbtLeafEntry(PageRules::Unicode, {0xABCD000000000061ull, 0x30, 0x34, 0});
    const std::uint64_t root = image.AddPage(MakeBTreePage(PageRules::Unicode, kPageTypeNbt, 0, 1, 15, 32, leaf));
    auto padded = Open(image.Build(root));
    ASSERT_TRUE(FindNodeInNbt(padded->reader, root, 0x61, data, sub).IsFound());
    EXPECT_EQ(data, 0x30u);
}

TEST(FindNodeInNbt, ANidBelowTheFirstKeyReadsNoLeaf) {
    // The root's first key is 0x62, so 0x61 is below every child key and no child is chosen.
    NameMapNbtImage nbt = TwoLevelNbt(PageRules::Unicode, false, 0x62);
    auto session = Open(nbt.bytes);
    std::uint64_t data = 0, sub = 0;
    EXPECT_FALSE(FindNodeInNbt(session->reader, nbt.root, 0x61, data, sub).IsFound());
}

TEST(FindNodeInNbt, DamagedPagesEndTheLookup) {
    const PageRules rules = PageRules::Unicode;
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&, std::uint64_t root)> damage;
    };
    // Each case damages a fresh copy of the two-level tree at its root. The eight bytes at root+16
    // hold the first child's location, so the third and fourth cases point it past the file or
    // back at the root.
    const Case cases[] = {
        {"root of the wrong type", [&](auto& b, std::uint64_t root) { b[root + layout.type_offset] = kPageTypeBbt; }},
        {"root with a bad trailer", [&](auto& b, std::uint64_t root) { b[root + layout.entry_size_offset] = 16; }},
        {"child past the end of the file",
         [&](auto& b, std::uint64_t root) { WriteLe64(&b[root + 16], 0xFFFFFFFF00ull); }},
        {"child that is the root itself", [&](auto& b, std::uint64_t root) { WriteLe64(&b[root + 16], root); }},
        {"file cut inside the root", [&](auto& b, std::uint64_t root) { b.resize(root + 100); }},
    };
    for (const Case& c : cases) {
        NameMapNbtImage nbt = TwoLevelNbt(rules);
        // data is reset on failure; the check below confirms no partial answer survives.
        c.damage(nbt.bytes, nbt.root);
        auto session = Open(nbt.bytes);
        std::uint64_t data = 0, sub = 0;
        EXPECT_FALSE(FindNodeInNbt(session->reader, nbt.root, 0x61, data, sub).IsFound()) << c.name;
        EXPECT_EQ(data, 0u) << c.name;
    }
}

TEST(FindNodeInNbt, AChainDeeperThanAnyRealTreeEnds) {
    // Distinct intermediate pages, each naming the next: the visited set does
    // not end this, the depth bound does.
    const PageRules rules = PageRules::Unicode;
    SyntheticPst image(rules);
    // The leaf at the bottom does hold 0x61, so only the depth limit can explain the failure.
    std::uint64_t next = image.AddPage(
        MakeBTreePage(rules, kPageTypeNbt, 0, 1, 15, 32, NbtLeafEntry(rules, {0x61, 0x8, 0, 0})));
    for (int level = 1; level <= 200; ++level) {
        // Each new page has a single key-0 entry naming the page built just before, which makes a
        // chain of 200 distinct intermediate pages above the leaf.
        next = image.AddPage(MakeBTreePage(rules, kPageTypeNbt, 1, 1, 20, 24, testing::IntermediateEntry(rules, 0, next)));
    }
    auto session = Open(image.Build(next));
    std::uint64_t data = 0, sub = 0;
    EXPECT_FALSE(FindNodeInNbt(session->reader, next, 0x61, data, sub).IsFound());
}

TEST(FindNodeInNbt, AStopRequestEndsTheLookup) {
    NameMapNbtImage nbt = TwoLevelNbt(PageRules::Unicode);
    auto session = Open(nbt.bytes);
    int polls = 0;
    // The poll answers false the first time and true from the second time on.
    testing::WireAbortPoll(*session, [&polls] { return ++polls > 1; });
    std::uint64_t data = 0, sub = 0;
    EXPECT_FALSE(FindNodeInNbt(session->reader, nbt.root, 0x61, data, sub).IsFound());
    // One poll let the root be read and the second, before the leaf, stopped the lookup.
    EXPECT_EQ(polls, 2) << "the root was read, the leaf was not";
}

// ---- The shared sample files ----

// Pairs confirmed with an independent reader: pffexport -d shows every named
// property of the exported items with the LID its identifier maps to.
struct FixtureMapping {
    const char* file;
    std::uint32_t lid;
    std::uint32_t file_id;
    const char* set;
};

class FixtureMappings : public ::testing::TestWithParam<FixtureMapping> {};

TEST_P(FixtureMappings, AgreeWithAnIndependentReader) {
    const FixtureMapping& expected = GetParam();
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(expected.file)));
    (void)LoadNamedPropMap(session.reader, session.named_props);
    // The mapping is checked both ways: the LID gives the expected identifier, and that identifier
    // finds an entry with the same LID and set.
    EXPECT_EQ(session.named_props.MapLid(expected.lid), expected.file_id);
    const auto entry = session.named_props.FindFileId(expected.file_id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(session.named_props.Lid(*entry), expected.lid);
    EXPECT_EQ(session.named_props.SetText(*entry), expected.set);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureMappings,
                         ::testing::Values(FixtureMapping{"unicode-dist-list.pst", 0x8083, 0x8027, kAddressSet},
                                           FixtureMapping{"unicode-dist-list.pst", 0x8084, 0x803C, kAddressSet},
                                           FixtureMapping{"unicode-dist-list.pst", 0x8005, 0x8015, kAddressSet},
                                           FixtureMapping{"unicode-dist-list.pst", 0x8102, 0x8011, kTaskSetText},
                                           FixtureMapping{"unicode-dist-list.pst", 0x8503, 0x801D, kCommonSet},
                                           FixtureMapping{"ansi-small.pst", 0x820D, 0x802D, kAppointmentSet},
                                           FixtureMapping{"ansi-small.pst", 0x8503, 0x804F, kCommonSet},
                                           FixtureMapping{"ansi-small.pst", 0x8259, 0x8013, kAppointmentSet},
                                           FixtureMapping{"4k-outlookcom.ost", 0x8580, 0x800A, kCommonSet},
                                           FixtureMapping{"4k-outlookcom.ost", 0x8101, 0x8025, kTaskSetText},
                                           FixtureMapping{"4k-outlookcom.ost", 0x820D, 0x8005, kAppointmentSet}));

// Accepts only a 38-character braced text, with dashes at positions 9, 14, 19 and 24 and
// lower-case hex digits elsewhere. The same shape that SetText returns for kAddressSet.
bool IsSetText(const std::string& text) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const char c = text[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

TEST(LoadNamedPropMap, EveryFixtureGivesAPlausibleMap) {
    for (const std::string& name : testing::AllFixtureNames()) {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(name))) << name;
        (void)LoadNamedPropMap(session.reader, session.named_props);
        const CNamedPropMap& map = session.named_props;
        // This sample is special-cased: an empty map is the expected result rather than a failure.
        if (name == "unicode-bad-header-crc.pst") {
            // Its header names a block B-tree root that holds no block, so
            // no node can be read and the map stays empty.
            EXPECT_TRUE(testing::AllBlocks(session).empty());
            EXPECT_TRUE(map.Empty());
            continue;
        }
        // A real sample has more than 50 admitted entries. Each has a LID and identifier at or
        // above 0x8000 and a well-formed set text.
        ASSERT_GT(map.Size(), 50u) << name;
        std::set<std::string> sets;
        for (std::size_t i = 0; i < map.Size(); ++i) {
            EXPECT_GE(map.Lid(i), 0x8000u) << name;
            EXPECT_GE(map.FileId(i), 0x8000u) << name;
            EXPECT_TRUE(IsSetText(map.SetText(i))) << name << " " << map.SetText(i);
            sets.insert(map.SetText(i));
        }
        // Both sets must appear among the entries of every readable sample.
        EXPECT_TRUE(sets.count(kCommonSet)) << name;
        EXPECT_TRUE(sets.count(kAppointmentSet)) << name;
        // PidLidReminderSet in PSETID_Common is used by every one of them.
        EXPECT_GE(session.named_props.MapLid(0x8503), 0x8000u) << name;
        EXPECT_NE(session.named_props.MapLid(0x8503), 0x8503u) << name;
    }
}

TEST(LoadNamedPropMap, FixtureEntriesTheFiltersRefuseStayOut) {
    // pffexport shows these identifiers mapped through PS_PUBLIC_STRINGS
    // (0x8490 to LID 0x80E1) and by string name (0x8000, 0x80A4 "Internet
    // Charset Body"); neither kind enters the map.
    struct Case {
        const char* file;
        std::uint32_t file_id;
    };
    for (const Case c : {Case{"4k-outlookcom.ost", 0x8490}, Case{"unicode-enron.pst", 0x8000},
                         Case{"unicode-enron.pst", 0x80A4}}) {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(c.file)));
        (void)LoadNamedPropMap(session.reader, session.named_props);
        ASSERT_FALSE(session.named_props.Empty()) << c.file;
        EXPECT_FALSE(session.named_props.FindFileId(c.file_id)) << c.file << " " << c.file_id;
    }
}

TEST(LoadNamedPropMap, DamagedCopiesOfAFixtureNeverCrash) {
    const auto original = testing::ReadAllBytes(testing::FixturePath("unicode-dist-list.pst"));
    std::uint64_t block_offset = 0, block_size = 0;
    {
        auto session = Open(original);
        std::uint64_t data = 0, sub = 0;
        // The map node's block is located once on the intact file so that later rounds damage only
        // that block's bytes.
        ASSERT_TRUE(FindNodeInNbt(session->reader, session->reader.nbt_root, kNidNameToIdMap, data, sub).IsFound());
        ASSERT_TRUE(FindBlock(session->reader, data, block_offset, block_size).IsFound());
    }
    // A fixed seed makes the 150 damaged copies the same on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 150; ++round) {
        auto copy = original;
        // Bytes of the map node's block changed at random, from one to many.
        const int changes = 1 + round % 40;
        for (int i = 0; i < changes; ++i) {
            // Positions are taken modulo the block size and so always land inside the block; 1 +
            // round % 40 bytes change per round, from 1 up to 40.
            const std::uint64_t at = block_offset + random() % block_size;
            copy[at] = static_cast<std::uint8_t>(random());
        }
        auto session = Open(std::move(copy));
        (void)LoadNamedPropMap(session->reader, session->named_props);
        // Damage may drop or alter entries; the only requirement is no crash and no admitted LID
        // below 0x8000.
        for (std::size_t i = 0; i < session->named_props.Size(); ++i) {
            EXPECT_GE(session->named_props.Lid(i), 0x8000u);
        }
    }
    // Files cut before the map node's block, inside it, and before the node
    // B-tree root.
    struct Cut {
        std::uint64_t size;
        bool map_may_fill;
    };
    // Cutting at the block start removes the whole block, and cutting at 4096 removes the node
    // B-tree root, so both must leave the map empty. A cut halfway through the block may still
    // leave readable streams, so that case checks only that nothing crashes.
    for (const Cut cut : {Cut{block_offset, false}, Cut{block_offset + block_size / 2, true}, Cut{4096, false}}) {
        auto copy = original;
        copy.resize(cut.size);
        auto session = Open(std::move(copy));
        (void)LoadNamedPropMap(session->reader, session->named_props);
        if (!cut.map_may_fill) {
            EXPECT_TRUE(session->named_props.Empty()) << cut.size;
        }
    }
}

}  // namespace
}  // namespace pst
