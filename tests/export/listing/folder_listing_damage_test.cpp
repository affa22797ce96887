// A listing counts what it cannot read. Damaged copies of a sample file: one
// message's node entry names a data block the file does not hold (it is
// listed from its row in the folder's contents table, as damaged, or counted
// as a missing block when no row names it; the others are listed as before),
// and the node B-tree root is wiped (the folder's pages are reported
// damaged).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "engine/items/folder_enumeration.h"
#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/wired_session.h"

namespace pst {
namespace {

namespace col = item_list_column;

constexpr char kDamagedFixture[] = "unicode-dist-list.pst";
// No block of the sample file has this BID.
constexpr std::uint64_t kAbsentBid = 0x7FFFFF00;

struct ScannedFile : testing::WiredSession {
    explicit ScannedFile(const std::filesystem::path& path)
        : WiredSession(path, {.root_text = "source", .root_image = 9}) {}

    struct Listed {
        ListingCounts counts;
        long existing_rows = 0;
        // By NID, the first row's subject and status (a found copy of a
        // message may follow its existing row).
        std::map<std::uint64_t, std::pair<std::string, std::string>> rows;
    };
    Listed List(std::uint64_t folder_nid) {
        const long index = session.folders.FirstWithNid(folder_nid);
        if (index < 0) return {};
        testing::RecordingItemList list;
        const TreeItem item = session.folders[static_cast<std::size_t>(index)].tree_item;
        Listed listed;
        listed.counts = ProcessFolderItems(session, item, {&list, nullptr, nullptr, nullptr}, 0, false, nullptr);
        listed.existing_rows = std::count_if(list.rows.begin(), list.rows.end(), [](const ItemRow& row) {
            return row.cells[col::kLostDeleted].text == "Existing";
        });
        for (const ItemRow& row : list.rows) {
            listed.rows.try_emplace(row.cells[col::kNid].hidden_id, row.cells[col::kSubject].text,
                                    row.cells[col::kLostDeleted].text);
        }
        return listed;
    }

};

// The first shown folder whose every message the intact file lists as a row.
struct ChosenFolder {
    std::uint64_t nid = 0;
    ItemRef first_message;
    ScannedFile::Listed intact;
};

ChosenFolder ChooseFolder(ScannedFile& file) {
    for (const FolderEntry& folder : file.session.folders.Entries()) {
        if (folder.tree_item == kNoTreeItem) continue;
        const auto children =
            EnumFolderChildren(file.session.reader, file.session.reader.nbt_root, folder.nid).value;
        if (children.size() < 2) continue;
        const ScannedFile::Listed listed = file.List(folder.nid);
        if (listed.existing_rows != static_cast<long>(children.size())) continue;
        return {folder.nid, children.front(), listed};
    }
    return {};
}

// The chosen folder's first message gets, in its node entry (NID, then data
// BID, each 64-bit in this Unicode file), a data BID no block has, and with
// give_other_nid also a NID no row of the folder's table names.
ScannedFile::Listed ListWithFirstBlockGone(const ChosenFolder& chosen, bool give_other_nid) {
    auto bytes = testing::ReadAllBytes(testing::FixturePath(kDamagedFixture));
    std::uint8_t entry[16];
    WriteLe64(entry, chosen.first_message.nid.value);
    WriteLe64(entry + 8, chosen.first_message.bid_data.value);
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
    if (at == bytes.end()) return {};
    WriteLe64(&*at + 8, kAbsentBid);
    // The same NID type (a message), an index no message has.
    if (give_other_nid) WriteLe64(&*at, (0x7FFF0ull << 5) | (chosen.first_message.nid.value & 0x1F));

    testing::ScratchFolder scratch;
    ScannedFile damaged(scratch.Write("damaged.pst", bytes));
    if (!damaged.opened) return {};
    return damaged.List(chosen.nid);
}

TEST(ListingDamage, AMessageWhoseBlockIsGoneIsListedFromItsContentsRowAsDamaged) {
    ScannedFile intact(testing::FixturePath(kDamagedFixture));
    ASSERT_TRUE(intact.opened);
    const ChosenFolder chosen = ChooseFolder(intact);
    ASSERT_NE(chosen.nid, 0u) << "a folder of listed messages";
    EXPECT_EQ(chosen.intact.counts.missing_blocks, 0);
    EXPECT_EQ(chosen.intact.counts.unreadable_items, 0);
    EXPECT_FALSE(chosen.intact.counts.damaged_folder_pages);
    const auto intact_row = chosen.intact.rows.find(chosen.first_message.nid.value);
    ASSERT_NE(intact_row, chosen.intact.rows.end());
    ASSERT_FALSE(intact_row->second.first.empty());

    const ScannedFile::Listed listed = ListWithFirstBlockGone(chosen, false);
    EXPECT_EQ(listed.counts.missing_blocks, 0);
    EXPECT_EQ(listed.counts.unreadable_items, 0);
    EXPECT_EQ(listed.counts.damaged_items, 1);
    EXPECT_EQ(listed.existing_rows, chosen.intact.existing_rows - 1);
    const auto row = listed.rows.find(chosen.first_message.nid.value);
    ASSERT_NE(row, listed.rows.end());
    EXPECT_EQ(row->second.first, intact_row->second.first);
    EXPECT_EQ(row->second.second, "Existing (damaged)");
    EXPECT_FALSE(listed.counts.damaged_folder_pages);
}

TEST(ListingDamage, AMessageWhoseBlockIsGoneAndThatNoRowNamesIsCountedAndTheOthersAreListed) {
    ScannedFile intact(testing::FixturePath(kDamagedFixture));
    ASSERT_TRUE(intact.opened);
    const ChosenFolder chosen = ChooseFolder(intact);
    ASSERT_NE(chosen.nid, 0u) << "a folder of listed messages";

    const ScannedFile::Listed listed = ListWithFirstBlockGone(chosen, true);
    EXPECT_EQ(listed.counts.missing_blocks, 1);
    EXPECT_EQ(listed.counts.damaged_items, 0);
    EXPECT_EQ(listed.existing_rows, chosen.intact.existing_rows - 1);
    EXPECT_EQ(listed.counts.unreadable_items, 0);
    EXPECT_FALSE(listed.counts.damaged_folder_pages);
}

TEST(ListingDamage, AWipedNodeTreeRootIsReportedAsDamagedFolderPages) {
    auto bytes = testing::ReadAllBytes(testing::FixturePath(kDamagedFixture));
    std::uint64_t folder_nid = 0;
    {
        ScannedFile intact(testing::FixturePath(kDamagedFixture));
        ASSERT_TRUE(intact.opened);
        folder_nid = ChooseFolder(intact).nid;
        const std::size_t page = PageReadSize(intact.session.reader.is_4k);
        ASSERT_LT(intact.session.reader.nbt_root + page, bytes.size());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(intact.session.reader.nbt_root), page, 0);
    }
    testing::ScratchFolder scratch;
    ScannedFile damaged(scratch.Write("damaged.pst", bytes));
    ASSERT_TRUE(damaged.opened);
    ASSERT_GE(damaged.session.folders.FirstWithNid(folder_nid), 0) << "the scan finds the folder again";
    const ScannedFile::Listed listed = damaged.List(folder_nid);
    EXPECT_TRUE(listed.counts.damaged_folder_pages);
    EXPECT_EQ(listed.existing_rows, 0) << "no message comes from the node B-tree";
}

}  // namespace
}  // namespace pst
