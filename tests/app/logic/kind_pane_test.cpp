// The folder-kind pane's folder lists, built from a recorded folder tree.
#include "app/logic/kind_pane.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"

namespace pst {
namespace {

// Image numbers given to the tree items; ListKindFolders selects folders by the number it is
// passed.
constexpr int kCalendar = 1, kMail = 10, kContacts = 11, kSource = 9;

// The listed paths, in result order.
std::vector<std::string> Paths(const std::vector<KindFolder>& folders) {
    std::vector<std::string> paths;
    for (const KindFolder& folder : folders) paths.push_back(folder.path);
    return paths;
}

TEST(KindPane, ListsNestedFoldersOfTheKindInReverseWalkOrder) {
    testing::RecordingFolderTree tree;
    const TreeItem root = tree.InsertItem(kTreeRoot, "/data/a.pst", kSource, kSource, false);
    const TreeItem top = tree.InsertItem(root, "Top", kMail, kMail, false);
    const TreeItem calendar = tree.InsertItem(top, "Calendar", kCalendar, kCalendar, false);
    const TreeItem holidays = tree.InsertItem(calendar, "Holidays", kCalendar, kCalendar, false);
    tree.InsertItem(top, "Contacts", kContacts, kContacts, false);
    const TreeItem second = tree.InsertItem(top, "Team", kCalendar, kCalendar, false);
    // Only Holidays is bold, and the callback passed below reports it.
    tree.SetBold(holidays, true);

    const auto is_bold = [&](TreeItem item) { return tree.Find(item)->bold; };
    const std::vector<KindFolder> folders = ListKindFolders(tree, kCalendar, is_bold);
    // In walk order the matches are Calendar, Holidays, Team; the list reverses that, so Team
    // comes first. Each path joins the folder names below the source root, with a backslash after
    // every name.
    EXPECT_EQ(Paths(folders), (std::vector<std::string>{"Top\\Team\\", "Top\\Calendar\\Holidays\\", "Top\\Calendar\\"}));
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0].item, second);
    EXPECT_TRUE(folders[1].bold);
    EXPECT_FALSE(folders[2].bold);
    EXPECT_EQ(folders[2].item, calendar);
}

TEST(KindPane, TwoSourcesWithTheSamePathListTwoEntries) {
    testing::RecordingFolderTree tree;
    TreeItem contacts[2];
    for (int i = 0; i < 2; ++i) {
        const TreeItem root = tree.InsertItem(kTreeRoot, "/data/" + std::to_string(i) + ".pst", kSource, kSource, false);
        contacts[i] = tree.InsertItem(root, "Contacts", kContacts, kContacts, false);
    }
    // An empty callback is accepted in place of the bold check.
    const std::vector<KindFolder> folders = ListKindFolders(tree, kContacts, {});
    // Equal paths are not merged. The second source's folder comes first, in line with the reverse
    // order.
    EXPECT_EQ(Paths(folders), (std::vector<std::string>{"Contacts\\", "Contacts\\"}));
    EXPECT_EQ(folders[0].item, contacts[1]);
    EXPECT_EQ(folders[1].item, contacts[0]);
}

TEST(KindPane, EmptyTreeOrNoFolderOfTheKindListsNothing) {
    testing::RecordingFolderTree tree;
    EXPECT_TRUE(ListKindFolders(tree, kCalendar, {}).empty());
    const TreeItem root = tree.InsertItem(kTreeRoot, "a.pst", kSource, kSource, false);
    tree.InsertItem(root, "Inbox", kMail, kMail, false);
    EXPECT_TRUE(ListKindFolders(tree, kCalendar, {}).empty());
    // The source's root is never listed, even with a matching image.
    EXPECT_TRUE(ListKindFolders(tree, kSource, {}).empty());
}

TEST(KindPane, PathLeavesTheSourceRootOut) {
    testing::RecordingFolderTree tree;
    const TreeItem root = tree.InsertItem(kTreeRoot, "a.pst", kSource, kSource, false);
    const TreeItem inbox = tree.InsertItem(root, "Inbox", kMail, kMail, false);
    // The source root's name is left out, so a folder directly under it has only its own name.
    EXPECT_EQ(KindFolderPath(tree, inbox), "Inbox\\");
    // The root itself has an empty path.
    EXPECT_EQ(KindFolderPath(tree, root), "");
}

TEST(KindPane, DeepTreesAreWalkedWithoutRecursion) {
    testing::RecordingFolderTree tree;
    TreeItem item = tree.InsertItem(kTreeRoot, "a.pst", kSource, kSource, false);
    // 500 nested calendar folders under one root, every one of which must be listed.
    for (int i = 0; i < 500; ++i) item = tree.InsertItem(item, "n", kCalendar, kCalendar, false);
    EXPECT_EQ(ListKindFolders(tree, kCalendar, {}).size(), 500u);
}

TEST(KindPane, ToggleFaceFollowsItsState) {
    KindToggle toggle;
    // The tooltip follows expanded: "Up" while collapsed, "Down" once expanded.
    EXPECT_STREQ(toggle.tooltip(), "Up");
    toggle.expanded = true;
    EXPECT_STREQ(toggle.tooltip(), "Down");
}

}  // namespace
}  // namespace pst
