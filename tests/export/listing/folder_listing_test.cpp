// Listing one folder of a small file built in the test: the messages the
// node B-tree holds, then those the whole-file scan found, each data block
// once.
#include "export/listing/folder_listing.h"

#include <gtest/gtest.h>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_bag.h"
#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::MessagePropertyContext;

// kInbox and kOtherFolder are used both as the parent of the node B-tree entries and scan records
// and as the folder NIDs that AddFolder puts in the session's folder table, so a listed tree item
// is tied to its messages through these two values.
constexpr std::uint64_t kInbox = 0x8082;
constexpr std::uint64_t kOtherFolder = 0x80A2;
// No block with this id is ever added to the image, so any scan record that names it points at
// data that cannot be read; one test also uses kMissingBlock + 4 as a second absent block.
constexpr std::uint64_t kMissingBlock = 0x999C;

// Found by the scan: flag, NID, data block and parent of each, in order.
struct Found {
    // Passed as the last argument of messages.Append; the tests use 1, and 2 for one record in the
    // all-in-one case, which is still listed there.
    std::uint8_t flag;
    std::uint64_t nid;
    std::uint64_t bid_data;
    std::uint64_t parent;
};

// The image holds four message blocks (0x104, 0x108, 0x10C, 0x110), but the node B-tree names only
// 0x104 under the inbox and 0x10C under the other folder, so 0x108 and 0x110 can reach a listing
// only through scan records.
class FolderListing : public ::testing::Test {
protected:
    FolderListing() {
        testing::SyntheticPst image(PageRules::Unicode);
        image.AddBlock(0x104, MessagePropertyContext("IPM.Note", "Still listed", "Ann"));
        image.AddBlock(0x108, MessagePropertyContext("IPM.Note", "Found again", "Bob"));
        image.AddBlock(0x10C, MessagePropertyContext("IPM.Note", "In the other folder", "Cid"));
        image.AddBlock(0x110, MessagePropertyContext("IPM.Contact", "Dee Card", "Dee"));
        const auto& layout = BTreePageLayoutFor(PageRules::Unicode);
        std::vector<std::uint8_t> entries;
        // Each NbtEntry gives NID, data block, subnode block and parent, in that order; the two
        // serialized leaf entries are concatenated into one buffer for a single leaf page.
        for (const NbtEntry& node : {NbtEntry{0x200024, 0x104, 0, kInbox}, NbtEntry{0x200044, 0x10C, 0, kOtherFolder}}) {
            const auto entry = testing::NbtLeafEntry(PageRules::Unicode, node);
            entries.insert(entries.end(), entry.begin(), entry.end());
        }
        // The page built from the two entries is handed to Build as the node B-tree root.
        const std::uint64_t nbt_root = image.AddPage(testing::MakeBTreePage(
            PageRules::Unicode, kPageTypeNbt, 0, 2, layout.nbt_leaf_max, layout.nbt_leaf_entry_size, entries));
        session.AttachSource(std::make_unique<MemoryByteSource>(image.Build(nbt_root)));

        // The tree is wired before AddFolder runs, so the folder items are inserted into the
        // recording tree the session lists from.
        session.Wire({.folder_tree = &tree});
        inbox = AddFolder("Inbox", kInbox);
        other = AddFolder("Other", kOtherFolder);
        // All Emails gets kNidOrphanFolders as its NID; only
        // TheAllInOneFolderTakesEveryFoundMessage lists it.
        all_emails = AddFolder("All Emails", kNidOrphanFolders);
        views.item_list = &list;
        views.contact_cards = &cards;
        views.planner = &planner;
    }

    // Inserts a tree item and appends a folder entry that starts with kNoTreeItem; the entry is
    // then linked to the new item at index Size() - 1, the entry just appended. A tree item with
    // no such entry lists nothing (see AFolderNotInTheTableListsNothing).
    TreeItem AddFolder(const char* name, std::uint64_t nid) {
        const TreeItem item = tree.InsertItem(kTreeRoot, name, 10, 10, true);
        session.folders.Append({name, "IPF.Note", nid, 0, 1, kNoTreeItem});
        session.folders.SetTreeItem(session.folders.Size() - 1, item);
        return item;
    }

    // What the whole-file scan would have left behind.
    void Scanned(const std::vector<Found>& found) {
        // Records are appended in the order given, and MarkScanned comes last; BeforeTheScan...
        // shows that records appended without it are not listed.
        for (const Found& f : found) session.scanner.messages.Append(f.nid, f.bid_data, 0, f.parent, f.flag);
        session.MarkScanned();
    }

    // Subject and status word of every row.
    std::vector<std::pair<std::string, std::string>> Rows() const {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const ItemRow& row : list.rows) {
            rows.emplace_back(row.cells[item_list_column::kSubject].text, row.cells[item_list_column::kLostDeleted].text);
        }
        return rows;
    }

    using Rowset = std::vector<std::pair<std::string, std::string>>;

    CPstRecovery session{std::filesystem::path{}};
    testing::RecordingFolderTree tree;
    TreeItem inbox = kNoTreeItem, other = kNoTreeItem, all_emails = kNoTreeItem;
    testing::RecordingItemList list;
    testing::RecordingContactCards card_sink;
    ContactCardGrid cards{card_sink};
    testing::RecordingPlanner planner;
    ListingViews views;
};

// The record for block 0x108 is appended, but the file is not marked as scanned, so only the
// B-tree message of block 0x104 is listed.
TEST_F(FolderListing, BeforeTheScanOnlyTheNodeTreesMessagesAreListed) {
    session.scanner.messages.Append(0x200064, 0x108, 0, kInbox, 1);
    ProcessFolderItems(session, inbox, views, 10, false, nullptr);
    ASSERT_EQ(Rows(), (Rowset{{"Still listed", "Existing"}}));
    EXPECT_EQ(list.rows[0].cells[item_list_column::kFolderName].text, "Inbox");
}

// Traced through: 0x200024 shares block 0x104 with the existing message and is not listed again;
// 0x200064 gives "Found again"; 0x200084 repeats block 0x108 and is skipped; 0x2000A4 belongs to
// the other folder; 0x2000C4 names an absent block and becomes the unreadable row. That makes
// three rows.
TEST_F(FolderListing, FoundMessagesFollowOncePerDataBlock) {
    Scanned({
        {1, 0x200024, 0x104, kInbox},         // the existing message's block: listed once, as existing
        {1, 0x200064, 0x108, kInbox},         // lost
        {1, 0x200084, 0x108, kInbox},         // another record of the same block
        {1, 0x2000A4, 0x10C, kOtherFolder},   // another folder's
        {1, 0x2000C4, kMissingBlock, kInbox}, // its data is gone: listed as unreadable
    });
    ProcessFolderItems(session, inbox, views, 10, false, nullptr);
    ASSERT_EQ(Rows(), (Rowset{{"Still listed", "Existing"},
                              {"Found again", "Lost/Deleted"},
                              {"Unreadable item: part of the item's data is missing from the file", "Lost/Deleted (damaged)"}}));
    // The first record of a block is the one listed: the row carries 0x200064, not 0x200084.
    EXPECT_EQ(list.rows[1].cells[item_list_column::kNid].hidden_id, 0x200064u);

    // The next listing starts the guard again.
    ProcessFolderItems(session, inbox, views, 10, false, nullptr);
    // Listing the inbox again gives the same three rows rather than adding to them or dropping the
    // blocks seen before, so the rows are cleared and the per-block guard starts empty for each
    // listing.
    EXPECT_EQ(list.rows.size(), 3u);
    // The scanned record for 0x10C has the same block as the other folder's B-tree message, so
    // that folder shows only its existing row.
    ProcessFolderItems(session, other, views, 10, false, nullptr);
    EXPECT_EQ(Rows(), (Rowset{{"In the other folder", "Existing"}}));
}

// A stale record of a listed message whose data block is gone is an older
// version, not an item that could not be read; a lost message whose block
// is gone is, and its row says so (with its own identifiers, so that it can
// be chosen and opened).
TEST_F(FolderListing, AnOlderVersionOfAListedMessageWithoutItsBlockIsNotCounted) {
    Scanned({
        {1, 0x200024, kMissingBlock, kInbox},      // the listed message's older version
        {1, 0x2000C4, kMissingBlock + 4, kInbox},  // a lost message whose data is gone
    });
    // The stale record shares the listed message's NID 0x200024 and is neither listed nor counted;
    // only the lost message with the absent block adds to missing_blocks, and unreadable_items
    // stays 0.
    const ListingCounts counts = ProcessFolderItems(session, inbox, views, 10, false, nullptr);
    EXPECT_EQ(Rows(), (Rowset{{"Still listed", "Existing"},
                              {"Unreadable item: part of the item's data is missing from the file", "Lost/Deleted (damaged)"}}));
    EXPECT_EQ(list.rows[1].cells[item_list_column::kNid].hidden_id, 0x2000C4u);
    EXPECT_EQ(list.rows[1].cells[item_list_column::kBidData].hidden_id, kMissingBlock + 4);
    EXPECT_TRUE(IsUnreadableItemRow(list.rows[1]));
    EXPECT_FALSE(IsUnreadableItemRow(list.rows[0]));
    EXPECT_EQ(counts.missing_blocks, 1);
    EXPECT_EQ(counts.unreadable_items, 0);
}

TEST_F(FolderListing, TheAllInOneFolderTakesEveryFoundMessage) {
    // In all-in-one mode, All Emails takes the scan records whatever their parent (0x12345) or
    // flag (2), each listed as Lost/Deleted in scan order, the block-0x104 message included;
    // 0x200084 repeats block 0x108 and is skipped.
    session.all_in_one_mode = true;
    Scanned({{1, 0x200024, 0x104, kInbox}, {1, 0x200064, 0x108, 0x12345}, {1, 0x200084, 0x108, kInbox},
             {2, 0x2000A4, 0x10C, kOtherFolder}});
    ProcessFolderItems(session, all_emails, views, 10, false, nullptr);
    EXPECT_EQ(Rows(), (Rowset{{"Still listed", "Lost/Deleted"},
                              {"Found again", "Lost/Deleted"},
                              {"In the other folder", "Lost/Deleted"}}));
}

// The first listing gives the existing row and the lost row for 0x108; the stray tree item has no
// folder entry, yet its listing still empties the list, so RemoveAll runs once per call, two calls
// in all.
TEST_F(FolderListing, AFolderNotInTheTableListsNothing) {
    Scanned({{1, 0x200064, 0x108, kInbox}});
    ProcessFolderItems(session, inbox, views, 10, false, nullptr);
    ASSERT_EQ(list.rows.size(), 2u);
    const TreeItem stray = tree.InsertItem(kTreeRoot, "Not a folder", 10, 10, true);
    ProcessFolderItems(session, stray, views, 10, false, nullptr);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(list.remove_all_calls, 2);
}

// In search mode, rows accumulate in the results grid across folders because RemoveAll is never
// called; the folder column comes from criteria.folder_name, set before each call. No scan is
// done, so each folder gives only its B-tree message: 2 rows.
TEST_F(FolderListing, ASearchKeepsTheRowsOfTheFoldersSearchedBefore) {
    ListingCriteria criteria;
    testing::RecordingItemList results(std::size(kSearchResultColumns));
    views.item_list = &results;
    std::int32_t rows = 0;
    for (TreeItem folder : {inbox, other}) {
        criteria.folder_name = tree.GetText(folder);
        rows += ProcessFolderItems(session, folder, views, 0, true, &criteria).rows;
    }
    ASSERT_EQ(results.rows.size(), 2u);
    EXPECT_EQ(results.rows[0].cells[search_result_column::kFolder].text, "Inbox");
    EXPECT_EQ(results.rows[1].cells[search_result_column::kFolder].text, "Other");
    EXPECT_EQ(results.remove_all_calls, 0);
    EXPECT_EQ(rows, 2);
}

// With kContactsFolderType, every item becomes a card, the IPM.Note one included, and the grid's
// earlier link cell is gone (CardCount 2), so the grid is emptied first; the item list gets
// nothing. The renderer returns the subject, which is the text placed.
TEST_F(FolderListing, AContactsFolderGivesCardsInAnEmptiedGrid) {
    Scanned({{1, 0x200064, 0x110, kInbox}});
    cards.AddLinkCell({"Before", "from the folder listed before"});
    views.render_contact_text = [](const CPropertyBag& bag, std::uint64_t) { return bag.GetString(kPropSubject); };
    ProcessFolderItems(session, inbox, views, kContactsFolderType, false, nullptr);
    EXPECT_EQ(card_sink.placed, (std::vector<std::string>{"Still listed", "Dee Card"}));
    EXPECT_EQ(cards.CardCount(), 2u);
    EXPECT_TRUE(list.rows.empty());
}

// The abort poll answers true at once, so the listing stops before a single row is added.
TEST_F(FolderListing, AStopRequestEndsTheListing) {
    Scanned({{1, 0x200064, 0x108, kInbox}});
    testing::WireAbortPoll(session, [] { return true; });
    ProcessFolderItems(session, inbox, views, 10, false, nullptr);
    EXPECT_TRUE(list.rows.empty());
}

}  // namespace
}  // namespace pst
