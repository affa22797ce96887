// A sent message whose recipients come from its recipient table (the
// exchange sample's "first email" has no transport headers), in copies where
// one byte of the table's header was changed: the table info's signature,
// its row index's HID, the heap's user root or the row index's root. With
// the block's CRC made right, nothing but the table itself shows the damage:
// the recipients' addresses are lost all the same, and the preview's note,
// the save's row and its headline must say that the item was read in part,
// as they do when the CRC gives the change away.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/ltp/heap_on_node.h"
#include "engine/ndb/block_codec.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/opening/recipients.h"
#include "export/saving/save_pipeline.h"
#include "export/saving/save_report.h"
#include "fakes/recording_fakes.h"
#include "platform/little_endian.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/wired_session.h"

namespace pst {
namespace {

constexpr const char* kHeaderHitFixture = "unicode-exchange.ost";
constexpr const char* kHeaderHitSubject = "first email";

// Where a byte of a table's first block (decoded) is changed: from the
// block's bytes, the offset of the byte.
using HeaderByte = std::function<std::size_t(const std::uint8_t* data, std::size_t size)>;

// The start of heap item hid of a one-block heap.
std::size_t HeapItemStart(const std::uint8_t* data, std::uint32_t hid) {
    const std::uint16_t map = ReadLe16(data);
    const std::uint32_t index = (hid >> 5) & 0x7FF;
    return ReadLe16(data + map + 2 + 2 * index);
}

std::size_t UserRootByte(const std::uint8_t*, std::size_t) { return 5; }
std::size_t TableInfoSignature(const std::uint8_t* data, std::size_t) { return HeapItemStart(data, ReadLe32(data + 4)); }
std::size_t RowIndexHidByte(const std::uint8_t* data, std::size_t size) { return TableInfoSignature(data, size) + 11; }
std::size_t RowIndexRootByte(const std::uint8_t* data, std::size_t size) {
    return HeapItemStart(data, ReadLe32(data + TableInfoSignature(data, size) + 10)) + 5;
}

struct HeaderHit {
    const char* what;
    HeaderByte byte;
    std::uint8_t flip;     // XORed into the byte
    bool crc_made_right;   // the block's trailer given the changed data's CRC
    const char* told;      // what the preview says was lost
};

void PrintTo(const HeaderHit& hit, std::ostream* out) { *out << hit.what; }

constexpr const char* kRowsLostText = "some of the item's recipients or attachments are lost";
constexpr const char* kOverwrittenText = "part of the item's data was overwritten";

// The data block of the recipient table of the sample's message.
struct TableBlock {
    std::uint64_t bid = 0, offset = 0, size = 0;
};

TableBlock RecipientTableBlock(const std::filesystem::path& file) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    TableBlock block;
    if (!session.OpenSourceFile(file)) return block;
    testing::ScanAndListEveryRow(session, tree, file.filename().string(), [&](const std::string&, const ItemRow& row) {
        namespace col = item_list_column;
        if (block.bid != 0 || row.cells[col::kSubject].text != kHeaderHitSubject) return;
        CSubnodeMap subnodes;
        if (!ReadSubnodeTree(session.reader, LocatorOfRow(row).bid_sub.value, subnodes).IsFound()) return;
        const auto table = subnodes.Find(kRecipientTableNid);
        if (!table) return;
        block.bid = subnodes.data_bid[*table];
        if (!FindBlock(session.reader, block.bid, block.offset, block.size).IsFound()) block.bid = 0;
    });
    return block;
}

// The sample's bytes with one byte of the table's block changed.
std::vector<std::uint8_t> WithTableHeaderHit(const HeaderHit& hit, const TableBlock& block, PageRules rules,
                                             std::uint32_t crypt_method) {
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(testing::FixturePath(kHeaderHitFixture));
    std::uint8_t* data = bytes.data() + block.offset;
    const auto key = static_cast<std::uint32_t>(block.bid);
    DecodeBlock(data, block.size, key, crypt_method);
    const std::size_t at = hit.byte(data, block.size);
    if (at >= block.size) return {};
    data[at] ^= hit.flip;
    EncodeBlock(data, block.size, key, crypt_method);
    if (hit.crc_made_right) {
        const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
        const std::uint64_t slots =
            (block.size + layout.trailer_length + layout.slot_size - 1) / layout.slot_size * layout.slot_size;
        const std::uint64_t trailer = block.offset + slots - layout.slot_size;
        WriteLe32(&bytes[trailer + layout.crc_offset], PstCrc32(0, data, static_cast<std::uint32_t>(block.size)));
    }
    return bytes;
}

bool HoldsText(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Checks every folder below parent and lists it, keeping the sample
// message's rows.
void CheckAndListEveryFolder(testing::WiredSession& wired, TreeItem parent, std::vector<ItemLocator>& messages) {
    for (TreeItem folder = wired.tree.GetFirstChild(parent); folder != kNoTreeItem;
         folder = wired.tree.GetNextSibling(folder)) {
        wired.tree.SetCheck(folder, true);
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        ProcessFolderItems(wired.session, folder, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            if (row.cells[item_list_column::kSubject].text == kHeaderHitSubject) messages.push_back(LocatorOfRow(row));
        }
        CheckAndListEveryFolder(wired, folder, messages);
    }
}

SaveReport SaveEveryFolder(testing::WiredSession& wired, const std::filesystem::path& destination,
                           std::vector<ItemLocator>& messages) {
    CheckAndListEveryFolder(wired, wired.root, messages);
    SaveRequest request;
    request.output_type = SaveOutputType::kEml;
    request.destination = destination;
    return SaveCheckedFolders(wired.session, request, {});
}

// How many items of the intact sample an EML save reads in part.
std::size_t IntactReadInPartCount() {
    static const std::size_t count = [] {
        testing::ScratchFolder scratch;
        testing::WiredSession intact(testing::FixturePath(kHeaderHitFixture));
        std::vector<ItemLocator> messages;
        const SaveReport report = SaveEveryFolder(intact, scratch.Path() / "out", messages);
        EXPECT_FALSE(messages.empty());
        return report.ReadInPartCount();
    }();
    return count;
}

class TableHeaderHit : public ::testing::TestWithParam<HeaderHit> {};

TEST_P(TableHeaderHit, TheMessageIsSaidToBeReadInPartInThePreviewAndTheSave) {
    const HeaderHit& hit = GetParam();
    const std::filesystem::path intact = testing::FixturePath(kHeaderHitFixture);
    const TableBlock block = RecipientTableBlock(intact);
    ASSERT_NE(block.bid, 0u) << "the sample's message and its recipient table";
    PageRules rules = PageRules::Unicode;
    std::uint32_t crypt_method = 0;
    {
        CPstRecovery probe({});
        ASSERT_TRUE(probe.OpenSourceFile(intact));
        rules = probe.reader.Rules();
        crypt_method = probe.reader.crypt_method;
    }
    const std::vector<std::uint8_t> bytes = WithTableHeaderHit(hit, block, rules, crypt_method);
    ASSERT_FALSE(bytes.empty());
    testing::ScratchFolder scratch;
    testing::WiredSession damaged(scratch.Write("header-hit.ost", bytes));
    ASSERT_TRUE(damaged.opened);

    std::vector<ItemLocator> messages;
    const SaveReport report = SaveEveryFolder(damaged, scratch.Path() / "out", messages);
    ASSERT_FALSE(messages.empty());

    // The preview says so.
    std::vector<std::string> notes;
    for (const ItemLocator& message : messages) {
        testing::RecordingPreview preview;
        ItemOpening viewing(damaged.session);
        viewing.viewing = true;
        viewing.preview = &preview;
        viewing.exchange_folder = scratch.Path();
        ASSERT_FALSE(OpenItem(viewing, message).empty()) << viewing.last_error;
        notes.push_back(preview.read_in_part);
    }
    EXPECT_TRUE(HoldsText(notes, std::string("Read in part: ") + hit.told)) << ::testing::PrintToString(notes);

    // So does the save: the message's row and the headline.
    std::vector<std::string> losses;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.subject == kHeaderHitSubject && row.outcome == SaveOutcome::kSaved) losses.push_back(row.read_in_part);
    }
    EXPECT_TRUE(HoldsText(losses, hit.told)) << ::testing::PrintToString(losses);
    // One more item read in part than in the intact file (whose freed
    // space holds damaged copies of its own).
    EXPECT_EQ(report.ReadInPartCount(), IntactReadInPartCount() + 1);
    EXPECT_NE(SaveHeadline(report).find("read in part"), std::string::npos) << SaveHeadline(report);
}

const HeaderHit kHeaderHits[] = {
    {"TableInfoSignature", TableInfoSignature, 0x01, true, kRowsLostText},
    {"RowIndexHid", RowIndexHidByte, 0x08, true, kRowsLostText},
    {"UserRoot", UserRootByte, 0x08, true, kRowsLostText},
    {"RowIndexRoot", RowIndexRootByte, 0x08, true, kRowsLostText},
    // The same change that the block's CRC gives away.
    {"TableInfoSignatureCrcKept", TableInfoSignature, 0x01, false, kOverwrittenText},
};

INSTANTIATE_TEST_SUITE_P(Fixture, TableHeaderHit, ::testing::ValuesIn(kHeaderHits),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace pst
