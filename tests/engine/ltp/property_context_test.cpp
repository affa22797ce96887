#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_record_check.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"
#include "support/value_bytes.h"

namespace pst {
namespace {

using testing::BthHeader;
using testing::Concat;
using testing::MakeHeap;

std::uint32_t Hid(std::uint32_t index, std::uint32_t block = 0) { return testing::HeapId(index, block); }
std::vector<std::uint8_t> Record(std::uint16_t id, std::uint16_t type, std::uint32_t value) {
    return testing::PcRecord(id, type, value);
}
std::vector<std::uint8_t> Heap(std::uint8_t client, std::uint32_t user_root,
                               const std::vector<std::vector<std::uint8_t>>& items) {
    return MakeHeap(client, user_root, items);
}

// A session with a file whose blocks hold subnode data.
struct Fixture {
    Fixture() : session(scratch.Path()) {
        testing::SyntheticPst image(PageRules::Unicode);
        image.AddBlock(0x100, Utf8ToUtf16Le("long body text"));
        image.AddBlock(0x104, {0xAA, 0xBB, 0xCC});
        image.AddBlock(0x108, Utf8ToUtf16Le("Received: from x"));
        session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
        subnodes.Append(0x3F, 0x100, 0);   // body
        subnodes.Append(0x5F, 0x104, 0);   // attachment data
        subnodes.Append(0x7F, 0x108, 0);   // transport headers
    }
    testing::ScratchFolder scratch;
    CPstRecovery session;
    CSubnodeMap subnodes;
};

std::vector<std::uint8_t> SamplePc() {
    return Heap(0xBC, Hid(1), {
        BthHeader(2, 6, Hid(2)),
        Concat({Record(0x0E08, 0x0003, 0x0F),            // inline, even though it looks like a subnode
                Record(0x0037, 0x001F, Hid(3)),          // string in the heap
                Record(0x1000, 0x001F, 0x3F),            // body in a subnode
                Record(0x3701, 0x0102, 0x5F),            // attachment data in a subnode
                Record(0x007D, 0x001F, 0x7F),            // transport headers in a subnode
                Record(0x0FFF, 0x0102, 0),               // an empty value: no heap item
                Record(0x0070, 0x001F, Hid(4)),          // an empty value: a heap item of no bytes
                Record(0x1009, 0x001F, 0x1F)}),          // a subnode the map does not hold
        Utf8ToUtf16Le("Subject"),
        {},
    });
}

TEST(PropertyContext, ReadsInlineHeapAndSubnodeValues) {
    Fixture f;
    CPropertyBag bag;
    (void)ParsePropertyContextData(f.session.reader, SamplePc(), bag, f.subnodes, nullptr);
    EXPECT_EQ(bag.GetLong(0x0E08), 0x0Fu);
    EXPECT_EQ(bag.GetString(0x0037), "Subject");
    EXPECT_EQ(bag.GetString(0x1000), "long body text");
    EXPECT_TRUE(bag.Find(0x1000)->temp_path.empty()) << "a subnode value of a few KiB is held in memory";
    EXPECT_EQ(bag.GetLong(0x3701), 0x5Fu) << "attachment data stays a subnode reference";
    EXPECT_EQ(bag.GetString(0x007D), "Received: from x");
    // Empty values are values: a copy must keep them, and a reader that
    // dropped them lost empty subjects, bodies and entry ids.
    for (std::uint16_t empty : {0x0FFF, 0x0070}) {
        ASSERT_NE(bag.Find(empty), nullptr) << empty;
        EXPECT_EQ(bag.Find(empty)->size, 0u) << empty;
    }
    EXPECT_EQ(bag.Find(0x1009), nullptr);
    EXPECT_EQ(bag.Size(), 7u);
    EXPECT_TRUE(std::filesystem::is_empty(f.session.GetWorkFolder())) << "no temporary file was made";
}

// An XBLOCK over the data blocks children (Unicode BIDs).
std::vector<std::uint8_t> DataTreeBlock(const std::vector<std::uint64_t>& children) {
    std::vector<std::uint8_t> block(8 + 8 * children.size(), 0);
    block[0] = 0x01;
    block[1] = 1;
    WriteLe16(&block[2], static_cast<std::uint16_t>(children.size()));
    for (std::size_t i = 0; i < children.size(); ++i) WriteLe64(&block[8 + 8 * i], children[i]);
    return block;
}

// Where a value kept in a subnode goes by its size: memory up to 1 MiB, a
// ".Bin" file of the work folder beyond (owned by the bag), and a file too
// for a value of a few bytes, which held in memory would read as a number.
// Without a work folder a held value is still read; a larger one is left out.
TEST(PropertyContext, SubnodeValuesAreHeldInMemoryUpToAMebibyte) {
    constexpr std::size_t kBlock = 8000;
    constexpr std::size_t kBlocks = (std::size_t{1} << 20) / kBlock + 1;  // just over 1 MiB
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    testing::SyntheticPst image(PageRules::Unicode);
    std::vector<std::uint64_t> children;
    std::vector<std::uint8_t> large;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        const std::vector<std::uint8_t> block(kBlock, static_cast<std::uint8_t>(i + 1));
        children.push_back(0x1000 + 4 * i);
        image.AddBlock(children.back(), block);
        large.insert(large.end(), block.begin(), block.end());
    }
    image.AddBlock(0x402, DataTreeBlock(children));
    image.AddBlock(0x100, {0x2A, 0, 0, 0});
    image.AddBlock(0x104, std::vector<std::uint8_t>(5000, 0x41));
    session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    CSubnodeMap subnodes;
    subnodes.Append(0x3F, 0x104, 0);  // 5,000 bytes
    subnodes.Append(0x5F, 0x402, 0);  // just over 1 MiB
    subnodes.Append(0x7F, 0x100, 0);  // four bytes
    const auto pc = Heap(0xBC, Hid(1), {BthHeader(2, 6, Hid(2)),
                                        Concat({Record(0x1000, 0x0102, 0x3F), Record(0x1013, 0x0102, 0x5F),
                                                Record(0x1014, 0x0102, 0x7F)})});
    struct Case {
        const char* name;
        bool with_folder;
        std::uint16_t id;
        bool read;
        bool in_file;
        std::vector<std::uint8_t> value;
    };
    const std::vector<std::uint8_t> small(5000, 0x41);
    const std::vector<Case> cases = {
        {"5,000 bytes", true, 0x1000, true, false, small},
        {"over 1 MiB", true, 0x1013, true, true, large},
        {"four bytes", true, 0x1014, true, true, {0x2A, 0, 0, 0}},
        {"5,000 bytes, no work folder", false, 0x1000, true, false, small},
        {"over 1 MiB, no work folder", false, 0x1013, false, false, {}},
    };
    for (const Case& c : cases) {
        if (!c.with_folder) session.reader.value_folder = nullptr;
        CPropertyBag bag;
        const ReadStatus status = ParsePropertyContextData(session.reader, pc, bag, subnodes, nullptr);
        EXPECT_FALSE(status.IsDamaged()) << c.name;
        const CPropertyNode* node = bag.Find(c.id);
        ASSERT_EQ(node != nullptr, c.read) << c.name;
        if (node == nullptr) continue;
        EXPECT_EQ(!node->temp_path.empty(), c.in_file) << c.name;
        EXPECT_EQ(bag.GetBytes(c.id), c.value) << c.name;
        if (c.id == 0x1014) {
            EXPECT_EQ(bag.GetLong(c.id), 0u) << "a value kept in a subnode is no number";
        }
        if (!c.in_file) continue;
        const auto file = node->temp_path;
        EXPECT_EQ(file.parent_path(), session.GetWorkFolder()) << c.name;
        bag.RemoveAll();
        EXPECT_FALSE(std::filesystem::exists(file)) << c.name;
    }
}

// One context holds at most so many bytes of such values in memory (16
// MiB; 12,000 here): the values after that go to files, whatever their
// number.
TEST(PropertyContext, AContextHoldsItsShareOfSubnodeValuesInMemoryAndTheRestInFiles) {
    constexpr std::size_t kValues = 4;
    testing::ScratchFolder scratch;
    CPstRecovery session(scratch.Path());
    testing::SyntheticPst image(PageRules::Unicode);
    CSubnodeMap subnodes;
    std::vector<std::uint8_t> records;
    for (std::size_t v = 0; v < kValues; ++v) {
        image.AddBlock(0x100 + 4 * v, std::vector<std::uint8_t>(5000, static_cast<std::uint8_t>(v + 1)));
        const auto nid = static_cast<std::uint32_t>(0x3F + 0x20 * v);
        subnodes.Append(nid, 0x100 + 4 * v, 0);
        const auto record = Record(static_cast<std::uint16_t>(0x1100 + v), 0x0102, nid);
        records.insert(records.end(), record.begin(), record.end());
    }
    session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    const auto pc = Heap(0xBC, Hid(1), {BthHeader(2, 6, Hid(2)), records});
    SetHeldSubnodeBytesPerContextForTests(12000);
    CPropertyBag bag;
    const ReadStatus status = ParsePropertyContextData(session.reader, pc, bag, subnodes, nullptr);
    SetHeldSubnodeBytesPerContextForTests(0);
    EXPECT_FALSE(status.IsDamaged());
    for (std::size_t v = 0; v < kValues; ++v) {
        const auto id = static_cast<std::uint16_t>(0x1100 + v);
        const CPropertyNode* node = bag.Find(id);
        ASSERT_NE(node, nullptr) << v;
        EXPECT_EQ(!node->temp_path.empty(), v >= 2) << v;
        EXPECT_EQ(bag.GetBytes(id), std::vector<std::uint8_t>(5000, static_cast<std::uint8_t>(v + 1))) << v;
    }
    EXPECT_EQ(HeldSubnodeBytesPerContext(), std::size_t{16} << 20);
}

TEST(PropertyContext, HeadersOnlySkipsSubnodesButTheTransportHeaders) {
    Fixture f;
    CPropertyBag bag;
    (void)ParsePropertyContextData(f.session.reader, SamplePc(), bag, f.subnodes, nullptr, kHeadersOnlyParse);
    EXPECT_EQ(bag.Find(0x1000), nullptr);
    EXPECT_EQ(bag.Find(0x3701), nullptr);
    EXPECT_EQ(bag.GetString(0x007D), "Received: from x");
}

TEST(PropertyContext, StructuresOutOfPlaceGiveNothing) {
    Fixture f;
    struct Case { const char* name; std::vector<std::uint8_t> data; };
    auto bad_signature = SamplePc();
    bad_signature[2] = 0xED;
    auto pm_past_end = SamplePc();
    WriteLe16(&pm_past_end[0], 0xFFF0);
    const Case cases[] = {
        {"header in the second allocation",
         Heap(0xBC, Hid(2), {Utf8ToUtf16Le("xx"), BthHeader(2, 6, Hid(3)), Record(0x0E08, 3, 1)})},
        {"one allocation", Heap(0xBC, Hid(1), {BthHeader(2, 6, Hid(1))})},
        {"wrong key size", Heap(0xBC, Hid(1), {BthHeader(4, 6, Hid(2)), Record(0x0E08, 3, 1), {0}})},
        {"bad signature", bad_signature},
        {"page map past the end", pm_past_end},
        {"other client", Heap(0x6C, Hid(1), {BthHeader(2, 6, Hid(2)), Record(0x0E08, 3, 1), {0}})},
        {"too short", std::vector<std::uint8_t>(15, 0)},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        (void)ParsePropertyContextData(f.session.reader, c.data, bag, f.subnodes, nullptr);
        EXPECT_TRUE(bag.Empty()) << c.name;
    }
}

// A damaged block's context: each record that does not validate (a type
// the format lacks, a heap identifier with type bits, a fixed value of the
// wrong size, an odd-sized Unicode string) is left out and the context is
// damaged; the others are read.
TEST(PropertyContext, RecordsThatDoNotValidateAreLeftOut) {
    Fixture f;
    const auto subject = Utf8ToUtf16Le("Kept");
    const std::vector<std::uint8_t> odd{'a', 0, 'b'};
    const std::vector<std::uint8_t> seven(7, 1), eight(8, 2);
    const auto pc = Heap(0xBC, Hid(1), {
        BthHeader(2, 6, Hid(2)),
        Concat({Record(0x0037, 0x001F, Hid(3)),          // kept
                Record(0x0E08, 0x0003, 0x10),            // kept, inline
                Record(0x0E06, 0x0040, Hid(4)),          // kept: 8 bytes
                Record(0x0039, 0x0040, Hid(5)),          // a time of 7 bytes
                Record(0x1000, 0x001F, Hid(6)),          // a Unicode string of 3 bytes
                Record(0x0E07, 0x7777, 5),               // no such type
                Record(0x0042, 0x001F, Hid(3) | 0x04)}), // a heap identifier with type bits
        subject, eight, seven, odd,
    });
    CPropertyBag bag;
    const ReadStatus status = ParsePropertyContextData(f.session.reader, pc, bag, f.subnodes, nullptr);
    EXPECT_TRUE(status.IsDamaged());
    EXPECT_EQ(status.Damage(), ReadDamage::kInvalidProperties);
    EXPECT_EQ(bag.GetString(0x0037), "Kept");
    EXPECT_EQ(bag.GetLong(0x0E08), 0x10u);
    ASSERT_NE(bag.Find(0x0E06), nullptr);
    EXPECT_EQ(bag.Find(0x0E06)->size, 8u);
    for (std::uint16_t dropped : {0x0039, 0x1000, 0x0E07, 0x0042}) EXPECT_EQ(bag.Find(dropped), nullptr) << dropped;
    EXPECT_EQ(bag.Size(), 3u);

    // The intact sample is whole.
    CPropertyBag whole;
    EXPECT_FALSE(ParsePropertyContextData(f.session.reader, SamplePc(), whole, f.subnodes, nullptr)
                     .Damage() == ReadDamage::kInvalidProperties);
}

// The UTF-16LE bytes of code units, as a value stores them.
std::vector<std::uint8_t> Units(std::initializer_list<std::uint16_t> units) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t unit : units) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

TEST(PropertyRecordCheck, TextShowsNoiseWhereWritersNeverPutIt) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::vector<std::uint8_t> bytes;
        bool noise;
    };
    const auto utf16 = [](const char* text) { return Utf8ToUtf16Le(text); };
    const Case cases[] = {
        {"plain text with a line break and its end", 0x001F, Concat({utf16("Hello\r\nthere\t!"), Units({0})}), false},
        {"a subject's prefix marker", 0x001F, Concat({Units({0x01, 0x05}), utf16("RE: Lunch")}), false},
        {"Japanese", 0x001F, utf16("会議の件について（再送）"), false},
        {"Korean", 0x001F, utf16("회의 일정 안내"), false},
        {"Russian and Greek", 0x001F, utf16("Привет, καλημέρα"), false},
        {"a control character", 0x001F, Concat({utf16("ab"), Units({0x07}), utf16("cd")}), true},
        {"a NUL inside", 0x001F, Concat({utf16("ab"), Units({0}), utf16("cd")}), true},
        {"a private-use unit", 0x001F, Concat({utf16("Subject"), Units({0xE123})}), true},
        {"a lone high surrogate", 0x001F, Concat({utf16("x"), Units({0xD800}), utf16("y")}), true},
        {"a lone low surrogate", 0x001F, Concat({utf16("x"), Units({0xDC00})}), true},
        {"a surrogate pair", 0x001F, Concat({utf16("x"), Units({0xD83D, 0xDE00})}), false},
        {"a noncharacter", 0x001F, Units({0x41, 0xFFFF}), true},
        {"units of rarely written blocks", 0x001F, Units({0x0D8F, 0x1D0E, 0x2C40, 0x41, 0x42, 0x43}), true},
        {"Hangul and ideographs taking turns", 0x001F,
         Units({0xBDF2, 0x6BC4, 0xD56F, 0x75EB, 0xAD5C, 0x8EE6, 0xC4E5, 0x6B1D}), true},
        {"8-bit text", 0x001E, {'R', 'E', ':', ' ', 'x', '\r', '\n', 0}, false},
        {"8-bit text with a control byte", 0x001E, {'a', 0x02, 'b'}, true},
        {"a binary value", 0x0102, {0x00, 0x01, 0xE0, 0xFF}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(TextShowsNoise(c.type, c.bytes), c.noise) << c.name;
}

TEST(PropertyContext, TextOfABlockNoiseHitIsKeptOnlyWhenItHoldsTogether) {
    Fixture f;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> subject;
        std::vector<std::uint8_t> prefix;
        std::vector<std::uint8_t> normalised;
        bool subject_kept;
        bool prefix_kept;
        bool normalised_kept;
    };
    const auto utf16 = [](const char* text) { return Utf8ToUtf16Le(text); };
    const Case cases[] = {
        {"parts that agree", Concat({Units({0x01, 0x05}), utf16("RE: Lunch")}), utf16("RE: "), utf16("Lunch"), true, true,
         true},
        {"a subject that shows noise", Concat({Units({0x01, 0x01}), utf16("Lu"), Units({0xE001})}), utf16("x"),
         utf16("Lunch"), false, false, true},
        {"a prefix the marker does not count", Concat({Units({0x01, 0x01}), utf16("Lunch")}), utf16("\u884c"),
         utf16("Lunch"), true, false, true},
        {"a subject a unit longer than the normalised one", Concat({Units({0x01, 0x01}), utf16("Lunch"), Units({0x1D0E})}),
         {}, utf16("Lunch"), false, false, true},
        {"a normalised subject that shows noise", Concat({Units({0x01, 0x01}), utf16("Lunch")}), {},
         Units({0xE001, 0xE002}), true, true, false},
    };
    for (const Case& c : cases) {
        const auto pc = Heap(0xBC, Hid(1), {
            BthHeader(2, 6, Hid(2)),
            Concat({Record(0x001A, 0x001F, Hid(3)), Record(0x0037, 0x001F, Hid(4)), Record(0x003D, 0x001F, Hid(5)),
                    Record(0x0E1D, 0x001F, Hid(6))}),
            utf16("IPM.Note"), c.subject, c.prefix, c.normalised,
        });
        // An intact block keeps every part as it is.
        CPropertyBag whole;
        EXPECT_TRUE(
            ParsePropertyContextData(f.session.reader, pc, whole, f.subnodes, nullptr, kHeadersOnlyParse).IsFound())
            << c.name;
        EXPECT_NE(whole.Find(0x0037), nullptr) << c.name;

        CPropertyBag bag;
        const ReadStatus status =
            ParsePropertyContextData(f.session.reader, pc, bag, f.subnodes, nullptr,
                                     {.headers_only = true, .noise_hit = true});
        EXPECT_EQ(bag.Find(0x0037) != nullptr, c.subject_kept) << c.name;
        EXPECT_EQ(bag.Find(0x003D) != nullptr, c.prefix_kept) << c.name;
        EXPECT_EQ(bag.Find(0x0E1D) != nullptr, c.normalised_kept) << c.name;
        EXPECT_EQ(bag.GetString(0x001A), "IPM.Note") << c.name;
        EXPECT_EQ(status.IsDamaged(), !c.subject_kept || !c.prefix_kept || !c.normalised_kept) << c.name;
    }
}

// A block noise hit whose page map is gone: the records, which lie right
// after the B-tree header, still give what they hold themselves (inline
// values, values kept in subnodes, empty values) while they hold together;
// a value kept in a heap item cannot be bounded and is left out. An intact
// reading of the same bytes finds no heap, as before.
TEST(PropertyContext, AContextWhosePageMapNoiseTookGivesWhatItsRecordsHold) {
    Fixture f;
    const auto pc = Heap(0xBC, Hid(1), {
        BthHeader(2, 6, Hid(2)),
        Concat({Record(0x0037, 0x001F, Hid(3)),      // in the heap: not bounded
                Record(0x007D, 0x001F, 0x7F),        // transport headers in a subnode
                Record(0x0E08, 0x0003, 0x1234),      // inline
                Record(0x0FFF, 0x0102, 0),           // an empty value
                Record(0x1000, 0x001F, 0x3F)}),      // body in a subnode
        // Text after the records reads as no record: "IP" is no property
        // type, and 0x0049 does not follow 0x1000.
        Utf8ToUtf16Le("IPM.Note"),
    });
    const std::uint16_t page_map = ReadLe16(&pc[0]);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool read;
    };
    auto overwritten = pc;
    for (std::size_t i = page_map; i < overwritten.size(); ++i) overwritten[i] = static_cast<std::uint8_t>(0xA5 + i * 7);
    auto out_of_order = pc;
    WriteLe16(&out_of_order[page_map + 4], 20);  // the first start after the second's
    auto header_too = overwritten;
    header_too[12] = 0x00;                       // the B-tree header is gone as well
    const Case cases[] = {
        {"page map overwritten", overwritten, true},
        {"page map out of order", out_of_order, true},
        {"B-tree header gone too", header_too, false},
    };
    for (const Case& c : cases) {
        // Read as a block whose checksum held, the records are not searched.
        CPropertyBag intact;
        (void)ParsePropertyContextData(f.session.reader, c.data, intact, f.subnodes, nullptr);
        EXPECT_EQ(intact.Find(0x007D), nullptr) << c.name;
        CPropertyBag bag;
        const ReadStatus status =
            ParsePropertyContextData(f.session.reader, c.data, bag, f.subnodes, nullptr,
                                     {.headers_only = false, .noise_hit = true});
        EXPECT_TRUE(status.IsDamaged()) << c.name;
        if (!c.read) {
            EXPECT_EQ(status.Damage(), ReadDamage::kNotHeap) << c.name;
            EXPECT_TRUE(bag.Empty()) << c.name;
            continue;
        }
        EXPECT_EQ(status.Damage(), ReadDamage::kInvalidProperties) << c.name;
        EXPECT_EQ(bag.Find(0x0037), nullptr) << c.name;
        EXPECT_EQ(bag.GetString(0x007D), "Received: from x") << c.name;
        EXPECT_EQ(bag.GetLong(0x0E08), 0x1234u) << c.name;
        ASSERT_NE(bag.Find(0x0FFF), nullptr) << c.name;
        EXPECT_EQ(bag.GetString(0x1000), "long body text") << c.name;
        EXPECT_EQ(bag.Size(), 4u) << c.name;
    }
    // The page map whole, a block noise hit elsewhere reads every value.
    CPropertyBag whole;
    EXPECT_TRUE(ParsePropertyContextData(f.session.reader, pc, whole, f.subnodes, nullptr,
                                         {.headers_only = false, .noise_hit = true})
                    .IsFound());
    EXPECT_EQ(whole.GetString(0x0037), "IPM.Note") << "the third allocation";
}

TEST(PropertyContext, ItemsOfALaterBlockNeedTheBlockMap) {
    Fixture f;
    auto first = Heap(0xBC, Hid(1), {BthHeader(2, 6, Hid(2)), Record(0x0037, 0x001F, Hid(1, 1)), {0}});
    // A second heap block: its own page-map offset, one item.
    std::vector<std::uint8_t> second(2, 0);
    const auto text = Utf8ToUtf16Le("far away");
    second.insert(second.end(), text.begin(), text.end());
    const std::uint16_t map_at = static_cast<std::uint16_t>(second.size());
    WriteLe16(&second[0], map_at);
    std::vector<std::uint8_t> map(8, 0);
    WriteLe16(&map[0], 1);
    WriteLe16(&map[4], 2);
    WriteLe16(&map[6], map_at);
    second.insert(second.end(), map.begin(), map.end());
    CDataBlockMap blocks;
    blocks.starts = {0, static_cast<std::uint32_t>(first.size())};
    blocks.sizes = {static_cast<std::uint32_t>(first.size()), static_cast<std::uint32_t>(second.size())};
    const auto joined = Concat({first, second});
    CPropertyBag with_map, without_map;
    (void)ParsePropertyContextData(f.session.reader, joined, with_map, f.subnodes, &blocks);
    (void)ParsePropertyContextData(f.session.reader, joined, without_map, f.subnodes, nullptr);
    EXPECT_EQ(with_map.GetString(0x0037), "far away");
    EXPECT_EQ(without_map.Find(0x0037), nullptr);
}

// A table context: TCINFO with the given columns, a row index of row_count
// TCROWIDs (8 bytes each), and the row matrix as heap item or subnode.
struct Column { std::uint16_t id; std::uint16_t type; std::uint16_t offset; std::uint8_t size; };

std::vector<std::uint8_t> TcInfo(const std::vector<Column>& columns, std::uint16_t row_width,
                                 std::uint32_t row_index, std::uint32_t rows) {
    std::vector<std::uint8_t> info(22 + 8 * columns.size(), 0);
    info[0] = 0x7C;
    info[1] = static_cast<std::uint8_t>(columns.size());
    WriteLe16(&info[8], row_width);
    WriteLe32(&info[10], row_index);
    WriteLe32(&info[14], rows);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        WriteLe32(&info[22 + 8 * i], (std::uint32_t{columns[i].id} << 16) | columns[i].type);
        WriteLe16(&info[26 + 8 * i], columns[i].offset);
        info[28 + 8 * i] = columns[i].size;
    }
    return info;
}

TEST(TableContext, OneBagPerRowWithInlineEightByteCells) {
    Fixture f;
    const std::vector<Column> columns = {{0x3001, 0x001F, 0, 4}, {0x0E06, 0x0040, 4, 8}, {0x0C15, 0x0003, 12, 4},
                                         {0x3A40, 0x000B, 16, 1}};
    const std::uint16_t width = 17;
    std::vector<std::uint8_t> matrix(3 * width, 0);
    // Row 0: name in the heap (item 5), a time, type 1. Rows 1, 2: names 6, none.
    WriteLe32(&matrix[0], Hid(5));
    WriteLe64(&matrix[4], 0x01D0000000000000ull);
    WriteLe32(&matrix[12], 1);
    matrix[16] = 1;
    WriteLe32(&matrix[width], Hid(6));
    WriteLe32(&matrix[width + 12], 2);
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, width, Hid(2), Hid(4)),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(24, 0),  // three TCROWIDs
        matrix,
        Utf8ToUtf16Le("Alice"),
        Utf8ToUtf16Le("Bob"),
    });
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, data, f.subnodes, nullptr, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].GetString(0x3001), "Alice");
    EXPECT_EQ(rows[0].GetBytes(0x0E06)->size(), 8u) << "an 8-byte cell is read inline";
    EXPECT_EQ(ReadLe64(rows[0].GetBytes(0x0E06)->data()), 0x01D0000000000000ull);
    EXPECT_EQ(rows[0].GetLong(0x0C15), 1u);
    EXPECT_EQ(rows[0].GetLong(0x3A40), 1u) << "a 1-byte cell is widened, not mixed with its neighbours";
    EXPECT_EQ(rows[1].GetString(0x3001), "Bob");
    EXPECT_EQ(rows[1].GetLong(0x0C15), 2u);
    EXPECT_EQ(rows[2].Find(0x3001), nullptr) << "a zero reference gives no value";

    // A property context's parse of a table's data reads nothing of it.
    CPropertyBag not_asked;
    EXPECT_TRUE(ParsePropertyContextData(f.session.reader, data, not_asked, f.subnodes, nullptr).IsFound());
    EXPECT_TRUE(not_asked.Empty()) << "tables are read only when asked";
}

// A table's parse given other data: a property context gives its own
// outcome (its values dropped), anything else is no heap; neither gives rows.
TEST(TableContext, DataThatIsNoTableGivesNoRows) {
    Fixture f;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        ReadDamage why;
    };
    const Case cases[] = {
        {"a property context naming a subnode the map lacks", SamplePc(), ReadDamage::kMissingBlock},
        {"other client", Heap(0x6C, Hid(1), {BthHeader(2, 6, Hid(2)), Record(0x0E08, 3, 1), {0}}),
         ReadDamage::kNotHeap},
        {"too short", std::vector<std::uint8_t>(15, 0), ReadDamage::kNotHeap},
    };
    for (const Case& c : cases) {
        std::vector<CPropertyBag> rows;
        const ReadStatus status =
            ParseTableContextData(f.session.reader, c.data, f.subnodes, nullptr, rows,
                                  {.only_columns = {}, .as_property_context = kHeadersOnlyParse});
        EXPECT_TRUE(status.IsDamaged()) << c.name;
        EXPECT_EQ(status.Damage(), c.why) << c.name;
        EXPECT_TRUE(rows.empty()) << c.name;
    }
}

TEST(TableContext, RowMatrixInASubnodeAndCellsPastTheEnd) {
    Fixture f;
    const std::vector<Column> columns = {{0x0C15, 0x0003, 0, 4}, {0x3001, 0x001F, 4, 4}};
    std::vector<std::uint8_t> matrix(8 + 6, 0);  // the second row is cut short
    WriteLe32(&matrix[0], 7);
    WriteLe32(&matrix[8], 9);
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x200, matrix);
    f.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    CSubnodeMap subnodes;
    subnodes.Append(0x9F, 0x200, 0);
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, 8, Hid(2), 0x9F),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(16, 0),  // two rows
    });
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, data, subnodes, nullptr, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].GetLong(0x0C15), 7u);
    EXPECT_EQ(rows[1].GetLong(0x0C15), 9u);
    EXPECT_EQ(rows[1].Find(0x3001), nullptr) << "a cell past the row data has no value";
}

// Found blocks offered as copies of a cut row matrix, newest BID first.
class ListedMatrices final : public RowMatrixCandidates {
public:
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
    std::vector<std::uint64_t> offered;
    void Visit(std::size_t size,
               const std::function<bool(std::uint64_t, std::span<const std::uint8_t>)>& visit) override {
        for (const auto& [bid, bytes] : blocks) {
            if (bytes.size() != size) continue;
            offered.push_back(bid);
            if (visit(bid, bytes)) return;
        }
    }
};

// A row matrix of rows (row id, subject's heap item) 8 bytes wide.
std::vector<std::uint8_t> IdSubjectMatrix(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& rows) {
    std::vector<std::uint8_t> matrix(8 * rows.size(), 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        WriteLe32(&matrix[8 * r], rows[r].first);
        WriteLe32(&matrix[8 * r + 4], rows[r].second);
    }
    return matrix;
}

// A table whose row matrix is in subnode 0x9F and whose subnode tree was
// cut: the matrix is taken only from a found block of exactly its size whose
// every row id is the one the row index gives that position, the newest of
// several; none such, no rows.
TEST(TableContext, ACutRowMatrixIsTakenFromAFoundBlockMatchingTheRowIndex) {
    Fixture f;
    const std::vector<Column> columns = {{0x67F2, 0x0003, 0, 4}, {0x0037, 0x001F, 4, 4}};
    // Row index: 0x200024 at position 1, 0x200044 at position 0 (key order
    // is not row order).
    std::vector<std::uint8_t> index(16, 0);
    WriteLe32(&index[0], 0x200024);
    WriteLe32(&index[4], 1);
    WriteLe32(&index[8], 0x200044);
    WriteLe32(&index[12], 0);
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, 8, Hid(2), 0x9F),
        BthHeader(4, 4, Hid(3)),
        index,
        Utf8ToUtf16Le("first"),
        Utf8ToUtf16Le("second"),
    });
    const auto exact = IdSubjectMatrix({{0x200044, Hid(4)}, {0x200024, Hid(5)}});
    const auto exact_swapped = IdSubjectMatrix({{0x200044, Hid(5)}, {0x200024, Hid(4)}});
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> blocks;
        std::vector<std::string> subjects;  // by row; empty: no rows
    };
    const Case cases[] = {
        {"no found block", {}, {}},
        {"the exact copy", {{0x104, exact}}, {"first", "second"}},
        {"an older copy of fewer rows beside it",
         {{0x108, exact}, {0x100, IdSubjectMatrix({{0x200044, Hid(5)}})}},
         {"first", "second"}},
        {"a newer block of the same size from another table",
         {{0x10C, IdSubjectMatrix({{0x200044, Hid(5)}, {0x200064, Hid(4)}})}, {0x104, exact}},
         {"first", "second"}},
        {"rows in another order", {{0x104, IdSubjectMatrix({{0x200024, Hid(5)}, {0x200044, Hid(4)}})}}, {}},
        {"two exact copies: the newest", {{0x110, exact_swapped}, {0x104, exact}}, {"second", "first"}},
    };
    for (const Case& c : cases) {
        ListedMatrices matrices;
        matrices.blocks = c.blocks;
        std::vector<CPropertyBag> rows;
        const ReadStatus status = ParseTableContextData(
            f.session.reader, data, CSubnodeMap{}, nullptr, rows,
            {.only_columns = {}, .as_property_context = {}, .matrix_candidates = &matrices});
        if (c.subjects.empty()) {
            // No rows: the heap holds no matrix to guess rows from (its
            // third item is the row index, whose records would read as rows
            // with the ids in the wrong places).
            EXPECT_EQ(status.Damage(), ReadDamage::kMissingRows) << c.name;
            EXPECT_TRUE(rows.empty()) << c.name << ": " << rows.size() << " rows";
            continue;
        }
        EXPECT_TRUE(status.IsFound()) << c.name;
        ASSERT_EQ(rows.size(), 2u) << c.name;
        EXPECT_EQ(rows[0].GetLong(0x67F2), 0x200044u) << c.name;
        EXPECT_EQ(rows[0].GetString(0x0037), c.subjects[0]) << c.name;
        EXPECT_EQ(rows[1].GetLong(0x67F2), 0x200024u) << c.name;
        EXPECT_EQ(rows[1].GetString(0x0037), c.subjects[1]) << c.name;
        EXPECT_TRUE(std::find(matrices.offered.begin(), matrices.offered.end(), 0x100) == matrices.offered.end())
            << c.name << ": a block of another size is never offered";
    }
}

// The damaged tables' source: one block, the text "in a subnode", which
// subnode 0x9F of the map returned names; the fixture's session reads it.
CSubnodeMap AttachOneSubnodeValue(Fixture& f) {
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x200, Utf8ToUtf16Le("in a subnode"));
    f.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    CSubnodeMap subnodes;
    subnodes.Append(0x9F, 0x200, 0);
    return subnodes;
}

TEST(TableContext, AnItemNamedByManyCellsIsTakenOnce) {
    // A damaged table: the row width is 0, so every row is the first one,
    // and three columns lie on the same cell. Copying the named heap item and
    // subnode for every cell made a few kilobytes of table take gigabytes (or
    // millions of files); the first cell takes each, the others get nothing.
    Fixture f;
    const CSubnodeMap subnodes = AttachOneSubnodeValue(f);
    const std::vector<Column> columns = {{0x3001, 0x001F, 0, 4}, {0x3002, 0x001F, 0, 4}, {0x3003, 0x001F, 0, 4},
                                         {0x1000, 0x001F, 4, 4}, {0x1001, 0x001F, 4, 4}, {0x0C15, 0x0003, 8, 4}};
    std::vector<std::uint8_t> matrix(12, 0);
    WriteLe32(&matrix[0], Hid(5));
    WriteLe32(&matrix[4], 0x9F);
    WriteLe32(&matrix[8], 42);
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, 0, Hid(2), Hid(4)),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(8 * 50, 0),  // fifty rows
        matrix,
        Utf8ToUtf16Le("Alice"),
    });
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, data, subnodes, nullptr, rows);
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows[0].GetString(0x3001), "Alice");
    EXPECT_EQ(rows[0].Find(0x3002), nullptr);
    EXPECT_EQ(rows[0].Find(0x3003), nullptr);
    EXPECT_EQ(rows[0].GetString(0x1000), "in a subnode");
    EXPECT_EQ(rows[0].Find(0x1001), nullptr);
    std::size_t values = 0;
    for (const CPropertyBag& row : rows) {
        EXPECT_EQ(row.GetLong(0x0C15), 42u) << "inline cells are read in every row";
        values += row.Size();
    }
    EXPECT_EQ(values, 2u + 50u);
}

TEST(TableContext, RowsOfChosenColumnsKeepWhatAFullReadGives) {
    // The table above, read for a few columns only: a chosen column whose
    // item an earlier column took still gets nothing, and columns not
    // chosen give no values (nor files).
    Fixture f;
    const CSubnodeMap subnodes = AttachOneSubnodeValue(f);
    const std::vector<Column> columns = {{0x3001, 0x001F, 0, 4}, {0x3002, 0x001F, 0, 4}, {0x1000, 0x001F, 4, 4},
                                         {0x1001, 0x001F, 4, 4}, {0x0C15, 0x0003, 8, 4}, {0x0E06, 0x0040, 12, 8}};
    std::vector<std::uint8_t> matrix(20, 0);
    WriteLe32(&matrix[0], Hid(5));
    WriteLe32(&matrix[4], 0x9F);
    WriteLe32(&matrix[8], 42);
    WriteLe64(&matrix[12], 0x01D0000000000000ull);
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, 20, Hid(2), Hid(4)),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(8, 0),  // one row
        matrix,
        Utf8ToUtf16Le("Alice"),
    });
    struct Case {
        std::vector<std::uint16_t> chosen;
        std::vector<std::uint16_t> with_value;
    };
    const Case cases[] = {
        {{}, {0x3001, 0x1000, 0x0C15, 0x0E06}},
        {{0x3002, 0x1001, 0x0C15}, {0x0C15}},
        {{0x3001, 0x1000, 0x0E06}, {0x3001, 0x1000, 0x0E06}},
        {{0x7777}, {}},
    };
    for (const Case& c : cases) {
        std::vector<CPropertyBag> rows;
        (void)ParseTableContextData(f.session.reader, data, subnodes, nullptr, rows,
                                    {.only_columns = c.chosen, .as_property_context = {}});
        ASSERT_EQ(rows.size(), 1u);
        std::vector<std::uint16_t> ids;
        for (const CPropertyNode& node : rows[0].Nodes()) ids.push_back(node.id);
        EXPECT_EQ(ids, c.with_value) << c.chosen.size();
        if (rows[0].Find(0x1000) != nullptr) {
            EXPECT_EQ(rows[0].GetString(0x1000), "in a subnode");
        }
        if (rows[0].Find(0x3001) != nullptr) {
            EXPECT_EQ(rows[0].GetString(0x3001), "Alice");
        }
    }
}

// TCINFO with the cell groups' end offsets (4/8-byte cells, 2-byte cells,
// 1-byte cells, existence bitmap = row width) and each column's bit.
struct BitColumn { std::uint16_t id; std::uint16_t type; std::uint16_t offset; std::uint8_t size; std::uint8_t bit; };

std::vector<std::uint8_t> TcInfoWithBitmap(const std::vector<BitColumn>& columns, std::uint16_t end_4b,
                                           std::uint16_t end_2b, std::uint16_t end_1b, std::uint16_t row_width,
                                           std::uint32_t row_index, std::uint32_t rows) {
    std::vector<std::uint8_t> info(22 + 8 * columns.size(), 0);
    info[0] = 0x7C;
    info[1] = static_cast<std::uint8_t>(columns.size());
    WriteLe16(&info[2], end_4b);
    WriteLe16(&info[4], end_2b);
    WriteLe16(&info[6], end_1b);
    WriteLe16(&info[8], row_width);
    WriteLe32(&info[10], row_index);
    WriteLe32(&info[14], rows);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        WriteLe32(&info[22 + 8 * i], (std::uint32_t{columns[i].id} << 16) | columns[i].type);
        WriteLe16(&info[26 + 8 * i], columns[i].offset);
        info[28 + 8 * i] = columns[i].size;
        info[29 + 8 * i] = columns[i].bit;
    }
    return info;
}

std::vector<std::uint8_t> IndexRecords(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records) {
    std::vector<std::uint8_t> page(8 * records.size(), 0);
    for (std::size_t i = 0; i < records.size(); ++i) {
        WriteLe32(&page[8 * i], records[i].first);
        WriteLe32(&page[8 * i + 4], records[i].second);
    }
    return page;
}

// A table whose header was hit gives no rows and says rows were lost: it is
// not read as a table of none. Only a row index whose root is 0, or whose
// root holds no records, is an empty table.
TEST(TableContext, DamagedIndexGivesNoRows) {
    Fixture f;
    const std::vector<Column> columns = {{0x0C15, 0x0003, 0, 4}};
    std::vector<std::uint8_t> matrix(8, 0);
    WriteLe32(&matrix[0], 5);
    WriteLe32(&matrix[4], 6);
    std::vector<std::uint8_t> two_rows(16, 0);
    WriteLe32(&two_rows[12], 1);
    const auto info = TcInfo(columns, 4, Hid(2), Hid(4));
    auto with_signature = [&info](std::uint8_t signature) {
        auto changed = info;
        changed[0] = signature;
        return changed;
    };
    auto index_header = [](std::uint8_t type, std::uint8_t key_size, std::uint8_t levels, std::uint32_t root) {
        auto header = BthHeader(key_size, 4, root);
        header[0] = type;
        header[3] = levels;
        return header;
    };
    struct Case {
        const char* what;
        std::uint32_t user_root;
        std::vector<std::uint8_t> info;
        std::vector<std::uint8_t> index;
        std::vector<std::uint8_t> leaf;  // item 3
        std::size_t rows;
        bool whole;
    };
    const Case cases[] = {
        {"whole", Hid(1), info, index_header(0xB5, 4, 0, Hid(3)), two_rows, 2, true},
        {"the row index's root is 0: no rows", Hid(1), info, index_header(0xB5, 4, 0, 0), {}, 0, true},
        {"the row index's root holds no records", Hid(1), info, index_header(0xB5, 4, 0, Hid(3)), {}, 0, true},
        {"the user root names no item", Hid(9), info, index_header(0xB5, 4, 0, Hid(3)), two_rows, 0, false},
        {"the user root is 0", 0, info, index_header(0xB5, 4, 0, Hid(3)), two_rows, 0, false},
        {"the table info's signature is wrong", Hid(1), with_signature(0x7D), index_header(0xB5, 4, 0, Hid(3)),
         two_rows, 0, false},
        {"the table info is shorter than its header", Hid(1), std::vector<std::uint8_t>(info.begin(), info.begin() + 20),
         index_header(0xB5, 4, 0, Hid(3)), two_rows, 0, false},
        {"the row index names no item", Hid(1), TcInfo(columns, 4, Hid(9), Hid(4)), index_header(0xB5, 4, 0, Hid(3)),
         two_rows, 0, false},
        {"the row index is not a B-tree on the heap", Hid(1), info, index_header(0xB4, 4, 0, Hid(3)), two_rows, 0,
         false},
        {"the row index's keys are not 4 bytes", Hid(1), info, index_header(0xB5, 2, 0, Hid(3)), two_rows, 0, false},
        {"the row index is shorter than its header", Hid(1), info, {0xB5, 4, 4, 0}, two_rows, 0, false},
        {"the row index's root names no item", Hid(1), info, index_header(0xB5, 4, 0, Hid(9)), two_rows, 0, false},
        {"the row index is deeper than any", Hid(1), info, index_header(0xB5, 4, 200, Hid(3)), two_rows, 0, false},
        {"a page below the row index's root names no item", Hid(1), info, index_header(0xB5, 4, 1, Hid(5)), two_rows,
         2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Item 5: an index page naming the leaf (item 3) and an item the heap lacks.
        const auto data = Heap(0x7C, c.user_root, {
            c.info,
            c.index,
            c.leaf,
            matrix,
            IndexRecords({{0, Hid(3)}, {2, Hid(9)}}),
        });
        std::vector<CPropertyBag> rows;
        const ReadStatus status = ParseTableContextData(f.session.reader, data, f.subnodes, nullptr, rows);
        EXPECT_EQ(status.IsFound(), c.whole);
        if (!c.whole) {
            EXPECT_EQ(status.Damage(), ReadDamage::kMissingRows);
        }
        ASSERT_EQ(rows.size(), c.rows);
        if (c.rows == 2) {
            EXPECT_EQ(rows[1].GetLong(0x0C15), 6u);
        }
    }
}

TEST(TableContext, ARowIndexWithIndexLevelsCountsEveryLeaf) {
    // Large tables have a row index of more than one level; reading its
    // root as the leaf took the index records for rows and lost the rest.
    Fixture f;
    const std::vector<Column> columns = {{0x0C15, 0x0003, 0, 4}};
    std::vector<std::uint8_t> matrix(3 * 4, 0);
    for (std::uint32_t r = 0; r < 3; ++r) WriteLe32(&matrix[4 * r], 11 * (r + 1));
    auto index_header = BthHeader(4, 4, Hid(3));
    index_header[3] = 1;  // one index level above the leaves
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, 4, Hid(2), Hid(6)),
        index_header,
        IndexRecords({{0, Hid(4)}, {2, Hid(5)}, {9, Hid(3)} /* itself: read once */}),
        std::vector<std::uint8_t>(16, 0),  // two TCROWIDs
        std::vector<std::uint8_t>(8, 0),   // one more
        matrix,
    });
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, data, f.subnodes, nullptr, rows);
    ASSERT_EQ(rows.size(), 3u);
    for (std::uint32_t r = 0; r < 3; ++r) EXPECT_EQ(rows[r].GetLong(0x0C15), 11 * (r + 1));

    index_header[3] = 200;
    const auto deep = Heap(0x7C, Hid(1), {TcInfo(columns, 4, Hid(2), Hid(4)), index_header,
                                          IndexRecords({{0, Hid(3)}}), matrix});
    std::vector<CPropertyBag> none;
    (void)ParseTableContextData(f.session.reader, deep, f.subnodes, nullptr, none);
    EXPECT_TRUE(none.empty()) << "an index of 200 levels is damage";
}

TEST(TableContext, TheExistenceBitmapTellsEmptyCellsFromMissingOnes) {
    Fixture f;
    // Cells: name (heap reference) 0-3, recipient type 4-7, responsibility 8,
    // bitmap 9. Row 0: name present but empty, type 5, no flag. Row 1: only
    // the flag.
    const std::vector<BitColumn> columns = {{0x3001, 0x001F, 0, 4, 0}, {0x0C15, 0x0003, 4, 4, 1},
                                            {0x0E0F, 0x000B, 8, 1, 2}};
    std::vector<std::uint8_t> matrix(2 * 10, 0);
    WriteLe32(&matrix[4], 5);
    matrix[9] = 0xC0;
    matrix[10 + 8] = 1;
    matrix[10 + 9] = 0x20;
    const auto data = Heap(0x7C, Hid(1), {
        TcInfoWithBitmap(columns, 8, 8, 9, 10, Hid(2), Hid(4)),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(16, 0),
        matrix,
    });
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, data, f.subnodes, nullptr, rows);
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_NE(rows[0].Find(0x3001), nullptr) << "an existing cell without a heap item is an empty value";
    EXPECT_EQ(rows[0].Find(0x3001)->size, 0u);
    EXPECT_EQ(rows[0].GetLong(0x0C15), 5u);
    EXPECT_EQ(rows[0].Find(0x0E0F), nullptr) << "a cell the bitmap leaves out has no value";
    EXPECT_EQ(rows[1].Find(0x3001), nullptr);
    EXPECT_EQ(rows[1].Find(0x0C15), nullptr);
    EXPECT_EQ(rows[1].GetLong(0x0E0F), 1u);
}

TEST(TableContext, RowsOfAMatrixOverSeveralBlocksNeverSpanTwo) {
    // Each block of a row matrix holds whole rows and leaves the rest of
    // the block unused; reading the blocks as one run shifted every row
    // after the first block.
    Fixture f;
    const std::vector<Column> columns = {{0x0C15, 0x0003, 0, 4}};
    std::vector<std::uint8_t> first(3 * 6 + 4, 0xEE);  // three rows, then four unused bytes
    std::vector<std::uint8_t> second(2 * 6, 0);
    for (std::uint32_t r = 0; r < 3; ++r) WriteLe32(&first[6 * r], r + 1);
    for (std::uint32_t r = 0; r < 2; ++r) WriteLe32(&second[6 * r], r + 4);
    std::vector<std::uint8_t> xblock(8 + 16, 0);
    xblock[0] = 0x01;
    xblock[1] = 0x01;
    WriteLe16(&xblock[2], 2);
    WriteLe32(&xblock[4], static_cast<std::uint32_t>(first.size() + second.size()));
    WriteLe64(&xblock[8], 0x200);
    WriteLe64(&xblock[16], 0x204);
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x200, first);
    image.AddBlock(0x204, second);
    image.AddBlock(0x20A, xblock);
    f.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    CSubnodeMap subnodes;
    subnodes.Append(0x9F, 0x20A, 0);
    const auto data = Heap(0x7C, Hid(1), {
        TcInfo(columns, 6, Hid(2), 0x9F),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(5 * 8, 0),
    });
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, data, subnodes, nullptr, rows);
    ASSERT_EQ(rows.size(), 5u);
    for (std::uint32_t r = 0; r < 5; ++r) EXPECT_EQ(rows[r].GetLong(0x0C15), r + 1) << r;
}

TEST(TableContext, ValuesOfALaterHeapBlockAreFoundThroughTheBlockMap) {
    Fixture f;
    const std::vector<Column> columns = {{0x3001, 0x001F, 0, 4}};
    std::vector<std::uint8_t> matrix(4, 0);
    WriteLe32(&matrix[0], Hid(1, 1));
    const auto first = Heap(0x7C, Hid(1), {
        TcInfo(columns, 4, Hid(2), Hid(4)),
        BthHeader(4, 4, Hid(3)),
        std::vector<std::uint8_t>(8, 0),
        matrix,
    });
    // A second heap block with one item, as in a table of many rows.
    std::vector<std::uint8_t> second(2, 0);
    const auto text = Utf8ToUtf16Le("Far Reader");
    second.insert(second.end(), text.begin(), text.end());
    const std::uint16_t map_at = static_cast<std::uint16_t>(second.size());
    WriteLe16(&second[0], map_at);
    std::vector<std::uint8_t> map(8, 0);
    WriteLe16(&map[0], 1);
    WriteLe16(&map[4], 2);
    WriteLe16(&map[6], map_at);
    second.insert(second.end(), map.begin(), map.end());
    CDataBlockMap blocks;
    blocks.starts = {0, static_cast<std::uint32_t>(first.size())};
    blocks.sizes = {static_cast<std::uint32_t>(first.size()), static_cast<std::uint32_t>(second.size())};
    const auto joined = Concat({first, second});
    std::vector<CPropertyBag> rows;
    (void)ParseTableContextData(f.session.reader, joined, f.subnodes, &blocks, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GetString(0x3001), "Far Reader");
}


// A table whose row matrix cannot give every row the row index counts is
// read in part: the rows the matrix holds, and damage that says rows were
// lost. Before, such a table was reported whole, and a recipient table that
// lost its rows said nothing.
TEST(TableContext, AMatrixThatLosesRowsGivesTheRestAndSaysRowsAreLost) {
    const std::vector<Column> columns = {{0x0C15, 0x0003, 0, 4}};
    // Five rows of width 6 in two blocks: three in the first, two in the second.
    std::vector<std::uint8_t> first(3 * 6, 0);
    std::vector<std::uint8_t> second(2 * 6, 0);
    for (std::uint32_t r = 0; r < 3; ++r) WriteLe32(&first[6 * r], r + 1);
    for (std::uint32_t r = 0; r < 2; ++r) WriteLe32(&second[6 * r], r + 4);
    const auto xblock = [&](std::uint64_t second_bid) {
        std::vector<std::uint8_t> block(8 + 16, 0);
        block[0] = 0x01;
        block[1] = 0x01;
        WriteLe16(&block[2], 2);
        WriteLe32(&block[4], static_cast<std::uint32_t>(first.size() + second.size()));
        WriteLe64(&block[8], 0x200);
        WriteLe64(&block[16], second_bid);
        return block;
    };
    struct Case {
        const char* what;
        std::uint64_t second_bid;   // the second matrix block the data tree names
        bool matrix_in_map;         // the table's subnode map holds the matrix
        std::uint32_t counted_rows; // rows the row index counts
        std::uint32_t matrix_hnid;  // the matrix: subnode 0x9F or a heap item
        std::size_t rows;
        bool whole;
    };
    const Case cases[] = {
        {"read whole", 0x204, true, 5, 0x9F, 5, true},
        {"the second block is gone", 0x208, true, 5, 0x9F, 3, false},
        {"more rows counted than held", 0x204, true, 6, 0x9F, 5, false},
        {"the map lacks the matrix", 0x204, false, 5, 0x9F, 5, false},
        {"the matrix's heap item is not there", 0x204, true, 5, Hid(9), 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        testing::SyntheticPst image(PageRules::Unicode);
        image.AddBlock(0x200, first);
        image.AddBlock(0x204, second);
        image.AddBlock(0x20A, xblock(c.second_bid));
        f.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
        CSubnodeMap subnodes;
        if (c.matrix_in_map) subnodes.Append(0x9F, 0x20A, 0);
        const auto data = Heap(0x7C, Hid(1), {
            TcInfo(columns, 6, Hid(2), c.matrix_hnid),
            BthHeader(4, 4, Hid(3)),
            std::vector<std::uint8_t>(c.counted_rows * 8, 0),
        });
        std::vector<CPropertyBag> rows;
        const ReadStatus status = ParseTableContextData(f.session.reader, data, subnodes, nullptr, rows);
        EXPECT_EQ(status.IsFound(), c.whole);
        if (!c.whole) {
            EXPECT_EQ(status.Damage(), ReadDamage::kMissingRows);
        }
        EXPECT_EQ(rows.size(), c.rows);
        if (c.matrix_in_map && c.matrix_hnid == 0x9F) {
            for (std::uint32_t r = 0; r < rows.size(); ++r) EXPECT_EQ(rows[r].GetLong(0x0C15), r + 1) << r;
        }
    }
    EXPECT_STREQ(ReadDamageText(ReadDamage::kMissingRows), "rows of a table could not be read");
}

TEST(TableContext, AMatrixThatEndsInsideARowIsReadInPart) {
    Fixture f;
    const std::vector<Column> columns = {{0x0C15, 0x0003, 0, 4}, {0x3001, 0x001F, 4, 4}};
    std::vector<std::uint8_t> matrix(8 + 6, 0);  // the second row is cut short
    WriteLe32(&matrix[0], 7);
    WriteLe32(&matrix[8], 9);
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x200, matrix);
    f.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    CSubnodeMap subnodes;
    subnodes.Append(0x9F, 0x200, 0);
    for (const std::uint32_t counted : {1u, 2u}) {
        const auto data = Heap(0x7C, Hid(1), {
            TcInfo(columns, 8, Hid(2), 0x9F),
            BthHeader(4, 4, Hid(3)),
            std::vector<std::uint8_t>(counted * 8, 0),
        });
        std::vector<CPropertyBag> rows;
        const ReadStatus status = ParseTableContextData(f.session.reader, data, subnodes, nullptr, rows);
        ASSERT_EQ(rows.size(), counted);
        EXPECT_EQ(rows.back().GetLong(0x0C15), counted == 1 ? 7u : 9u);
        // One row: the matrix holds it whole. Two: the second is cut.
        EXPECT_EQ(status.IsFound(), counted == 1) << counted;
    }
}

// The rows of table table_nid of the message whose subnode tree is bid_sub,
// read as the message's readers read them; the outcome of the parse.
ReadStatus ReadMessageTable(CPstRecovery& session, std::uint64_t bid_sub, std::uint32_t table_nid,
                            std::vector<CPropertyBag>& rows) {
    CSubnodeMap subnodes;
    EXPECT_TRUE(ReadSubnodeTree(session.reader, bid_sub, subnodes).IsFound());
    const auto table = subnodes.Find(table_nid);
    if (!table) return ReadStatus::Absent();
    std::vector<std::uint8_t> data;
    CDataBlockMap blocks;
    EXPECT_TRUE(ReadNode(session.reader, subnodes.data_bid[*table] & ~std::uint64_t{1}, data, &blocks).IsFound());
    CSubnodeMap own;
    EXPECT_TRUE(ReadSubnodeTree(session.reader, subnodes.sub_bid[*table] & ~std::uint64_t{1}, own).IsFound());
    return ParseTableContextData(session.reader, data, own, &blocks, rows);
}

// A copy of a sample file in which the row matrix of a recipient or
// attachment table is lost (the table's own block and subnode tree read
// whole): its subnode entry names a block the file lacks. The table is read
// in part and says rows were lost; the intact one is read whole.
TEST(TableContextOfASample, ALostRowMatrixBlockSaysRowsAreLost) {
    const std::filesystem::path intact = testing::FixturePath("unicode-enron.pst");
    for (const std::uint32_t table_nid : {kNidRecipientTable, kNidAttachmentTable}) {
        SCOPED_TRACE(table_nid);
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(intact));
        const testing::RowMatrixBlock matrix =
            testing::FirstRowMatrixInASubnode(session, table_nid, [](const CPropertyBag&) { return true; });
        ASSERT_NE(matrix.size, 0u);
        ASSERT_NE(matrix.entry_bid_offset, 0u);
        std::vector<CPropertyBag> intact_rows;
        EXPECT_TRUE(ReadMessageTable(session, matrix.message_bid_sub, table_nid, intact_rows).IsFound());
        ASSERT_FALSE(intact_rows.empty());

        std::vector<std::uint8_t> bytes = testing::ReadAllBytes(intact);
        WriteLe64(&bytes[matrix.entry_bid_offset], 0x7FFFFF00);  // no block of the file has this BID
        CPstRecovery damaged({});
        damaged.AttachSource(std::make_unique<MemoryByteSource>(bytes));
        std::vector<CPropertyBag> rows;
        const ReadStatus status = ReadMessageTable(damaged, matrix.message_bid_sub, table_nid, rows);
        ASSERT_TRUE(status.IsDamaged());
        EXPECT_EQ(status.Damage(), ReadDamage::kMissingRows);
    }
}

}  // namespace
}  // namespace pst
