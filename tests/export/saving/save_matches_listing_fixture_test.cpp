// A save of every folder takes exactly the items the window lists: on each
// sample file, intact and with its node B-tree root wiped (so that the
// messages come from the whole-file scan), in the quick and the all-in-one
// scan, every folder's readable rows are saved and its unreadable rows are
// the save's failures, folder by folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "engine/recovery/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_listing.h"
#include "export/saving/save_naming.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

// Per folder path (as the save report names folders): how many items.
struct ListedOrSavedCounts {
    int readable = 0;
    int unreadable = 0;
    bool operator==(const ListedOrSavedCounts&) const = default;
};
using CountsByFolder = std::map<std::string, ListedOrSavedCounts>;

void PrintTo(const ListedOrSavedCounts& counts, std::ostream* out) {
    *out << "{readable " << counts.readable << ", unreadable " << counts.unreadable << "}";
}

void CheckEveryFolderBelow(FolderTreeModel& tree, TreeItem parent, std::vector<TreeItem>& folders) {
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        tree.SetCheck(item, true);
        folders.push_back(item);
        CheckEveryFolderBelow(tree, item, folders);
    }
}

// The sample file, whether its node B-tree root is wiped, whether the scan
// is the all-in-one one.
using SaveMatchesListingCase = std::tuple<std::string, bool, bool>;

class SaveMatchesListing : public ::testing::TestWithParam<SaveMatchesListingCase> {};

TEST_P(SaveMatchesListing, EveryFolderSavesItsListedRows) {
    const auto& [name, wiped, all_in_one] = GetParam();
    testing::ScratchFolder scratch;
    const std::filesystem::path source =
        wiped ? scratch.Write(name, testing::BytesWithNodeTreeRootWiped(testing::FixturePath(name)))
              : testing::FixturePath(name);
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(source)) << session.GetErrorText();
    testing::RecordingFolderTree tree;
    session.folder_tree = &tree;
    session.source_root_item = tree.InsertItem(kTreeRoot, source.string(), 0, 0, false);
    RunScanPasses(session, tree, all_in_one ? RecoveryMode::Raw : RecoveryMode::Quick);
    std::vector<TreeItem> folders;
    CheckEveryFolderBelow(tree, session.source_root_item, folders);

    CountsByFolder listed;
    int listed_rows = 0;
    for (const TreeItem folder : folders) {
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        ProcessFolderItems(session, folder, views, 0, false, nullptr);
        ListedOrSavedCounts& counts = listed[JoinFolderPath(GetFolderPath(session, folder, {}).levels)];
        for (const ItemRow& row : list.rows) ++(IsUnreadableItemRow(row) ? counts.unreadable : counts.readable);
        listed_rows += static_cast<int>(list.rows.size());
    }
    ASSERT_GT(listed_rows, 0);

    SaveRequest request;
    request.output_type = SaveOutputType::kEml;
    request.destination = scratch.Path() / "out";
    const SaveReport report = SaveCheckedFolders(session, request, {});
    EXPECT_EQ(report.DroppedCount(), 0u);
    CountsByFolder saved;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kSaved) ++saved[row.folder].readable;
        if (row.outcome == SaveOutcome::kFailed) ++saved[row.folder].unreadable;
    }
    std::erase_if(listed, [](const auto& entry) { return entry.second == ListedOrSavedCounts{}; });
    EXPECT_EQ(saved, listed);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SaveMatchesListing,
    ::testing::Combine(::testing::ValuesIn(testing::AllFixtureNames()), ::testing::Bool(), ::testing::Bool()),
    [](const auto& info) {
        return testing::FixtureTestName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_RootWiped" : "") +
               (std::get<2>(info.param) ? "_AllInOne" : "_Quick");
    });

}  // namespace
}  // namespace pst
