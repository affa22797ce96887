/*
 * Tests how recovered folders are shown as a tree: the class-to-image mapping, placing a
 * hand-filled folder table with roots, cycles, duplicate NIDs, NID 0 and deep chains, the standard
 * folders that BuildFolderTree adds, and step one reading folder nodes from an image. TreeSession
 * wires a session to a recording tree, so each test fills `folders`, calls ShowFolderTable or
 * BuildFolderTree, then compares `tree.Dump()`, which indents two spaces per level under the
 * source's root item. The last suite runs step one on every sample file against the names in its
 * expected listing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::RecordingFolderTree;

// The cases show that letter case is ignored ("ipf.task", "x.IPF.JOURNAL.y"), that a class holding
// several names takes the one tested first ("IPF.Task.IPF.Note" gives 10), and that empty or
// unknown classes give 10.
TEST(FolderTypeFromClass, FirstSubstringInOrderDecides) {
    const std::pair<const char*, int> cases[] = {
        {"IPF.Note", 10}, {"ipf.task", 8}, {"IPF.Contact", 11}, {"IPF.Appointment", 1},
        {"IPF.StickyNote", 5}, {"IPF.Journal", 4}, {"IPF.Task.IPF.Note", 10}, {"", 10},
        {"IPF.Configuration", 10}, {"x.IPF.JOURNAL.y", 4},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(FolderTypeFromClass(text), code) << text;
}

// A session with a recording tree, its source's root item, and a folder table
// filled by hand.
struct TreeSession : testing::WiredSession {
    TreeSession() : WiredSession(testing::WiredSessionOptions{.root_text = "source.pst", .with_progress = false}) {}
    // The folder starts with no tree item, so ShowFolderTable must assign one.
    void Add(const char* name, std::uint64_t nid, std::uint64_t parent, int count = 0, const char* cls = "") {
        session.folders.Append({name, cls, nid, parent, count, kNoTreeItem});
    }
};

// Parent 0x122 is in no entry, so "Top of Personal Folders" becomes a root beside "No parent".
// Siblings come out sorted by name, and Zeta, with an item count of 3, is the only bold folder.
TEST(FolderTree, RootsSubtreesSortingBoldAndTopLevel) {
    TreeSession t;
    t.Add("Top of Personal Folders", 0x8022, 0x122);
    t.Add("Zeta", 0x8042, 0x8022, 3);
    t.Add("Alpha", 0x8062, 0x8022);
    t.Add("Child of alpha", 0x8082, 0x8062, 0, "IPF.Contact");
    t.Add("No parent", 0x80A2, 0);
    t.session.ShowFolderTable();
    EXPECT_EQ(t.tree.Dump(),
              "source.pst\n"
              "  No parent\n"
              "  Top of Personal Folders\n"
              "    Alpha\n"
              "      Child of alpha\n"
              "    Zeta\n");
    const auto& zeta = *t.tree.Find(t.session.folders[1].tree_item);
    EXPECT_TRUE(zeta.bold);
    EXPECT_FALSE(t.tree.Find(t.session.folders[2].tree_item)->bold);
    // The IPF.Contact class gives the same image 11 as in FolderTypeFromClass.
    EXPECT_EQ(t.tree.Find(t.session.folders[3].tree_item)->image, 11);
    ASSERT_EQ(t.session.top_level_items.size(), 1u) << "the name test ignores letter case";
    EXPECT_TRUE(t.tree.Find(t.session.top_level_items[0])->expanded);
    EXPECT_TRUE(t.tree.Find(t.session.SourceRootItem())->expanded);
    EXPECT_EQ(t.session.FindTreeItemIndex(t.session.folders[1].tree_item), 1);
    // The flag read back is the folder's item count; unknown tree items give -1 as an index and 0
    // as a flag.
    EXPECT_EQ(t.session.GetFolderFlagByTreeItem(t.session.folders[1].tree_item), 3);
    EXPECT_EQ(t.session.FindTreeItemIndex(987654), -1);
    EXPECT_EQ(t.session.GetFolderFlagByTreeItem(987654), 0);
}

// A folder that is its own parent, and a two-folder cycle, are reached from no root. Each is still
// shown exactly once, with the cycle opened at Cycle A.
TEST(FolderTree, FoldersNoRootReachesAreShownAsRoots) {
    TreeSession t;
    t.Add("Self", 0x100, 0x100);
    t.Add("Cycle A", 0x200, 0x300);
    t.Add("Cycle B", 0x300, 0x200);
    t.Add("Below B", 0x400, 0x300);
    t.session.ShowFolderTable();
    EXPECT_EQ(t.tree.Dump(),
              "source.pst\n"
              "  Cycle A\n"
              "    Cycle B\n"
              "      Below B\n"
              "  Self\n");
}

// Both entries share NID 0x100, so Kid could match either parent, yet it appears only under the
// first.
TEST(FolderTree, ADuplicatedNidTakesItsChildrenOnce) {
    TreeSession t;
    t.Add("First", 0x100, 0);
    t.Add("Second", 0x100, 0);
    t.Add("Kid", 0x200, 0x100);
    t.session.ShowFolderTable();
    EXPECT_EQ(t.tree.Dump(), "source.pst\n  First\n    Kid\n  Second\n");
}

TEST(FolderTree, AFolderWithNidZeroAdoptsNoFolderWithoutParent) {
    // Parent 0 means "none"; a folder whose own NID is 0 (as a damaged
    // snapshot can give) must not take every root as its child, which showed
    // each root twice.
    TreeSession t;
    t.Add("Zero", 0, 0);
    t.Add("Root", 0x8022, 0);
    t.Add("Kid", 0x8042, 0x8022);
    t.session.ShowFolderTable();
    EXPECT_EQ(t.tree.Dump(), "source.pst\n  Root\n    Kid\n  Zero\n");
    // Four items are the source root plus the three folders, and each folder's item maps back to
    // its own index.
    EXPECT_EQ(t.tree.Count(), 4u);
    for (std::size_t i = 0; i < t.session.folders.Size(); ++i) {
        EXPECT_EQ(t.session.FindTreeItemIndex(t.session.folders[i].tree_item), static_cast<long>(i));
    }
}

TEST(FolderTree, DeepChainsDoNotExhaustTheStack) {
    TreeSession t;
    // Each folder's parent is the one before it (NIDs i * 32 + 2), giving a single chain 20000
    // deep; the count adds the source root.
    for (std::uint64_t i = 1; i <= 20000; ++i) t.session.folders.Append({"f", "", i * 32 + 2, (i - 1) * 32 + 2, 0, kNoTreeItem});
    t.session.ShowFolderTable();
    EXPECT_EQ(t.tree.Count(), 20001u);
}

TEST(FolderTree, StandardFoldersOnlyWhenTheTableHasEntries) {
    TreeSession empty;
    empty.session.BuildFolderTree({});
    EXPECT_EQ(empty.tree.Dump(), "source.pst\n");
    EXPECT_TRUE(empty.session.folders.Empty());

    TreeSession t;
    t.Add("Inbox", 0x8082, 0x8022);
    // Without this flag the table would be rebuilt from the empty node list; with it, Inbox is
    // kept and placed under the added standard top folder.
    t.session.opened_from_snapshot = true;  // the table is filled already
    t.session.BuildFolderTree({});
    EXPECT_EQ(t.tree.Dump(),
              "source.pst\n"
              "  Top Of Personal Folder\n"
              "    Deleted Items\n"
              "    Inbox\n");
}

TEST(FolderTree, StepOneReadsFolderNodesAndDropsNamelessOnes) {
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, testing::FolderPropertyContext("Inbox", "IPF.Note", 2));
    image.AddBlock(0x44, testing::FolderPropertyContext("", "IPF.Note"));
    TreeSession t;
    t.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    // Each node names a folder NID, its block, and its parent. Block 0x44 holds a nameless folder
    // and block 0x48 is never added, so only Inbox is read, and the two standard folders follow
    // it.
    t.session.BuildFolderTree({{0x8082, 0x40, 0, 0x8022}, {0x80A2, 0x44, 0, 0x8022}, {0x80C2, 0x48, 0, 0x8022}});
    ASSERT_EQ(t.session.folders.Size(), 3u);
    EXPECT_EQ(t.session.folders[0].display_name, "Inbox");
    EXPECT_EQ(t.session.folders[0].container_class, "IPF.Note");
    EXPECT_EQ(t.session.folders[0].item_count, 2);
    EXPECT_EQ(t.session.folders[1].display_name, "Top Of Personal Folder");
    EXPECT_EQ(t.session.folders[2].display_name, "Deleted Items");
}

TEST(FolderTree, AStopEndsStepOneButKeepsTheStandardFolders) {
    testing::SyntheticPst image(PageRules::Unicode);
    image.AddBlock(0x40, testing::FolderPropertyContext("Inbox"));
    TreeSession t;
    t.session.AttachSource(std::make_unique<MemoryByteSource>(image.Build()));
    int polls = 0;
    // The first poll lets Inbox be read and the second stops the loop, so the second node is
    // skipped.
    testing::WireAbortPoll(t.session, [&polls] { return ++polls > 1; });
    t.session.BuildFolderTree({{0x8082, 0x40, 0, 0x8022}, {0x80A2, 0x40, 0, 0x8022}});
    ASSERT_EQ(t.session.folders.Size(), 3u);
    EXPECT_EQ(t.session.folders[0].display_name, "Inbox");
}

// The folders of step 1 on every sample file: each folder an independent
// reader lists is among them, by name.
std::set<std::string> ExpectedFolderNames(const std::string& fixture) {
    // The expected listing takes the fixture's name without its extension, plus ".tsv".
    std::ifstream in(testing::ExpectedPath(fixture.substr(0, fixture.rfind('.')) + ".tsv"));
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::string path = line.substr(0, line.find('\t'));
        // The last '/' part of the path is the folder name; with no '/', rfind gives npos, and
        // npos + 1 is 0, so the whole path is kept.
        names.insert(path.substr(path.rfind('/') + 1));
    }
    return names;
}

class StepOneFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(StepOneFixture, ShowsTheFoldersAnIndependentReaderLists) {
    TreeSession t;
    ASSERT_TRUE(t.session.OpenSourceFile(testing::FixturePath(GetParam())));
    std::vector<NbtEntry> nodes;
    CollectFolderNodes(t.session.reader, nodes);
    t.session.BuildFolderTree(nodes);
    std::set<std::string> ours;
    for (const FolderEntry& entry : t.session.folders.Entries()) {
        ours.insert(entry.display_name);
        EXPECT_NE(entry.tree_item, kNoTreeItem) << entry.display_name << " is shown";
    }
    for (const std::string& name : ExpectedFolderNames(GetParam())) EXPECT_TRUE(ours.count(name)) << name;
    // Every fixture but the one with a damaged header CRC must show more than three folders.
    if (GetParam() != "unicode-bad-header-crc.pst") { EXPECT_GT(ours.size(), 3u); }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StepOneFixture, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
