// The contact text of the contact and the distribution list of a real file,
// against texts built by hand from the field layout and the values an
// independent reader (pffexport -d) shows for the two items.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "engine/ndb/block_codec.h"
#include "engine/ndb/page_layout.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/contact_text.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

constexpr char kFixture[] = "unicode-dist-list.pst";

// The contact "contact name 1": its text properties as the independent reader
// lists them (LIDs of named properties from its name-to-id map), in the order
// of the contact field table.
const char kContactSaving[] =
    "<ITEM>FILE UNDER : 1, contact name</ITEM>\r\n"
    "<ITEM>EMAIL1 DISPLAY NAME : contact name 1</ITEM>\r\n"
    "<ITEM>EMAIL1 ADDRESS TYPE : SMTP</ITEM>\r\n"
    "<ITEM>EMAIL1 EMAIL ADDRESS : contact1@rjohnson.id.au</ITEM>\r\n"
    "<ITEM>EMAIL1 ORIGINAL DISPLAY NAME : contact1@rjohnson.id.au</ITEM>\r\n"
    "<ITEM>FAX1 ADDRESS TYPE : FAX</ITEM>\r\n"
    "<ITEM>FAX2 ADDRESS TYPE FAX2 : FAX</ITEM>\r\n"
    "<ITEM>FAX3 ADDRESS TYPE FAX3 ADDRESS : FAX</ITEM>\r\n"
    "<ITEM>GIVEN NAME : contact</ITEM>\r\n"
    "<ITEM>INITIALS : c.n.1.</ITEM>\r\n"
    "<ITEM>SURNAME : 1</ITEM>\r\n"
    "<ITEM>MIDDLE NAME : name</ITEM>\r\n";

const char kContactViewing[] =
    "FILE UNDER : 1, contact name\r\n"
    "EMAIL1 DISPLAY NAME : contact name 1\r\n"
    "EMAIL1 ADDRESS TYPE : SMTP\r\n"
    "EMAIL1 EMAIL ADDRESS : contact1@rjohnson.id.au\r\n"
    "EMAIL1 ORIGINAL DISPLAY NAME : contact1@rjohnson.id.au\r\n"
    "FAX1 ADDRESS TYPE : FAX\r\n"
    "FAX2 ADDRESS TYPE FAX2 : FAX\r\n"
    "FAX3 ADDRESS TYPE FAX3 ADDRESS : FAX\r\n"
    "GIVEN NAME : contact\r\n"
    "INITIALS : c.n.1.\r\n"
    "SURNAME : 1\r\n"
    "MIDDLE NAME : name\r\n";

// The distribution list "test dist list": file-under and list name, then its
// three one-off members (LID 0x8054) in stored order.
const char kDistListSaving[] =
    "<ITEM>FILE UNDER : test dist list</ITEM>\r\n"
    "<ITEM>DISTRIBUTION LIST : test dist list</ITEM>\r\n"
    "<ITEM>CONTACT DL ITEM :  contact name 1 TYPE : SMTP EMAIL ID : contact1@rjohnson.id.au</ITEM>\r\n"
    "<ITEM>CONTACT DL ITEM :  dist name 1 TYPE : SMTP EMAIL ID : dist1@rjohnson.id.au</ITEM>\r\n"
    "<ITEM>CONTACT DL ITEM :  dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au</ITEM>\r\n";

const char kDistListViewing[] =
    "FILE UNDER : test dist list\r\n"
    "DISTRIBUTION LIST : test dist list\r\n"
    "CONTACT DL ITEM :  contact name 1 TYPE : SMTP EMAIL ID : contact1@rjohnson.id.au\r\n"
    "CONTACT DL ITEM :  dist name 1 TYPE : SMTP EMAIL ID : dist1@rjohnson.id.au\r\n"
    "CONTACT DL ITEM :  dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au\r\n";

struct FoundItem {
    NbtEntry node;
    CPropertyBag bag;
};

CPropertyBag ReadItem(CPstRecovery& session, const NbtEntry& node) {
    CSubnodeMap subnodes;
    (void)ReadSubnodeTree(session.reader, node.bid_sub, subnodes);
    CPropertyBag bag;
    CDataBlockMap blocks;
    (void)ReadPropertyContext(session.reader, node.bid_data, bag, subnodes, blocks);
    return bag;
}

// The message whose display name or subject is name.
std::optional<FoundItem> FindItem(CPstRecovery& session, const std::string& name) {
    for (const NbtEntry& node : testing::AllNodes(session)) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalMessage) continue;
        CPropertyBag bag = ReadItem(session, node);
        if (bag.GetString(0x3001) == name || bag.GetString(kPropSubject, true) == name) {
            return FoundItem{node, std::move(bag)};
        }
    }
    return std::nullopt;
}

class ContactTextFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(kFixture)));
        (void)LoadNamedPropMap(session.reader, session.named_props);
    }
    testing::ScratchFolder scratch;
    CPstRecovery session{scratch.Path()};
};

TEST_F(ContactTextFixture, TheContactInBothStyles) {
    auto contact = FindItem(session, "contact name 1");
    ASSERT_TRUE(contact);
    EXPECT_EQ(RenderContactText(SourceReader(session), contact->bag, contact->node.bid_sub, FieldTextStyle::kSaving),
              kContactSaving);
    EXPECT_EQ(RenderContactText(SourceReader(session), contact->bag, contact->node.bid_sub, FieldTextStyle::kViewing),
              kContactViewing);
}

TEST_F(ContactTextFixture, TheDistributionListInBothStyles) {
    auto list = FindItem(session, "test dist list");
    ASSERT_TRUE(list);
    EXPECT_EQ(RenderContactText(SourceReader(session), list->bag, list->node.bid_sub), kDistListSaving) << "saving by default";
    EXPECT_EQ(RenderContactText(SourceReader(session), list->bag, list->node.bid_sub, FieldTextStyle::kViewing), kDistListViewing);
}

// Damaged copies of the file: the distribution list's one-off member value
// spoiled inside its (permute-encoded) data block. The list keeps the members
// that can still be read, and the contact, whose blocks are intact, still
// renders in full.
TEST_F(ContactTextFixture, ADamagedMemberListGivesTheMembersStillReadable) {
    auto list = FindItem(session, "test dist list");
    ASSERT_TRUE(list);
    std::optional<BbtEntry> block;
    for (const BbtEntry& entry : testing::AllBlocks(session)) {
        if ((entry.bid & ~1ull) == (list->node.bid_data & ~1ull)) block = entry;
    }
    ASSERT_TRUE(block);
    ASSERT_EQ(session.GetCryptMethod(), kCryptPermute);
    const std::vector<std::uint8_t> original = testing::ReadAllBytes(testing::FixturePath(kFixture));
    ASSERT_LE(block->offset + block->size, original.size());
    const auto block_start = original.begin() + static_cast<std::ptrdiff_t>(block->offset);
    std::vector<std::uint8_t> plain(block_start, block_start + block->size);
    DecodeBlock(plain.data(), plain.size(), 0, kCryptPermute);
    // The member value: three entries at offsets 0x10, 0x80 and 0xE4.
    const std::vector<std::uint8_t> head = {3, 0, 0, 0, 0x10, 0, 0, 0, 0x80, 0, 0, 0, 0xE4, 0, 0, 0};
    const auto found = std::search(plain.begin(), plain.end(), head.begin(), head.end());
    ASSERT_NE(found, plain.end());
    const std::size_t value = static_cast<std::size_t>(found - plain.begin());

    const std::string lists =
        "<ITEM>FILE UNDER : test dist list</ITEM>\r\n"
        "<ITEM>DISTRIBUTION LIST : test dist list</ITEM>\r\n";
    const std::string first =
        "<ITEM>CONTACT DL ITEM :  contact name 1 TYPE : SMTP EMAIL ID : contact1@rjohnson.id.au</ITEM>\r\n";
    const std::string third =
        "<ITEM>CONTACT DL ITEM :  dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au</ITEM>\r\n";
    struct Case {
        const char* name;
        std::size_t at;  // within the member value
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"a count larger than the value", 0, {0xFF, 0xFF, 0xFF, 0x7F}, lists},
        {"the second offset past the end", 8, {0xFF, 0xFF, 0, 0}, lists + first + third},
        {"the second offset before the first", 8, {0x08, 0, 0, 0}, lists + first + third},
        // The NUL after the second name joins it to the address type; the
        // address then falls on the next entry's zero header bytes.
        {"the second name without its end", 0x80 + 24 + 22, {'X', 0}, lists + first + third},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> spoiled = plain;
        ASSERT_LE(value + c.at + c.bytes.size(), spoiled.size()) << c.name;
        std::copy(c.bytes.begin(), c.bytes.end(), spoiled.begin() + static_cast<std::ptrdiff_t>(value + c.at));
        EncodeBlock(spoiled.data(), spoiled.size(), 0, kCryptPermute);
        std::vector<std::uint8_t> bytes = original;
        std::copy(spoiled.begin(), spoiled.end(), bytes.begin() + static_cast<std::ptrdiff_t>(block->offset));
        const auto path = scratch.Write(std::string("damaged-") + std::to_string(&c - cases) + ".pst", bytes);

        testing::ScratchFolder work;
        CPstRecovery damaged(work.Path());
        ASSERT_TRUE(damaged.OpenSourceFile(path)) << c.name;
        (void)LoadNamedPropMap(damaged.reader, damaged.named_props);
        CPropertyBag damaged_list = ReadItem(damaged, list->node);
        EXPECT_EQ(RenderContactText(SourceReader(damaged), damaged_list, list->node.bid_sub, FieldTextStyle::kSaving), c.expected)
            << c.name;
        auto contact = FindItem(damaged, "contact name 1");
        ASSERT_TRUE(contact) << c.name;
        EXPECT_EQ(RenderContactText(SourceReader(damaged), contact->bag, contact->node.bid_sub, FieldTextStyle::kSaving),
                  kContactSaving)
            << c.name;
    }
}

// A copy whose name-to-id map node (NID 0x61) is wiped: no named property
// can be told apart any more, so every field known by its LID is left out;
// a value stored under another named property never shows under a field's
// label. The fields stored under their own identifiers still show.
TEST_F(ContactTextFixture, AWipedNameToIdMapLeavesTheNamedFieldsOut) {
    auto contact = FindItem(session, "contact name 1");
    ASSERT_TRUE(contact);
    std::optional<NbtEntry> map_node;
    for (const NbtEntry& node : testing::AllNodes(session)) {
        if (node.nid == 0x61) map_node = node;
    }
    ASSERT_TRUE(map_node);
    std::optional<BbtEntry> block;
    for (const BbtEntry& entry : testing::AllBlocks(session)) {
        if ((entry.bid & ~1ull) == (map_node->bid_data & ~1ull)) block = entry;
    }
    ASSERT_TRUE(block);
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(testing::FixturePath(kFixture));
    ASSERT_LE(block->offset + block->size, bytes.size());
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(block->offset), block->size, std::uint8_t{0});
    const auto path = scratch.Write("map-wiped.pst", bytes);

    testing::ScratchFolder work;
    CPstRecovery damaged(work.Path());
    ASSERT_TRUE(damaged.OpenSourceFile(path));
    (void)LoadNamedPropMap(damaged.reader, damaged.named_props);
    EXPECT_TRUE(damaged.named_props.Empty());
    CPropertyBag bag = ReadItem(damaged, contact->node);
    // The contact's own block is intact: its named properties are all there,
    // under identifiers the lost map alone could have told.
    ASSERT_EQ(bag.Nodes().size(), contact->bag.Nodes().size());
    EXPECT_EQ(RenderContactText(SourceReader(damaged), bag, contact->node.bid_sub, FieldTextStyle::kSaving),
              "<ITEM>GIVEN NAME : contact</ITEM>\r\n"
              "<ITEM>INITIALS : c.n.1.</ITEM>\r\n"
              "<ITEM>SURNAME : 1</ITEM>\r\n"
              "<ITEM>MIDDLE NAME : name</ITEM>\r\n");
}

TEST_F(ContactTextFixture, ATruncatedFileGivesPartialTextsOrNone) {
    const std::vector<std::uint8_t> original = testing::ReadAllBytes(testing::FixturePath(kFixture));
    auto contact = FindItem(session, "contact name 1");
    ASSERT_TRUE(contact);
    for (std::size_t keep : {original.size() / 4, original.size() / 2, original.size() * 3 / 4}) {
        std::vector<std::uint8_t> bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(keep));
        const auto path = scratch.Write("truncated-" + std::to_string(keep) + ".pst", bytes);
        testing::ScratchFolder work;
        CPstRecovery damaged(work.Path());
        ASSERT_TRUE(damaged.OpenSourceFile(path));
        (void)LoadNamedPropMap(damaged.reader, damaged.named_props);
        // The contact's node as the intact file names it, read from the cut copy.
        CPropertyBag bag = ReadItem(damaged, contact->node);
        const std::string text = RenderContactText(SourceReader(damaged), bag, contact->node.bid_sub, FieldTextStyle::kViewing);
        // Every line that comes out is a line of the intact text.
        const std::string golden = kContactViewing;
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t end = text.find("\r\n", from);
            ASSERT_NE(end, std::string::npos) << keep;
            EXPECT_NE(golden.find(text.substr(from, end + 2 - from)), std::string::npos) << keep;
            from = end + 2;
        }
    }
}

}  // namespace
}  // namespace pst
