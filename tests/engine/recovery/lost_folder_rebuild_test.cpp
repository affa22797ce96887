#include <gtest/gtest.h>

#include <map>

#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"
#include "support/pst_builder.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::RecordingFolderTree;

// A session over a synthetic file whose blocks the whole-file scan "found":
// every block added is also recorded among the found blocks.
struct RebuildSession {
    RebuildSession() : image(PageRules::Unicode), session({}) {}

    void AddFoundBlock(std::uint64_t bid, const std::vector<std::uint8_t>& bytes) {
        const std::uint64_t offset = image.AddBlock(bid, bytes);
        found.emplace_back(bid, offset, static_cast<std::uint16_t>(bytes.size()));
    }
    void Open(std::uint64_t nbt_root = 0, ProgressSink* progress = nullptr) {
        session.AttachSource(std::make_unique<MemoryByteSource>(image.Build(nbt_root)));
        for (auto [bid, offset, size] : found) session.scanner.found_blocks.Append(bid, offset, size);
        session.Wire({.folder_tree = &tree,
                      .progress = progress,
                      .source_root_item = tree.InsertItem(kTreeRoot, "source.pst", 0, 0, false)});
        session.MarkScanned();
    }
    void FoundFolder(std::uint64_t nid, std::uint64_t bid, std::uint64_t parent) {
        session.scanner.folders.Append(nid, bid, 0, parent, 1);
    }
    void FoundMessage(std::uint64_t nid, std::uint64_t bid, std::uint64_t parent) {
        session.scanner.messages.Append(nid, bid, 0, parent, 1);
    }

    testing::SyntheticPst image;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>> found;
    RecordingFolderTree tree;
    testing::RecordingProgress progress;
    CPstRecovery session;
};

std::vector<std::uint8_t> MessageHeap() { return testing::FolderPropertyContext("a message"); }

TEST(RebuildLostFolders, FoundFoldersOrphansAndTheTree) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Found A", "IPF.Note"));
    r.AddFoundBlock(0x44, testing::FolderPropertyContext("Found B", "IPF.Task", 0));
    r.AddFoundBlock(0x48, testing::FolderPropertyContext("Root folder"));
    r.AddFoundBlock(0x4C, testing::FolderPropertyContext("Selfish"));
    r.AddFoundBlock(0x80, MessageHeap());
    r.AddFoundBlock(0x84, MessageHeap());
    r.AddFoundBlock(0x88, {1, 2, 3, 4});  // not a heap
    r.Open(0, &r.progress);
    r.FoundFolder(0x8022, 0x40, 0x122);   // parent 0x122: a root
    r.FoundFolder(0x8042, 0x44, 0x8022);
    r.FoundFolder(0x8062, 0x44, 0x8022);  // same data block as before: not read again
    r.FoundFolder(0x122, 0x48, 0x999);    // the root folder gets no parent
    r.FoundFolder(0x8082, 0x4C, 0x8082);  // its own parent: not added
    r.FoundFolder(0x80A2, 0x50, 0x8022);  // block not found
    r.FoundMessage(0x200024, 0x80, 0x8042);  // a folder that exists
    r.FoundMessage(0x200044, 0x80, 0xAAA2);  // a missing parent
    r.FoundMessage(0x200064, 0x84, 0xAAA2);  // the same missing parent
    r.FoundMessage(0x200084, 0x84, 0xBBB2);  // its block was not tried: the record before was skipped
    r.FoundMessage(0x2000E4, 0x84, 0xDDD2);  // same data block: tried already
    r.FoundMessage(0x2000A4, 0x88, 0xCCC2);  // not a heap
    r.FoundMessage(0x2000C4, 0x80, 0);       // no parent

    r.session.RebuildLostFolders();
    const auto& f = r.session.folders;
    ASSERT_EQ(f.Size(), 7u);
    EXPECT_EQ(f[0].display_name, "Found A");
    EXPECT_EQ(f[0].parent_nid, 0u);
    EXPECT_EQ(f[1].display_name, "Found B");
    EXPECT_EQ(f[1].container_class, "IPF.Task");
    EXPECT_EQ(f[1].item_count, 1) << "a found message names it as parent";
    EXPECT_EQ(f[2].display_name, "Root folder");
    EXPECT_EQ(f[2].parent_nid, 0u);
    EXPECT_EQ(f[3].display_name, "Deleted Items") << "synthesised: no folder with its NID was found";
    EXPECT_EQ(f[4].display_name, "Orphan Folder(s)");
    EXPECT_EQ(f[5].display_name, "Orphan Folder_1");
    EXPECT_EQ(f[5].nid, 0xAAA2u);
    EXPECT_EQ(f[5].item_count, 10);
    EXPECT_EQ(f[6].display_name, "Orphan Folder_2");
    EXPECT_EQ(f[6].nid, 0xBBB2u);
    EXPECT_EQ(r.tree.Dump(),
              "source.pst\n"
              "  Found A\n"
              "    Deleted Items\n"
              "    Found B\n"
              "  Orphan Folder(s)\n"
              "    Orphan Folder_1\n"
              "    Orphan Folder_2\n"
              "  Root folder\n");
    EXPECT_TRUE(r.tree.Find(f[5].tree_item)->bold);
    EXPECT_EQ(r.progress.step_lines, (std::vector<std::string>{"Step 4 of 6...", "Step 5 of 6...", "Step 6 of 6..."}));
    EXPECT_NE(std::find(r.progress.detail_lines.begin(), r.progress.detail_lines.end(), "Processing : 6 of 6"),
              r.progress.detail_lines.end());
}

TEST(RebuildLostFolders, NothingNewKeepsTheTableAndRebuildsTheTree) {
    RebuildSession r;
    r.Open();
    r.session.folders.Append({"Inbox", "IPF.Note", 0x8082, 0x8022, 0, kNoTreeItem});
    r.session.ShowFolderTable();
    const std::string before = r.tree.Dump();
    r.session.RebuildLostFolders();
    EXPECT_EQ(r.session.folders.Size(), 3u) << "the standard folders, and no orphan pseudo folder";
    EXPECT_EQ(r.tree.Dump(), "source.pst\n  Top Of Personal Folder\n    Deleted Items\n    Inbox\n");
    EXPECT_NE(before, r.tree.Dump());
}

TEST(RebuildLostFolders, TheReadBlockGuardSkipsBlocksTriedBefore) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Found A"));
    r.Open();
    r.FoundFolder(0x8042, 0x40, 0x8022);
    r.session.read_block_guard.Append(std::get<1>(r.found[0]));
    r.session.RebuildLostFolders();
    EXPECT_TRUE(r.session.folders.Empty());
}

// A folder's node is found in the current node page and in stale copies of
// older ones: the newest block (the highest BID) names it, wherever its
// record stands in the scan's order.
TEST(RebuildLostFolders, TheNewestBlockOfAFolderNamesIt) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Old name", "IPF.Appointment"));
    r.AddFoundBlock(0x60, testing::FolderPropertyContext("New name", "IPF.Note"));
    r.AddFoundBlock(0x64, testing::FolderPropertyContext("Top"));
    r.Open();
    r.FoundFolder(0x8022, 0x64, 0x122);
    r.FoundFolder(0x8042, 0x40, 0x8022);  // the stale record comes first
    r.FoundFolder(0x8042, 0x60, 0x8062);
    r.session.RebuildLostFolders();
    const long index = r.session.folders.FirstWithNid(0x8042);
    ASSERT_GE(index, 0);
    EXPECT_EQ(r.session.folders[index].display_name, "New name");
    EXPECT_EQ(r.session.folders[index].container_class, "IPF.Note");
    EXPECT_EQ(r.session.folders[index].parent_nid, 0x8062u) << "the parent its newest record names";
}

// A folder none of whose blocks gives a name is shown under the neutral
// name where something found lives in it; a nameless folder with nothing in
// it is left out. No other folder's name stands in for it.
TEST(RebuildLostFolders, AFolderWithoutItsNameKeepsItsPlaceUnderANeutralName) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Top"));
    r.AddFoundBlock(0x44, {1, 2, 3, 4});  // the lost folder's block: no heap
    r.AddFoundBlock(0x48, testing::FolderPropertyContext("Child"));
    r.AddFoundBlock(0x4C, {5, 6, 7, 8});
    r.AddFoundBlock(0x80, MessageHeap());
    r.Open();
    r.FoundFolder(0x8022, 0x40, 0x122);
    r.FoundFolder(0x8042, 0x44, 0x8022);
    r.FoundFolder(0x80A2, 0x48, 0x8042);
    r.FoundFolder(0x80C2, 0x4C, 0x8022);  // nameless and empty
    r.FoundMessage(0x200024, 0x80, 0x8042);
    r.session.RebuildLostFolders();
    const long index = r.session.folders.FirstWithNid(0x8042);
    ASSERT_GE(index, 0);
    EXPECT_EQ(r.session.folders[index].display_name, "Orphan Folder_1");
    EXPECT_EQ(r.session.folders[index].item_count, 10) << "a found message lives in it";
    EXPECT_FALSE(r.session.folders.HasNid(0x80C2));
    EXPECT_EQ(r.tree.Dump(),
              "source.pst\n"
              "  Top\n"
              "    Deleted Items\n"
              "    Orphan Folder_1\n"
              "      Child\n");
}

// A folder whose own node or block is gone is named by its row in its
// parent's hierarchy table, found by the table's block: the newest table
// that names it gives its name and class, and a sibling of that table the
// folder table holds gives its place when only its messages placed it. The
// neutral name is left to a folder no table names.
TEST(RebuildLostFolders, ALostFolderTakesItsNameFromItsParentsHierarchyTable) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Top of Personal Folders"));
    r.AddFoundBlock(0x44, testing::FolderPropertyContext("Calendar", "IPF.Appointment"));
    for (std::uint64_t bid = 0x80; bid <= 0x90; bid += 4) r.AddFoundBlock(bid, MessageHeap());
    const std::vector<std::pair<std::uint64_t, std::vector<testing::HierarchyRow>>> tables = {
        {0x100, {{0x8042, "Calendar", "IPF.Appointment"}, {0x8082, "Old Inbox", ""}}},
        {0x108, {{0x8042, "Calendar", "IPF.Appointment"}, {0x8082, "Inbox", "IPF.Note"}, {0x80A2, "Sent Items", ""}}},
        {0x10C, {{0x80C2, "Alone", ""}, {0x80E2, "Never found", ""}}},
        {0x110, {{0x200024, "a message, not a folder", ""}}},
    };
    for (const auto& [bid, rows] : tables) r.AddFoundBlock(bid, testing::HierarchyTableContext(rows));
    r.Open();
    for (const auto& [bid, rows] : tables) r.session.scanner.table_context_blocks.AppendU64(bid);
    r.FoundFolder(0x8022, 0x40, 0x122);
    r.FoundFolder(0x8042, 0x44, 0x8022);
    r.FoundFolder(0x80A2, 0x50, 0x8022);     // its node stands, its block is gone
    r.FoundMessage(0x200024, 0x80, 0x8082);  // the parent's node and block are gone
    r.FoundMessage(0x200044, 0x84, 0x80A2);
    r.FoundMessage(0x200064, 0x88, 0x80C2);  // no sibling of its table is known
    r.FoundMessage(0x200084, 0x8C, 0x8102);  // no table names its parent
    r.FoundMessage(0x2000A4, 0x90, 0x200024);  // a message NID is no folder
    r.session.RebuildLostFolders();

    struct Expected {
        std::uint64_t nid;
        const char* name;
        const char* container_class;
        std::uint64_t parent;
    };
    for (const Expected& e : {Expected{0x8082, "Inbox", "IPF.Note", 0x8022},
                              Expected{0x80A2, "Sent Items", "IPF.NOTE", 0x8022},
                              Expected{0x80C2, "Alone", "IPF.NOTE", kNidOrphanFolders},
                              Expected{0x8102, "Orphan Folder_1", "IPF.NOTE", kNidOrphanFolders},
                              Expected{0x200024, "Orphan Folder_2", "IPF.NOTE", kNidOrphanFolders}}) {
        const long index = r.session.folders.FirstWithNid(e.nid);
        ASSERT_GE(index, 0) << std::hex << e.nid;
        const FolderEntry& entry = r.session.folders[static_cast<std::size_t>(index)];
        EXPECT_EQ(entry.display_name, e.name) << std::hex << e.nid;
        EXPECT_EQ(entry.container_class, e.container_class) << std::hex << e.nid;
        EXPECT_EQ(entry.parent_nid, e.parent) << std::hex << e.nid;
    }
    EXPECT_FALSE(r.session.folders.HasNid(0x80E2)) << "a row alone makes no folder";
    EXPECT_EQ(r.tree.Dump(),
              "source.pst\n"
              "  Orphan Folder(s)\n"
              "    Alone\n"
              "    Orphan Folder_1\n"
              "    Orphan Folder_2\n"
              "  Top of Personal Folders\n"
              "    Calendar\n"
              "    Deleted Items\n"
              "    Inbox\n"
              "    Sent Items\n");
}

// A folder that a hierarchy table places under a real parent, when no
// folder goes below the orphan folder, stays: the orphan folder made for the
// pass and dropped again is not taken for it.
TEST(RebuildLostFolders, AFolderATablePlacesStaysWhenNoOrphanFolderIsNeeded) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Top of Personal Folders"));
    r.AddFoundBlock(0x44, testing::FolderPropertyContext("Calendar", "IPF.Appointment"));
    r.AddFoundBlock(0x80, MessageHeap());
    r.AddFoundBlock(0x108, testing::HierarchyTableContext({{0x8042, "Calendar", "IPF.Appointment"},
                                                          {0x8082, "Inbox", "IPF.Note"}}));
    r.Open();
    r.session.scanner.table_context_blocks.AppendU64(0x108);
    r.FoundFolder(0x8022, 0x40, 0x122);
    r.FoundFolder(0x8042, 0x44, 0x8022);
    r.FoundMessage(0x200024, 0x80, 0x8082);  // the parent's node and block are gone
    r.session.RebuildLostFolders();

    const long index = r.session.folders.FirstWithNid(0x8082);
    ASSERT_GE(index, 0) << "the folder its table names was dropped";
    const FolderEntry& entry = r.session.folders[static_cast<std::size_t>(index)];
    EXPECT_EQ(entry.display_name, "Inbox");
    EXPECT_EQ(entry.parent_nid, 0x8022u);
    EXPECT_FALSE(r.session.folders.HasNid(kNidOrphanFolders));
}

// A hierarchy table found by its block whose row matrix is in a subnode (its
// node, and so its subnode tree, unknown) still names its folders: the
// matrix is the found block whose every row id is the one the table's row
// index gives that position; a sibling of the table gives its place. A
// newer block of the same size holding the same ids in another order is
// another copy's and names nothing.
TEST(RebuildLostFolders, AHierarchyTableWhoseMatrixIsInASubnodeNamesItsFolders) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("IPM_SUBTREE"));
    r.AddFoundBlock(0x44, testing::FolderPropertyContext("Inbox", "IPF.Note"));
    r.AddFoundBlock(0x80, MessageHeap());
    std::vector<std::uint8_t> matrix, other_order;
    r.AddFoundBlock(0x100, testing::HierarchyTableContext(
                               {{0x8042, "Calendar", "IPF.Appointment"}, {0x8122, "Inbox", "IPF.Note"}}, &matrix));
    (void)testing::HierarchyTableContext({{0x8122, "Inbox", "IPF.Note"}, {0x8042, "Calendar", "IPF.Appointment"}},
                                         &other_order);
    ASSERT_EQ(matrix.size(), other_order.size());
    for (const auto& [bid, bytes] : {std::pair{0x104ull, matrix}, std::pair{0x10Cull, other_order}}) {
        // The scan notes only blocks whose trailer holds.
        r.found.emplace_back(bid, r.image.AddBlockWithTrailer(bid, bytes), static_cast<std::uint16_t>(bytes.size()));
    }
    r.Open();
    r.session.scanner.table_context_blocks.AppendU64(0x100);
    r.FoundFolder(0x8022, 0x40, kNidRootFolder);
    r.FoundFolder(0x8122, 0x44, 0x8022);     // its sibling: where it belongs
    r.FoundMessage(0x200024, 0x80, 0x8042);  // its folder's node and block are gone
    r.session.RebuildLostFolders();
    const long index = r.session.folders.FirstWithNid(0x8042);
    ASSERT_GE(index, 0);
    const FolderEntry& calendar = r.session.folders[static_cast<std::size_t>(index)];
    EXPECT_EQ(calendar.display_name, "Calendar");
    EXPECT_EQ(calendar.container_class, "IPF.Appointment");
    EXPECT_EQ(calendar.parent_nid, 0x8022u);
    std::size_t listed = 0;
    for (std::size_t f = 0; f < r.session.folders.Size(); ++f) listed += r.session.folders[f].nid == 0x8042 ? 1 : 0;
    EXPECT_EQ(listed, 1u) << "listed once";
}

// An offline store may use the standard top's NID for an ordinary folder:
// when that folder's node is gone, a hierarchy table naming the NID gives
// it its own name, class and place instead of the standard top's, also
// when the step before the scan made the standard top already.
TEST(RebuildLostFolders, AStandardNidATableNamesKeepsItsOwnNameAndPlace) {
    for (const bool made_before : {false, true}) {
        SCOPED_TRACE(made_before ? "made before the scan" : "made by the rebuild");
        RebuildSession r;
        r.AddFoundBlock(0x40, testing::FolderPropertyContext("IPM_SUBTREE"));
        r.AddFoundBlock(0x44, testing::FolderPropertyContext("Inbox", "IPF.Note"));
        r.AddFoundBlock(0x80, MessageHeap());
        r.AddFoundBlock(0x100, testing::HierarchyTableContext(
                                   {{kNidTopFolder, "Calendar", "IPF.Appointment"}, {0x8162, "Inbox", "IPF.Note"}}));
        r.Open();
        r.session.scanner.table_context_blocks.AppendU64(0x100);
        r.FoundFolder(0x8142, 0x40, kNidRootFolder);
        r.FoundFolder(0x8162, 0x44, 0x8142);
        r.FoundMessage(0x200024, 0x80, kNidTopFolder);
        if (made_before) r.session.folders.Append({kStandardTopFolderName, "IPF.NOTE", kNidTopFolder, 0, 0, kNoTreeItem});
        r.session.RebuildLostFolders();
        const long index = r.session.folders.FirstWithNid(kNidTopFolder);
        ASSERT_GE(index, 0);
        const FolderEntry& calendar = r.session.folders[static_cast<std::size_t>(index)];
        EXPECT_EQ(calendar.display_name, "Calendar");
        EXPECT_EQ(calendar.container_class, "IPF.Appointment");
        EXPECT_EQ(calendar.parent_nid, 0x8142u);
        EXPECT_EQ(r.tree.Find(calendar.tree_item)->text, "Calendar");
    }
}

// An empty folder whose own block is gone is listed where a surviving row of
// its parent's hierarchy table names it: its name and class from the row,
// its place from its own node or, without one, from the siblings of that
// table the folder table holds. A row of a table a newer table of the same
// folders replaced, a row alone, a place the node and the siblings disagree
// on, and a chain of parents that reaches no listed folder make none.
TEST(RebuildLostFolders, AnEmptyFolderASurvivingRowNamesIsListedUnderItsParent) {
    struct Table {
        std::uint64_t bid;
        std::vector<testing::HierarchyRow> rows;
    };
    struct Node {
        std::uint64_t nid, parent;  // its block is gone
    };
    struct Expected {
        std::uint64_t nid;
        const char* name;  // null: not listed
        const char* container_class;
        std::uint64_t parent;
    };
    struct Case {
        const char* name;
        std::vector<Table> tables;
        std::vector<Node> nodes;
        std::vector<Expected> expected;
    };
    const testing::HierarchyRow inbox{0x8042, "Inbox", "IPF.Note"};
    const testing::HierarchyRow tasks{0x8082, "Tasks", "IPF.Task"};
    const Case cases[] = {
        {"ItsNodeStands", {{0x100, {inbox, tasks}}}, {{0x8082, 0x8022}}, {{0x8082, "Tasks", "IPF.Task", 0x8022}}},
        {"OnlyItsRowStands", {{0x100, {inbox, tasks}}}, {}, {{0x8082, "Tasks", "IPF.Task", 0x8022}}},
        {"ARowWithoutAClass", {{0x100, {inbox, {0x8082, "Notes", ""}}}}, {}, {{0x8082, "Notes", "IPF.NOTE", 0x8022}}},
        {"ItsNodeAlonePlacesItsRow", {{0x100, {tasks}}}, {{0x8082, 0x8042}}, {{0x8082, "Tasks", "IPF.Task", 0x8042}}},
        {"ARowAloneHasNoPlace", {{0x100, {tasks}}}, {}, {{0x8082, nullptr, "", 0}}},
        {"ANewerTableLeftItOut", {{0x100, {inbox, tasks}}, {0x108, {inbox}}}, {{0x8082, 0x8022}},
         {{0x8082, nullptr, "", 0}}},
        // The newer table's row of the folder they share gives no name (its
        // text was lost): it wrote the older one over all the same.
        {"ANewerTableWhoseRowGivesNoNameLeftItOut",
         {{0x100, {inbox, tasks}}, {0x108, {{0x8042, "", "IPF.Note"}}}}, {{0x8082, 0x8022}},
         {{0x8082, nullptr, "", 0}}},
        {"ItsNodeAndItsSiblingsDisagree", {{0x100, {inbox, tasks}}}, {{0x8082, 0x8042}}, {{0x8082, nullptr, "", 0}}},
        {"ItsSiblingsDisagree", {{0x100, {inbox, {0x80C2, "Child", ""}, tasks}}}, {},
         {{0x8082, nullptr, "", 0}}},
        {"ItsOwnParent", {{0x100, {tasks}}}, {{0x8082, 0x8082}}, {{0x8082, nullptr, "", 0}}},
        {"ALoopOfTwo", {{0x100, {tasks}}, {0x104, {{0x80A2, "Sub", ""}}}}, {{0x8082, 0x80A2}, {0x80A2, 0x8082}},
         {{0x8082, nullptr, "", 0}, {0x80A2, nullptr, "", 0}}},
        {"BelowAnotherEmptyFolder", {{0x100, {inbox, tasks}}, {0x108, {{0x80A2, "Sub", "IPF.Task"}}}},
         {{0x80A2, 0x8082}},
         {{0x8082, "Tasks", "IPF.Task", 0x8022}, {0x80A2, "Sub", "IPF.Task", 0x8082}}},
        {"AListedFolderKeepsItsName", {{0x100, {{0x8042, "Renamed", ""}, tasks}}}, {},
         {{0x8042, "Inbox", "IPF.Note", 0x8022}, {0x8082, "Tasks", "IPF.Task", 0x8022}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RebuildSession r;
        r.AddFoundBlock(0x40, testing::FolderPropertyContext("Top of Personal Folders"));
        r.AddFoundBlock(0x44, testing::FolderPropertyContext("Inbox", "IPF.Note"));
        r.AddFoundBlock(0x48, testing::FolderPropertyContext("Child"));
        for (const Table& table : c.tables) r.AddFoundBlock(table.bid, testing::HierarchyTableContext(table.rows));
        r.Open();
        for (const Table& table : c.tables) r.session.scanner.table_context_blocks.AppendU64(table.bid);
        r.FoundFolder(0x8022, 0x40, kNidRootFolder);
        r.FoundFolder(0x8042, 0x44, 0x8022);
        r.FoundFolder(0x80C2, 0x48, 0x8042);
        std::uint64_t gone = 0x200;
        for (const Node& node : c.nodes) r.FoundFolder(node.nid, gone += 4, node.parent);
        r.session.RebuildLostFolders();

        for (const Expected& e : c.expected) {
            std::size_t listed = 0;
            for (const FolderEntry& entry : r.session.folders.Entries()) listed += entry.nid == e.nid ? 1 : 0;
            if (e.name == nullptr) {
                EXPECT_EQ(listed, 0u) << std::hex << e.nid;
                continue;
            }
            EXPECT_EQ(listed, 1u) << std::hex << e.nid;
            if (listed != 1) continue;
            const long at = r.session.folders.FirstWithNid(e.nid);
            const FolderEntry& entry = r.session.folders[static_cast<std::size_t>(at)];
            EXPECT_EQ(entry.display_name, e.name) << std::hex << e.nid;
            EXPECT_EQ(entry.container_class, e.container_class) << std::hex << e.nid;
            EXPECT_EQ(entry.parent_nid, e.parent) << std::hex << e.nid;
            EXPECT_EQ(entry.item_count, 0) << std::hex << e.nid;
            const auto* shown = r.tree.Find(entry.tree_item);
            EXPECT_TRUE(shown != nullptr && shown->text == e.name) << std::hex << e.nid;
        }
        EXPECT_FALSE(r.session.folders.HasNid(kNidOrphanFolders)) << "nothing went to the orphan folder";
    }
}

// A message the node B-tree still holds whose folder is gone and whose block
// cannot be read gets the folder its parent id names, where the listing
// shows it as an unreadable item rather than nowhere; a stale record of a
// message the node B-tree no longer holds makes no folder.
TEST(RebuildLostFolders, AnExistingMessageWithoutItsFolderOrItsBlockIsShownSomewhere) {
    RebuildSession r;
    const PageRules rules = PageRules::Unicode;
    const std::uint64_t nbt_root = r.image.AddPage(testing::MakeBTreePage(
        rules, kPageTypeNbt, 0, 1, 15, 32, testing::NbtLeafEntry(rules, {0x200024, 0x80, 0, 0x8102})));
    r.Open(nbt_root);
    r.FoundMessage(0x200024, 0x80, 0x8102);  // existing, its block gone
    r.FoundMessage(0x200044, 0x84, 0x8122);  // a stale record, its block gone
    r.FoundMessage(0x200024, 0x88, 0x8142);  // an older record of the existing message
    r.session.RebuildLostFolders();
    const long index = r.session.folders.FirstWithNid(0x8102);
    ASSERT_GE(index, 0);
    EXPECT_EQ(r.session.folders[static_cast<std::size_t>(index)].display_name, "Orphan Folder_1");
    EXPECT_EQ(r.session.folders[static_cast<std::size_t>(index)].parent_nid, kNidOrphanFolders);
    EXPECT_FALSE(r.session.folders.HasNid(0x8122));
    EXPECT_FALSE(r.session.folders.HasNid(0x8142));
}

// A memory file that counts the reads at each offset.
class ReadCountingSource final : public ByteSource {
public:
    explicit ReadCountingSource(std::vector<std::uint8_t> bytes) : memory_(std::move(bytes)) {}
    std::uint64_t Size() const override { return memory_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        ++reads[offset];
        return memory_.ReadAt(offset, buffer);
    }
    std::map<std::uint64_t, int> reads;

private:
    MemoryByteSource memory_;
};

// The copies of a found folder's block are tried in the order found until
// one gives a name; a copy the scan saw repeat the bytes of the copy before
// it is not read when that one was read here and gave nothing, which leaves
// the result as reading it would.
TEST(RebuildLostFolders, RepeatsOfACopyThatGaveNoNameAreNotRead) {
    const std::vector<std::uint8_t> nameless{1, 2, 3, 4};
    struct Copy {
        bool named;
        bool repeats;  // as the scan marked it
        bool guarded;  // tried before (in the read block guard)
        bool read;     // expected to be read
        bool reached;  // expected in the guard afterwards, read or not
    };
    struct Case {
        const char* name;
        std::vector<Copy> copies;
        bool found;
    };
    const Case cases[] = {
        {"RepeatsSkippedThenANamedCopy",
         {{false, false, false, true, true}, {false, true, false, false, true}, {false, true, false, false, true},
          {true, false, false, true, true}},
         true},
        {"ARepeatOfAGuardedCopyIsRead", {{false, false, true, false, true}, {false, true, false, true, true}}, false},
        {"AnUnmarkedEqualCopyIsRead", {{false, false, false, true, true}, {false, false, false, true, true}}, false},
        {"ARepeatOfANamedCopyIsNeverReached", {{true, false, false, true, true}, {true, true, false, false, false}},
         true},
    };
    for (const Case& c : cases) {
        testing::SyntheticPst image(PageRules::Unicode);
        std::vector<std::uint64_t> offsets;
        for (const Copy& copy : c.copies) {
            offsets.push_back(image.AddBlock(0x40, copy.named ? testing::FolderPropertyContext("Found A") : nameless));
        }
        CPstRecovery session({});
        auto source = std::make_unique<ReadCountingSource>(image.Build());
        ReadCountingSource* const counted = source.get();
        session.AttachSource(std::move(source));
        RecordingFolderTree tree;
        session.Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "source.pst", 0, 0, false)});
        session.MarkScanned();
        for (std::size_t i = 0; i < c.copies.size(); ++i) {
            const std::uint16_t size = static_cast<std::uint16_t>(
                c.copies[i].named ? testing::FolderPropertyContext("Found A").size() : nameless.size());
            session.scanner.found_blocks.Append(0x40, offsets[i], size, nullptr, c.copies[i].repeats);
            if (c.copies[i].guarded) session.read_block_guard.Append(offsets[i]);
        }
        session.scanner.folders.Append(0x8042, 0x40, 0, 0x8022, 1);
        counted->reads.clear();
        session.RebuildLostFolders();

        EXPECT_EQ(session.folders.HasNid(0x8042), c.found) << c.name;
        for (std::size_t i = 0; i < c.copies.size(); ++i) {
            EXPECT_EQ(counted->reads[offsets[i]] > 0, c.copies[i].read) << c.name << ", copy " << i;
            EXPECT_EQ(session.read_block_guard.Contains(offsets[i]), c.copies[i].reached) << c.name << ", copy " << i;
        }
    }
}

TEST(RebuildLostFolders, AllInOneModeMakesOneFolderWhenMessagesWereFound) {
    RebuildSession none;
    none.Open();
    none.session.all_in_one_mode = true;
    none.session.RebuildLostFolders();
    EXPECT_TRUE(none.session.folders.Empty());
    EXPECT_EQ(none.tree.Dump(), "source.pst\n");

    RebuildSession r;
    r.Open();
    r.session.all_in_one_mode = true;
    r.FoundMessage(0x200024, 0x80, 0x8042);
    r.session.RebuildLostFolders();
    ASSERT_EQ(r.session.folders.Size(), 1u);
    EXPECT_EQ(r.session.folders[0].nid, kNidOrphanFolders);
    EXPECT_EQ(r.tree.Dump(), "source.pst\n  All Emails\n");
}

TEST(RebuildLostFolders, AStopInStepThreeLeavesTheTreeAlone) {
    RebuildSession r;
    r.AddFoundBlock(0x40, testing::FolderPropertyContext("Found A"));
    r.Open();
    r.FoundFolder(0x8042, 0x40, 0x8022);
    testing::WireAbortPoll(r.session, [] { return true; });
    r.session.RebuildLostFolders();
    EXPECT_TRUE(r.session.folders.Empty());
    EXPECT_EQ(r.tree.Dump(), "source.pst\n");
}

}  // namespace
}  // namespace pst
