// Messages found by their own block, on the sample files: a message whose
// node entries are gone is listed in its folder when the folder's contents
// table still names it, and no message is ever listed twice (by its data
// block, or by the first block of its data tree).
#include <gtest/gtest.h>

#include <set>

#include "engine/block_reader.h"
#include "engine/little_endian.h"
#include "engine/pst_recovery.h"
#include "engine/scan_passes.h"
#include "export/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct Row {
    std::string folder;
    std::string subject;
    bool lost_deleted = false;
    std::uint64_t nid = 0;
    std::uint64_t bid_data = 0;
};

struct ListedFile {
    explicit ListedFile(std::vector<std::uint8_t> bytes) : session({}) {
        session.AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
        session.folder_tree = &tree;
        session.source_root_item = tree.InsertItem(kTreeRoot, "source", 9, 9, false);
        RunScanPasses(session, tree, RecoveryMode::Quick);
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        std::vector<std::pair<TreeItem, std::string>> pending{{session.source_root_item, ""}};
        while (!pending.empty()) {
            const auto [parent, path] = pending.back();
            pending.pop_back();
            for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
                pending.emplace_back(item, path + "/" + tree.GetText(item));
            }
            if (parent == session.source_root_item) continue;
            ProcessFolderItems(session, parent, views, 0, false, nullptr);
            for (const ItemRow& r : list.rows) {
                rows.push_back({path, r.cells[col::kSubject].text, r.cells[col::kLostDeleted].text == "Lost/Deleted",
                                r.cells[col::kNid].hidden_id, r.cells[col::kBidData].hidden_id});
            }
        }
    }
    testing::RecordingFolderTree tree;
    CPstRecovery session;
    std::vector<Row> rows;
};

TEST(FoundMessageBlocksFixture, AMessageWithoutItsNodeEntriesIsListedInTheFolderWhoseContentsTableNamesIt) {
    const std::filesystem::path path = testing::FixturePath("unicode-enron.pst");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const std::vector<std::uint8_t> intact_bytes = testing::ReadAllBytes(path);
    ListedFile intact(intact_bytes);

    // Every existing message of one data block whose subject is its own.
    std::multiset<std::string> subjects;
    for (const Row& row : intact.rows) subjects.insert(row.subject);
    std::vector<Row> chosen;
    for (const Row& row : intact.rows) {
        if (!row.lost_deleted && (row.bid_data & 2) == 0 && !row.subject.empty() && subjects.count(row.subject) == 1) {
            chosen.push_back(row);
        }
    }
    ASSERT_GE(chosen.size(), 3u);
    chosen.resize(3);

    // Their node entries wiped from every node B-tree leaf page, stale
    // copies included: a Unicode entry starts with the NID and the data BID.
    std::vector<std::uint8_t> bytes = intact_bytes;
    std::size_t wiped = 0;
    for (const Row& row : chosen) {
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 8) {
            if (ReadLe64(&bytes[at]) == row.nid && ReadLe64(&bytes[at + 8]) == row.bid_data) {
                std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, 0);
                ++wiped;
            }
        }
    }
    ASSERT_GE(wiped, chosen.size());

    ListedFile damaged(bytes);
    for (const Row& row : chosen) {
        std::vector<Row> found;
        for (const Row& listed : damaged.rows) {
            if (listed.subject == row.subject) found.push_back(listed);
        }
        ASSERT_EQ(found.size(), 1u) << row.subject;
        EXPECT_EQ(found[0].folder, row.folder) << row.subject;
        EXPECT_TRUE(found[0].lost_deleted) << row.subject;
        EXPECT_EQ(found[0].nid, row.nid) << row.subject;
        EXPECT_EQ(found[0].bid_data, row.bid_data) << row.subject;
    }
    // Nothing else changed place.
    EXPECT_EQ(damaged.rows.size(), intact.rows.size());
}

class NeverTwice : public ::testing::TestWithParam<const char*> {};

TEST_P(NeverTwice, NoDataBlockIsListedTwiceNorTheFirstBlockOfAListedDataTree) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    ListedFile listed(testing::ReadAllBytes(path));
    std::set<std::uint64_t> blocks;
    for (const Row& row : listed.rows) {
        EXPECT_TRUE(blocks.insert(row.bid_data).second) << row.folder << " " << row.subject;
    }
    std::size_t trees = 0;
    for (const Row& row : listed.rows) {
        if ((row.bid_data & 2) == 0) continue;
        std::vector<std::uint8_t> tree;
        if (!ReadBlock(listed.session.reader, row.bid_data, tree).IsFound() || tree.size() < 16 || tree[0] != 1) continue;
        const std::uint64_t first = listed.session.reader.Ansi() ? ReadLe32(&tree[8]) : ReadLe64(&tree[8]);
        ++trees;
        EXPECT_FALSE(blocks.count(first)) << row.folder << " " << row.subject;
    }
    std::printf("%s: %zu rows, %zu of them data trees\n", GetParam(), listed.rows.size(), trees);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NeverTwice,
                         ::testing::Values("unicode-dist-list.pst", "unicode-exchange.ost", "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(std::string(info.param)); });

}  // namespace
}  // namespace pst
