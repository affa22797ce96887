// The advanced and raw modes on every sample file, and each of their scans
// saved as a snapshot and restored in a new session: the restored tree lists
// the same items in the same folders as the scan that was saved, also for
// copies whose node B-tree root is wiped.
#include <gtest/gtest.h>

#include <tuple>
#include <unordered_map>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct Session {
    explicit Session(const std::filesystem::path& temp_root) : session(temp_root) {
        session.Wire({.folder_tree = &tree,
                      .progress = &progress,
                      .source_root_item = tree.InsertItem(kTreeRoot, "source", 9, 9, false)});
    }
    CPstRecovery session;
    testing::RecordingFolderTree tree;
    testing::RecordingProgress progress;
};

// One line per listed row: folder path, status and subject, in listing order.
std::vector<std::string> ListEveryFolder(Session& s) {
    testing::RecordingItemList list;
    const ListingViews views{&list, nullptr, nullptr, {}};
    std::vector<std::string> rows;
    std::vector<std::pair<TreeItem, std::string>> stack{{s.session.SourceRootItem(), ""}};
    while (!stack.empty()) {
        const auto [parent, path] = stack.back();
        stack.pop_back();
        for (TreeItem item = s.tree.GetFirstChild(parent); item != kNoTreeItem; item = s.tree.GetNextSibling(item)) {
            stack.emplace_back(item, path + "/" + s.tree.GetText(item));
        }
        if (parent == s.session.SourceRootItem()) continue;
        ProcessFolderItems(s.session, parent, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            rows.push_back(path + "\t" + row.cells[col::kLostDeleted].text + "\t" + row.cells[col::kSubject].text);
        }
    }
    return rows;
}

class ScanModes : public ::testing::TestWithParam<std::tuple<std::string, RecoveryMode>> {};

TEST_P(ScanModes, ARestoredSnapshotListsWhatTheScanListed) {
    const auto& [fixture, mode] = GetParam();
    testing::ScratchFolder scratch;
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    std::vector<std::string> scanned;
    {
        Session scan(scratch.Path());
        ASSERT_TRUE(scan.session.OpenSourceFile(testing::FixturePath(fixture)));
        RunScanPasses(scan.session, scan.tree, mode);
        scanned = ListEveryFolder(scan);
        ASSERT_TRUE(scan.session.SaveSnapshot(snapshot)) << scan.session.GetErrorText();
    }
    if (fixture != "unicode-bad-header-crc.pst") { EXPECT_FALSE(scanned.empty()); }

    Session restored(scratch.Path());
    ASSERT_TRUE(restored.session.RestoreSnapshot(&restored.tree, snapshot)) << restored.session.GetErrorText();
    EXPECT_EQ(restored.session.all_in_one_mode, mode == RecoveryMode::Raw);
    EXPECT_EQ(ListEveryFolder(restored), scanned);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ScanModes,
                         ::testing::Combine(::testing::ValuesIn(testing::AllFixtureNames()),
                                            ::testing::Values(RecoveryMode::Advanced, RecoveryMode::Raw)),
                         [](const auto& info) {
                             return testing::FixtureTestName(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == RecoveryMode::Raw ? "_raw" : "_advanced");
                         });

// With the node B-tree root gone, the rebuild places the messages it found
// by their own blocks through the contents tables the whole-file scan met;
// a snapshot keeps those, so the restored session lists the same rows in the
// same folders.
class NodeRootWipedSnapshot : public ::testing::TestWithParam<const char*> {};

TEST_P(NodeRootWipedSnapshot, ARestoredSnapshotListsWhatTheScanListed) {
    testing::ScratchFolder scratch;
    const auto damaged =
        scratch.Write("wiped.pst", testing::BytesWithNodeTreeRootWiped(testing::FixturePath(GetParam())));
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    std::vector<std::string> scanned;
    std::unordered_map<std::uint64_t, CDeletedItemScanner::FoundTableNode> tables;
    {
        Session scan(scratch.Path());
        ASSERT_TRUE(scan.session.OpenSourceFile(damaged));
        RunScanPasses(scan.session, scan.tree, RecoveryMode::Advanced);
        scanned = ListEveryFolder(scan);
        tables = scan.session.scanner.contents_tables;
        ASSERT_TRUE(scan.session.SaveSnapshot(snapshot)) << scan.session.GetErrorText();
    }
    EXPECT_FALSE(scanned.empty());
    EXPECT_FALSE(tables.empty()) << "the scan met no contents table";

    Session restored(scratch.Path());
    ASSERT_TRUE(restored.session.RestoreSnapshot(&restored.tree, snapshot)) << restored.session.GetErrorText();
    EXPECT_EQ(ListEveryFolder(restored), scanned);
    EXPECT_EQ(restored.session.scanner.contents_tables, tables);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NodeRootWipedSnapshot, ::testing::ValuesIn(testing::DamageFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

TEST(RestoreSnapshot, AMissingOrDamagedSnapshotIsAnError) {
    testing::ScratchFolder scratch;
    Session missing(scratch.Path());
    EXPECT_FALSE(missing.session.RestoreSnapshot(&missing.tree, scratch.Path() / "none.zvlsnp"));
    EXPECT_EQ(missing.session.GetErrorText(), "Unable to open file");

    const auto garbage = scratch.Write("garbage.zvlsnp", std::vector<std::uint8_t>(2000, 0x41));
    Session damaged(scratch.Path());
    EXPECT_FALSE(damaged.session.RestoreSnapshot(&damaged.tree, garbage));
    EXPECT_FALSE(damaged.session.GetErrorText().empty());
    EXPECT_EQ(damaged.tree.GetFirstChild(damaged.session.SourceRootItem()), kNoTreeItem);
}

}  // namespace
}  // namespace pst
