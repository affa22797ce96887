// The find dialog's and the snapshot dialog's rules without a window: the
// tree copy, the form's checks and criteria, the closing message, the order
// of an analysis, the snapshot target's checks.
#include <gtest/gtest.h>

#include <fstream>

#include "app/logic/folder_tree_rules.h"
#include "dialogs/logic/analysis_order.h"
#include "dialogs/logic/find_form.h"
#include "dialogs/logic/folder_tree_copy.h"
#include "dialogs/logic/snapshot_target.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using testing::RecordingFolderTree;

TEST(FolderTreeCopy, CopiesEveryScannedSourceInPreOrderAndLeavesOutUnscannedOnes) {
    RecordingFolderTree tree;
    const TreeItem a = tree.InsertItem(kTreeRoot, "a.pst", 9, 9, false);
    const TreeItem inbox = tree.InsertItem(a, "Inbox", 10, 10, false);
    const TreeItem sub = tree.InsertItem(inbox, "Sub", 10, 10, false);
    const TreeItem sent = tree.InsertItem(a, "Sent", 10, 10, false);
    InsertPendingSource(tree, "waiting.pst");
    const TreeItem b = tree.InsertItem(kTreeRoot, "b.pst", 9, 9, false);
    const TreeItem contacts = tree.InsertItem(b, "Contacts", 11, 11, false);

    const auto copies = CopyFolderTree(tree, [&](TreeItem item) { return item == inbox; });
    ASSERT_EQ(copies.size(), 6u);
    const std::vector<TreeItem> order{a, inbox, sub, sent, b, contacts};
    const std::vector<std::size_t> parents{kNoCopiedParent, 0, 1, 0, kNoCopiedParent, 4};
    for (std::size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(copies[i].source, order[i]) << i;
        EXPECT_EQ(copies[i].parent, parents[i]) << i;
        EXPECT_EQ(copies[i].text, tree.GetText(order[i]));
        EXPECT_EQ(copies[i].image, tree.GetImage(order[i]));
        EXPECT_EQ(copies[i].bold, order[i] == inbox);
    }
}

TEST(FolderTreeCopy, NothingWithoutARootOrWhenTheFirstRootHasNoText) {
    RecordingFolderTree empty;
    EXPECT_TRUE(CopyFolderTree(empty, {}).empty());
    RecordingFolderTree unnamed;
    unnamed.InsertItem(unnamed.InsertItem(kTreeRoot, "", 9, 9, false), "Inbox", 10, 10, false);
    EXPECT_TRUE(CopyFolderTree(unnamed, {}).empty());
}

TEST(FolderTreeCopy, ADeepTreeIsCopiedWithoutRecursion) {
    RecordingFolderTree tree;
    TreeItem parent = tree.InsertItem(kTreeRoot, "deep.pst", 9, 9, false);
    for (int i = 0; i < 20000; ++i) parent = tree.InsertItem(parent, "f", 10, 10, false);
    const auto copies = CopyFolderTree(tree, {});
    ASSERT_EQ(copies.size(), 20001u);
    EXPECT_EQ(copies.back().parent, 19999u);
}

TEST(FindForm, TheChecksComeInOrderAndTheCriteriaAreUpperCased) {
    ListingCriteria criteria;
    FindForm empty;
    EXPECT_EQ(ApplyFindForm(empty, false, criteria), kCheckFoldersToFind);
    EXPECT_EQ(ApplyFindForm(empty, true, criteria), kEnterSearchCriteria);

    struct Case {
        const char* name;
        FindForm form;
    };
    const OleDateTime day = OleDateTime::FromParts(2001, 5, 14, 10, 30, 0);
    const Case runnable[] = {
        {"from", {.from = "ann"}},
        {"to", {.to = "Joanna"}},
        {"subject", {.subject = "Meeting"}},
        {"attachments", {.attachments_only = true}},
        {"flagged alone still runs", {.flagged_only = true}},
        {"before", {.before_on = true, .before = day}},
        {"after", {.after_on = true, .after = day}},
    };
    for (const Case& c : runnable) {
        EXPECT_EQ(ApplyFindForm(c.form, true, criteria), "") << c.name;
    }

    FindForm full{.from = "ann", .to = "Joanna", .subject = "Meeting", .attachments_only = true,
                  .before_on = true, .after_on = false, .before = day, .after = day};
    criteria.CountStringOccurrence("left over");
    ASSERT_EQ(ApplyFindForm(full, true, criteria), "");
    EXPECT_EQ(criteria.from, "ANN");
    EXPECT_EQ(criteria.to, "JOANNA");
    EXPECT_EQ(criteria.subject, "MEETING");
    EXPECT_EQ(criteria.attachments_only, 1);
    EXPECT_EQ(criteria.before_active, 1);
    EXPECT_EQ(criteria.before_date, day);
    EXPECT_EQ(criteria.after_active, 0);
    EXPECT_FALSE(criteria.after_date.IsValid());
    EXPECT_EQ(criteria.report_kind, ReportKind::kSearch);
    EXPECT_TRUE(criteria.Keys().empty());
}

TEST(FindForm, AReportWithoutFoldersKeepsTheLastPairs) {
    ListingCriteria criteria;
    ASSERT_EQ(PrepareReport(ReportKind::kSender, true, criteria), "");
    EXPECT_EQ(criteria.report_kind, ReportKind::kSender);
    criteria.CountStringOccurrence("ann");
    EXPECT_EQ(PrepareReport(ReportKind::kSender, false, criteria), kCheckFoldersToAnalyse);
    EXPECT_EQ(criteria.Keys().size(), 1u);
    ASSERT_EQ(PrepareReport(ReportKind::kDate, true, criteria), "");
    EXPECT_TRUE(criteria.Keys().empty());
    EXPECT_EQ(criteria.report_kind, ReportKind::kDate);
}

TEST(FindForm, TheClosingMessageSaysHowManyWereFound) {
    EXPECT_EQ(SearchFinishedMessage(0, 0), "Search finished, no message(s) found for given criteria.");
    EXPECT_EQ(SearchFinishedMessage(1, 1), "Search finished, 1 message found, 1 unread.");
    EXPECT_EQ(SearchFinishedMessage(12, 3), "Search finished, 12 message(s) found, 3 unread.");
}

TEST(AnalysisOrder, LargestFirstTiesInFirstCountedOrderAndTheChartTakesTen) {
    ListingCriteria criteria;
    // Twelve senders: "s0" once, "s1" twice ... and two ties.
    const std::vector<std::pair<std::string, int>> counted{
        {"s0", 1}, {"tie-a", 5}, {"s2", 3}, {"tie-b", 5}, {"s4", 9}, {"s5", 2},
        {"s6", 7}, {"s7", 4},    {"s8", 6}, {"s9", 8},    {"s10", 1}, {"s11", 10}};
    for (const auto& [key, times] : counted) {
        for (int i = 0; i < times; ++i) criteria.CountStringOccurrence(key);
    }
    const auto ordered = OrderAnalysis(criteria);
    ASSERT_EQ(ordered.size(), 12u);
    const std::vector<std::string> keys{"s11", "s4", "s9", "s6", "s8", "tie-a", "tie-b", "s7", "s2", "s5", "s0", "s10"};
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(ordered[i].key, keys[i]) << i;
    EXPECT_EQ(ordered[0].count, 10u);
    const auto charted = ChartedPairs(ordered);
    ASSERT_EQ(charted.size(), kChartedKeys);
    EXPECT_EQ(charted.back().key, "s5");
    EXPECT_EQ(ChartedPairs({{"one", 1}}).size(), 1u);
}

TEST(AnalysisOrder, ManyEqualCountsKeepTheirOrder) {
    std::vector<std::string> keys;
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 50000; ++i) {
        keys.push_back(std::to_string(i));
        counts.push_back(i % 3 == 0 ? 2 : 1);
    }
    const auto ordered = OrderAnalysis(keys, counts);
    ASSERT_EQ(ordered.size(), keys.size());
    for (std::size_t i = 1; i < ordered.size(); ++i) {
        if (ordered[i].count == ordered[i - 1].count) {
            EXPECT_LT(std::stoi(ordered[i - 1].key), std::stoi(ordered[i].key));
        } else {
            EXPECT_GT(ordered[i - 1].count, ordered[i].count);
        }
    }
}

TEST(SnapshotTarget, TheChecksComeInOrder) {
    testing::ScratchFolder scratch;
    const std::string folder = scratch.Path().string();
    std::ofstream(scratch.Path() / "taken.zvlsnp") << "x";
    struct Case {
        std::string folder, name, message;
    };
    const Case cases[] = {
        {"", "", kSnapshotSelectPath},
        {folder + "/missing", "", kSnapshotInvalidPath},
        {folder, "", kSnapshotProvideName},
        {folder, "taken", kSnapshotNameExists},
        {folder, std::string(260, 'n'), kSnapshotNameTooLong},
    };
    for (const Case& c : cases) {
        const SnapshotTarget target = CheckSnapshotTarget(c.folder, c.name);
        EXPECT_EQ(target.message, c.message) << c.folder << " " << c.name;
        EXPECT_TRUE(target.path.empty());
    }
}

TEST(SnapshotTarget, TheExtensionIsAlwaysAddedAndASlashIsNotDoubled) {
    testing::ScratchFolder scratch;
    const std::string folder = scratch.Path().string();
    EXPECT_EQ(CheckSnapshotTarget(folder, "test.zvlsnp").path, scratch.Path() / "test.zvlsnp.zvlsnp");
    EXPECT_EQ(CheckSnapshotTarget(folder + "/", "scan").path.string(), folder + "/scan.zvlsnp");
    // 255 UTF-16 units in all are allowed, 256 are not.
    const std::size_t room = 255 - (folder.size() + 1 + 7);
    EXPECT_EQ(CheckSnapshotTarget(folder, std::string(room, 'n')).message, "");
    EXPECT_EQ(CheckSnapshotTarget(folder, std::string(room + 1, 'n')).message, kSnapshotNameTooLong);
}

}  // namespace
}  // namespace pst
