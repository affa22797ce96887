// The subnode trees of messages found by their own block: a tree is given
// back only when it agrees with the message alone; look-alikes get none and
// are marked as found without their subnodes; a file full of fake subnode
// blocks reads each of them a bounded number of times. A message whose
// property context spans a data tree is read whole from that tree and paired
// like any other.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/recovery/found_message_blocks.h"
#include "engine/recovery/found_message_subnodes.h"
#include "engine/ltp/heap_on_node.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/pst_crc.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "fakes/recording_fakes.h"
#include "platform/utf16.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::BthHeader;
using testing::HeapId;
using testing::MakeHeap;
using testing::PcRecord;
using testing::TrailerImage;

constexpr std::uint32_t kBodyNid = 0x803F;  // an LTP subnode: a large value
constexpr std::uint32_t kOtherNid = 0x805F;

// A message's property context: class, subject, display-to, flags, and a
// body kept in each of the subnodes named.
std::vector<std::uint8_t> MessageContext(const std::string& subject, const std::string& display_to,
                                         std::uint32_t flags, const std::vector<std::uint32_t>& value_nids) {
    std::vector<std::vector<std::uint8_t>> items = {BthHeader(2, 6, HeapId(2)), {}, Utf8ToUtf16Le("IPM.Note"),
                                                    Utf8ToUtf16Le(subject), Utf8ToUtf16Le(display_to)};
    std::vector<std::vector<std::uint8_t>> records = {PcRecord(0x001A, 0x001F, HeapId(3)),
                                                      PcRecord(0x0037, 0x001F, HeapId(4)),
                                                      PcRecord(0x0E04, 0x001F, HeapId(5)),
                                                      PcRecord(0x0E07, 0x0003, flags)};
    std::uint16_t id = 0x1000;
    for (std::uint32_t nid : value_nids) records.push_back(PcRecord(id++, 0x0102, nid));
    for (const auto& record : records) items[1].insert(items[1].end(), record.begin(), record.end());
    return MakeHeap(kClientPropertyContext, HeapId(1), items);
}

// A Unicode SLBLOCK naming the subnodes (each with a made-up data block).
std::vector<std::uint8_t> SubnodeLeafOfNids(const std::vector<std::uint32_t>& nids) {
    std::vector<std::uint8_t> block(8 + 24 * nids.size(), 0);
    block[0] = 0x02;
    block[1] = 0;
    WriteLe16(&block[2], static_cast<std::uint16_t>(nids.size()));
    for (std::size_t i = 0; i < nids.size(); ++i) {
        WriteLe64(&block[8 + 24 * i], nids[i]);
        WriteLe64(&block[8 + 24 * i + 8], 0x7000 + 4 * i);
    }
    return block;
}

struct FoundMessage {
    std::uint64_t bid_sub = 0;
    std::uint8_t flag = 0;
};

// The messages found by a scan of the image, by data BID.
struct ScannedSubnodeImage : testing::WiredSession {
    explicit ScannedSubnodeImage(const std::vector<std::uint8_t>& bytes)
        : WiredSession(std::make_unique<MemoryByteSource>(bytes),
                       {.with_progress = false, .mode = RecoveryMode::Advanced}) {
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        session.scanner.messages.BeginRead();
        while (session.scanner.messages.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            messages[bid_data] = {bid_sub, flag};
        }
    }
    std::map<std::uint64_t, FoundMessage> messages;
};

constexpr std::uint8_t kPaired = kFoundNodeFlag | kFoundByOwnBlock;
constexpr std::uint8_t kUnpaired = kFoundNodeFlag | kFoundByOwnBlock | kFoundWithoutSubnodes;

TEST(FoundMessageSubnodes, ATreeIsGivenBackOnlyWhenItAgreesWithTheMessageAlone) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint32_t>> messages;  // each message's value subnodes
        std::vector<std::vector<std::uint32_t>> trees;     // each candidate tree's subnodes
        std::vector<std::uint64_t> expected;               // per message: the tree's index + 1, or 0
    };
    const Case cases[] = {
        {"one message, its tree", {{kBodyNid}}, {{kBodyNid}}, {1}},
        {"the tree among trees of other shapes", {{kBodyNid}}, {{kOtherNid}, {kBodyNid}, {kBodyNid, kOtherNid}}, {2}},
        {"two trees alike", {{kBodyNid}}, {{kBodyNid}, {kBodyNid}}, {0}},
        {"two messages alike", {{kBodyNid}, {kBodyNid}}, {{kBodyNid}}, {0, 0}},
        {"a tree with a value more", {{kBodyNid}}, {{kBodyNid, kOtherNid}}, {0}},
        {"a tree lacking a value", {{kBodyNid, kOtherNid}}, {{kBodyNid}}, {0}},
        {"two messages, two trees", {{kBodyNid}, {kBodyNid, kOtherNid}}, {{kBodyNid, kOtherNid}, {kBodyNid}}, {2, 1}},
    };
    for (const Case& c : cases) {
        TrailerImage image;
        for (std::size_t m = 0; m < c.messages.size(); ++m) {
            image.AddBlock(0x104 + 4 * m, MessageContext("message " + std::to_string(m), "", 1, c.messages[m]));
        }
        for (std::size_t t = 0; t < c.trees.size(); ++t) image.AddBlock(0x502 + 4 * t, SubnodeLeafOfNids(c.trees[t]));
        ScannedSubnodeImage scan(image.PagePaddedBytes());
        ASSERT_EQ(scan.messages.size(), c.messages.size()) << c.name;
        for (std::size_t m = 0; m < c.messages.size(); ++m) {
            const FoundMessage& found = scan.messages[0x104 + 4 * m];
            const std::uint64_t tree = c.expected[m] == 0 ? 0 : 0x502 + 4 * (c.expected[m] - 1);
            EXPECT_EQ(found.bid_sub, tree) << c.name << ", message " << m;
            EXPECT_EQ(found.flag, tree != 0 ? kPaired : kUnpaired) << c.name << ", message " << m;
        }
    }
}

TEST(FoundMessageSubnodes, AMessageThatKeepsNothingInSubnodesNeedsNoTree) {
    TrailerImage image;
    image.AddBlock(0x104, MessageContext("plain", "", 1, {}));
    image.AddBlock(0x502, SubnodeLeafOfNids({kBodyNid}));
    ScannedSubnodeImage scan(image.PagePaddedBytes());
    ASSERT_EQ(scan.messages.size(), 1u);
    EXPECT_EQ(scan.messages[0x104].bid_sub, 0u);
    EXPECT_EQ(scan.messages[0x104].flag, kPaired);
}

TEST(FoundMessageSubnodes, RecipientsAndAttachmentsAreFactsATreeMustShow) {
    // The message names recipients and attachments; a tree without a
    // recipient table or attachments cannot be its tree.
    TrailerImage image;
    image.AddBlock(0x104, MessageContext("to someone", "Someone", 1, {kBodyNid}));
    image.AddBlock(0x108, MessageContext("with a file", "", 1 | 0x10, {kBodyNid}));
    image.AddBlock(0x502, SubnodeLeafOfNids({kBodyNid}));
    ScannedSubnodeImage scan(image.PagePaddedBytes());
    EXPECT_EQ(scan.messages[0x104].bid_sub, 0u);
    EXPECT_EQ(scan.messages[0x104].flag, kUnpaired);
    EXPECT_EQ(scan.messages[0x108].bid_sub, 0u);
    EXPECT_EQ(scan.messages[0x108].flag, kUnpaired);
}

TEST(FoundMessageSubnodes, AHostileFileOfFakeSubnodeBlocksReadsEachOfThemABoundedNumberOfTimes) {
    // Messages that all look for a tree, and thousands of subnode blocks:
    // leaves naming a random subnode besides one recipient table and one
    // attachment table (whose data is nowhere), and index blocks naming
    // random children.
    TrailerImage image;
    constexpr int kMessages = 50;
    constexpr int kFakeBlocks = 3000;
    for (int m = 0; m < kMessages; ++m) {
        image.AddBlock(0x104 + 4 * m, MessageContext("m", "Someone " + std::to_string(m), 1 | 0x10, {kBodyNid}));
    }
    std::mt19937 random(7);
    for (int b = 0; b < kFakeBlocks; ++b) {
        std::vector<std::uint8_t> block;
        if (b % 3 == 0) {
            // An index block: entries of (NID, child BID).
            block.assign(8 + 16 * 8, 0);
            block[0] = 0x02;
            block[1] = 1;
            WriteLe16(&block[2], 8);
            for (int i = 0; i < 8; ++i) {
                WriteLe64(&block[8 + 16 * i], random());
                WriteLe64(&block[8 + 16 * i + 8], 0x10002 + 4 * (random() % kFakeBlocks));
            }
        } else {
            block = SubnodeLeafOfNids({0x692, 0x671, kBodyNid, static_cast<std::uint32_t>(random())});
        }
        image.AddBlock(0x10002 + 4 * b, block);
    }
    ScannedSubnodeImage scan(image.PagePaddedBytes());
    const SubnodePairingCounts& counts = scan.session.last_subnode_pairing;
    EXPECT_EQ(scan.session.scanner.subnode_blocks.GetCount(), static_cast<std::uint64_t>(kFakeBlocks));
    // Every candidate is read once as a block, and summarised at most once.
    EXPECT_EQ(counts.blocks_read, static_cast<std::uint64_t>(kFakeBlocks));
    EXPECT_LE(counts.trees_summarised, static_cast<std::uint64_t>(kFakeBlocks));
    EXPECT_GT(counts.trees_summarised, 0u);
    // Every fake leaf names the same two tables: each is read once.
    EXPECT_LE(counts.tables_read, 2u);
    EXPECT_EQ(counts.pairs, 0u);
    ASSERT_EQ(scan.messages.size(), static_cast<std::size_t>(kMessages));
    for (const auto& [bid, found] : scan.messages) {
        EXPECT_EQ(found.bid_sub, 0u);
        EXPECT_EQ(found.flag, kUnpaired);
    }
}

// A later block of a heap: its page header (where its page map is), the
// items, then the page map.
std::vector<std::uint8_t> HeapPage(const std::vector<std::vector<std::uint8_t>>& items) {
    std::vector<std::uint8_t> data(2, 0);
    std::vector<std::uint16_t> starts;
    for (const auto& item : items) {
        starts.push_back(static_cast<std::uint16_t>(data.size()));
        data.insert(data.end(), item.begin(), item.end());
    }
    starts.push_back(static_cast<std::uint16_t>(data.size()));
    if (data.size() % 2) data.push_back(0);
    WriteLe16(&data[0], static_cast<std::uint16_t>(data.size()));
    const std::size_t map_at = data.size();
    data.resize(map_at + 4 + 2 * starts.size(), 0);
    WriteLe16(&data[map_at], static_cast<std::uint16_t>(items.size()));
    for (std::size_t i = 0; i < starts.size(); ++i) WriteLe16(&data[map_at + 4 + 2 * i], starts[i]);
    return data;
}

// A Unicode data tree (XBLOCK) of the blocks, each of size bytes.
std::vector<std::uint8_t> DataTreeOf(const std::vector<std::uint64_t>& bids, std::uint32_t total) {
    std::vector<std::uint8_t> block(8 + 8 * bids.size(), 0);
    block[0] = 0x01;
    block[1] = 1;
    WriteLe16(&block[2], static_cast<std::uint16_t>(bids.size()));
    WriteLe32(&block[4], total);
    for (std::size_t i = 0; i < bids.size(); ++i) WriteLe64(&block[8 + 8 * i], bids[i]);
    return block;
}

TEST(FoundMessageSubnodes, AContextSpanningADataTreeIsReadWholeAndGetsItsTree) {
    // A context of two heap blocks under a data tree; the first block alone
    // is no listable message. Its tree names the subnode of its body.
    std::vector<std::uint8_t> records;
    const auto append_records = [&](std::uint32_t subject) {
        records.clear();
        for (const auto& record : {PcRecord(0x001A, 0x001F, HeapId(2)), PcRecord(0x0037, 0x001F, subject),
                                   PcRecord(0x0E07, 0x0003, 1), PcRecord(0x1000, 0x0102, kBodyNid)}) {
            records.insert(records.end(), record.begin(), record.end());
        }
        return records;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> first;
        std::vector<std::uint8_t> second;
    };
    const std::vector<std::uint8_t> subject = Utf8ToUtf16Le("spanning two blocks");
    const Case cases[] = {
        {"the records in the second block",
         MakeHeap(kClientPropertyContext, HeapId(1), {BthHeader(2, 6, HeapId(1, 1)), Utf8ToUtf16Le("IPM.Note"), subject}),
         HeapPage({append_records(HeapId(3))})},
        {"the subject in the second block",
         MakeHeap(kClientPropertyContext, HeapId(1), {BthHeader(2, 6, HeapId(3)), Utf8ToUtf16Le("IPM.Note"),
                                                      append_records(HeapId(1, 1))}),
         HeapPage({subject})},
    };
    for (const Case& c : cases) {
        TrailerImage image;
        image.AddBlock(0x104, c.first);
        image.AddBlock(0x108, c.second);
        image.AddBlock(0x10A, DataTreeOf({0x104, 0x108}, static_cast<std::uint32_t>(c.first.size() + c.second.size())));
        image.AddBlock(0x502, SubnodeLeafOfNids({kOtherNid}));
        image.AddBlock(0x506, SubnodeLeafOfNids({kBodyNid}));
        ScannedSubnodeImage scan(image.PagePaddedBytes());
        // Listed by its tree, with the subnode tree that agrees with it.
        ASSERT_EQ(scan.messages.size(), 1u) << c.name;
        ASSERT_EQ(scan.messages.count(0x10A), 1u) << c.name;
        EXPECT_EQ(scan.messages[0x10A].bid_sub, 0x506u) << c.name;
        EXPECT_EQ(scan.messages[0x10A].flag, kPaired) << c.name;
    }
}

// A candidate tree whose recipient table lost the rows of its matrix (a
// copy of a sample file whose matrix entry names a block the file lacks)
// keeps a key made of the rows the table still gives, as it did before the
// table's reader said rows were lost: telling the damage changes no pairing.
// The lost recipients are not in it.
TEST(FoundMessageSubnodes, ATreeWhoseRecipientRowsAreLostKeepsTheKeyOfTheRowsLeft) {
    const std::filesystem::path intact = testing::FixturePath("unicode-enron.pst");
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(intact));
    const testing::RowMatrixBlock matrix =
        testing::FirstRowMatrixInASubnode(session, kNidRecipientTable, [](const CPropertyBag&) { return true; });
    ASSERT_NE(matrix.entry_bid_offset, 0u);
    const std::string intact_key = SubnodeTreeKey(session.reader, matrix.message_bid_sub);
    ASSERT_FALSE(intact_key.empty());

    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(intact);
    WriteLe64(&bytes[matrix.entry_bid_offset], 0x7FFFFF00);  // no block of the file has this BID
    CPstRecovery damaged({});
    damaged.AttachSource(std::make_unique<MemoryByteSource>(bytes));
    const std::string key = SubnodeTreeKey(damaged.reader, matrix.message_bid_sub);
    EXPECT_FALSE(key.empty());
    EXPECT_NE(key, intact_key);
}

}  // namespace
}  // namespace pst
