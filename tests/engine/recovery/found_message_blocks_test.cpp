// Messages found by their own property-context block: the scan's test of a
// block's first bytes under every encoding, what counts as a message, and a
// hostile file full of fake message heaps, which adds one message per
// distinct block at most.
#include <gtest/gtest.h>

#include "engine/ndb/block_codec.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/ltp/heap_on_node.h"
#include "platform/little_endian.h"
#include "engine/ltp/property_bag.h"
#include "engine/ndb/pst_crc.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "engine/ndb/source_header.h"
#include "fakes/recording_fakes.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

#include <zlib.h>

namespace pst {
namespace {

using testing::MessagePropertyContext;
using testing::TrailerImage;

std::vector<std::uint8_t> Compressed(const std::vector<std::uint8_t>& data) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(length);
    return out;
}

TEST(FoundMessageBlocks, APropertyContextIsKnownUnderEveryEncoding) {
    const std::vector<std::uint8_t> heap = MessagePropertyContext("IPM.Note", "hello", "sender");
    const std::vector<std::uint8_t> table = testing::MakeHeap(kClientTableContext, 0, {{1, 2, 3, 4}});
    constexpr std::uint32_t kKey = 0x1234;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head;
        bool starts;
        bool starts_table;
    };
    const Case cases[] = {
        {"plain", heap, true, false},
        {"permute", testing::EncodedBlock(heap, kKey, kCryptPermute), true, false},
        {"cyclic", testing::EncodedBlock(heap, kKey, kCryptCyclic), true, false},
        {"zlib", Compressed(heap), true, false},
        {"table context", table, false, true},
        {"table context, permute", testing::EncodedBlock(table, kKey, kCryptPermute), false, true},
        {"table context, cyclic", testing::EncodedBlock(table, kKey, kCryptCyclic), false, true},
        {"zlib of a table context", Compressed(table), false, true},
        {"three bytes", {heap.begin(), heap.begin() + 3}, false, false},
        {"zeros", std::vector<std::uint8_t>(64, 0), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StartsAsPropertyContext(c.head, kKey), c.starts) << c.name;
        EXPECT_EQ(StartsAsTableContext(c.head, kKey), c.starts_table) << c.name;
    }
}

TEST(FoundMessageBlocks, ASubnodeBlockIsKnownStoredOrCompressed) {
    const std::vector<std::uint8_t> leaf = {0x02, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> index = {0x02, 0x01, 0x02, 0x00, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> head;
        bool starts;
    };
    const Case cases[] = {
        {"a leaf (SLBLOCK)", leaf, true},
        {"an index (SIBLOCK)", index, true},
        {"zlib of a leaf", Compressed(leaf), true},
        {"level 2", {0x02, 0x02, 0x01, 0x00}, false},
        {"no entries", {0x02, 0x00, 0x00, 0x00}, false},
        {"a data tree (XBLOCK)", {0x01, 0x01, 0x02, 0x00}, false},
        {"three bytes", {0x02, 0x00, 0x01}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(StartsAsSubnodeBlock(c.head), c.starts) << c.name;
}

TEST(FoundMessageBlocks, OnlyAListableMessageCounts) {
    struct Case {
        const char* name;
        std::uint16_t extra_id;  // 0: none
        std::string message_class;
        std::string subject;
        std::uint32_t flags;
        bool message;
    };
    const Case cases[] = {
        {"a mail", 0, "IPM.Note", "hello", 1, true},
        {"a report", 0, "REPORT.IPM.Note.NDR", "undeliverable", 1, true},
        {"class in lower case", 0, "ipm.note", "hello", 1, true},
        {"no class", 0, "", "hello", 1, false},
        {"a folder's hidden message", 0, "IPM.Microsoft.FolderDesign.NamedView", "view", 0x40, false},
        {"a recurring appointment's exception", 0, "IPM.OLE.CLASS.{00061055-0000-0000-C000-000000000046}", "x", 1,
         false},
        {"an attachment", 0x3705, "IPM.Note", "hello", 1, false},
        {"another class", 0, "Folder", "hello", 1, false},
    };
    for (const Case& c : cases) {
        CPropertyBag bag;
        if (!c.message_class.empty()) bag.AddValue(0x001A, 0x001E, {reinterpret_cast<const std::uint8_t*>(c.message_class.data()), c.message_class.size()});
        bag.AddValue(0x0037, 0x001E, {reinterpret_cast<const std::uint8_t*>(c.subject.data()), c.subject.size()});
        std::uint8_t flags[4];
        WriteLe32(flags, c.flags);
        bag.AddValue(0x0E07, 0x0003, flags);
        if (c.extra_id != 0) bag.AddValue(c.extra_id, 0x0003, flags);
        EXPECT_EQ(HoldsMessage(bag), c.message) << c.name;
    }
    // A class with flags alone shows nothing in a list.
    CPropertyBag bare;
    const std::string note = "IPM.Note";
    bare.AddValue(0x001A, 0x001E, {reinterpret_cast<const std::uint8_t*>(note.data()), note.size()});
    EXPECT_FALSE(HoldsMessage(bare));
}

struct ScannedImage : testing::WiredSession {
    explicit ScannedImage(const std::vector<std::uint8_t>& bytes)
        : WiredSession(std::make_unique<MemoryByteSource>(bytes),
                       {.with_progress = false, .mode = RecoveryMode::Advanced}) {}
    // The found messages' data BIDs and parents.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> Messages() {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> found;
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        session.scanner.messages.BeginRead();
        while (session.scanner.messages.GetNext(nid, bid_data, bid_sub, parent, flag)) {
            // Found by its own block; nothing of it is kept in subnodes.
            EXPECT_EQ(flag, kFoundNodeFlag | kFoundByOwnBlock);
            found.emplace_back(bid_data, parent);
        }
        return found;
    }
};

TEST(FoundMessageBlocks, MessagesWithNothingLeadingToThemGoToTheOrphanFolderOnce) {
    TrailerImage image;
    image.AddBlock(0x104, MessagePropertyContext("IPM.Note", "first", "a"));
    image.AddBlock(0x108, testing::EncodedBlock(MessagePropertyContext("IPM.Note", "second", "b"), 0x108, kCryptPermute));
    // An older copy of the first block elsewhere: the same message.
    image.AddBlock(0x104, MessagePropertyContext("IPM.Note", "first", "a"));
    // Heaps that are no message.
    image.AddBlock(0x10C, testing::FolderPropertyContext("Inbox", "IPF.Note", 3));
    image.AddBlock(0x110, MessagePropertyContext("IPM.Microsoft.FolderDesign.NamedView", "view", "", 0x40));
    // A data-tree block (internal BID) is never a message's heap.
    image.AddBlock(0x116, MessagePropertyContext("IPM.Note", "internal", "c"));

    ScannedImage scan(image.Bytes());
    const auto messages = scan.Messages();
    EXPECT_EQ(messages, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0x104, kNidOrphanFolders},
                                                                             {0x108, kNidOrphanFolders}}));
    ASSERT_TRUE(scan.session.folders.HasNid(kNidOrphanFolders));
    const TreeItem shown = scan.tree.GetFirstChild(scan.session.SourceRootItem());
    ASSERT_NE(shown, kNoTreeItem);
    EXPECT_EQ(scan.tree.GetText(shown), "Orphan Folder(s)");

    // A second scan of the same session finds them named already.
    scan.session.RunScan(&scan.tree, true, {});
    EXPECT_EQ(scan.Messages().size(), 2u);
}

// A message whose node entry is gone keeps its attached message in its
// subnode tree: the attached message's property context, which a found
// subnode block names, is no message of a folder and is not listed beside
// the message that holds it. The scan notes the table contexts it meets.
TEST(FoundMessageBlocks, AnAttachedMessageNamedByAFoundSubnodeBlockIsNoMessageOfItsOwn) {
    TrailerImage image;
    image.AddBlock(0x104, MessagePropertyContext("IPM.Note", "holds an attachment", "a"));
    image.AddBlock(0x108, MessagePropertyContext("IPM.Note", "attached", "b"));
    image.AddBlock(0x10C, MessagePropertyContext("IPM.Note", "on its own", "c"));
    // An SLBLOCK of one entry: subnode 0x8025 (an attachment) whose data is 0x108.
    std::vector<std::uint8_t> subnodes(8 + 24, 0);
    subnodes[0] = 0x02;
    WriteLe16(&subnodes[2], 1);
    WriteLe64(&subnodes[8], 0x8025);
    WriteLe64(&subnodes[16], 0x108);
    image.AddBlock(0x10A, subnodes);
    image.AddBlock(0x110, testing::HierarchyTableContext({{0x8022, "Inbox", "IPF.Note"}}));

    ScannedImage scan(image.PagePaddedBytes());
    EXPECT_EQ(scan.Messages(), (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0x104, kNidOrphanFolders},
                                                                                    {0x10C, kNidOrphanFolders}}));
    std::vector<std::uint64_t> tables;
    scan.session.scanner.table_context_blocks.BeginRead();
    for (std::uint64_t bid = 0; scan.session.scanner.table_context_blocks.GetNext(&bid);) tables.push_back(bid);
    EXPECT_EQ(tables, std::vector<std::uint64_t>{0x110});
}

TEST(FoundMessageBlocks, AHostileFileOfFakeMessageHeapsAddsAtMostOneMessagePerDistinctBlock) {
    // One message heap copied into half the file under a few BIDs, and
    // many heaps that are no message: the candidates are the distinct BIDs,
    // the messages the distinct BIDs whose heap holds one.
    TrailerImage image;
    const std::vector<std::uint8_t> fake = MessagePropertyContext("IPM.Note", "fake", "x");
    const std::vector<std::uint8_t> hidden = MessagePropertyContext("IPM.Rule.Message", "rule", "", 0x40);
    constexpr int kCopies = 3000;
    constexpr std::uint64_t kDistinct = 4;
    for (int i = 0; i < kCopies; ++i) {
        image.AddBlock(0x1004 + 4 * (i % kDistinct), fake);
        image.AddBlock(0x9004 + 4 * i, hidden);
    }
    const std::vector<std::uint8_t> bytes = image.Bytes();
    ScannedImage scan(bytes);
    CDeletedItemScanner& scanner = scan.session.scanner;
    // Each BID is a candidate once, whatever number of copies the file holds.
    EXPECT_EQ(scanner.property_context_blocks.GetCount(), kDistinct + kCopies);
    EXPECT_LE(scanner.property_context_blocks.GetCount(), scanner.found_blocks.GetCount());
    EXPECT_EQ(scan.Messages().size(), kDistinct);
    // One orphan folder holds them; no folder per message.
    EXPECT_LE(scan.session.folders.Size(), 3u);
}

}  // namespace
}  // namespace pst
