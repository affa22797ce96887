// The existing messages a listing or a save walks for each folder, taken
// from the session's one index of the node B-tree: for every folder of every
// sample file and of damaged copies after a scan, the same items in the same
// order, with the same damage, as a walk of the whole tree for that folder;
// one index for all folders, made again after a new scan.
#include <gtest/gtest.h>

#include <set>

#include "engine/items/folder_enumeration.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_items.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/synthetic_store.h"
#include "support/wired_session.h"

namespace pst {
namespace {

enum class Copy { kIntact, kRootWiped, kCut };

std::string CopyName(Copy copy) {
    switch (copy) {
        case Copy::kIntact: return "Intact";
        case Copy::kRootWiped: return "RootWiped";
        case Copy::kCut: break;
    }
    return "Cut";
}

struct ScannedCopy {
    ScannedCopy(const std::string& fixture, Copy copy) {
        if (copy == Copy::kIntact) {
            opened = session.OpenSourceFile(testing::FixturePath(fixture));
        } else {
            std::vector<std::uint8_t> bytes = testing::ReadAllBytes(testing::FixturePath(fixture));
            if (copy == Copy::kRootWiped) bytes = testing::BytesWithNodeTreeRootWiped(testing::FixturePath(fixture));
            if (copy == Copy::kCut) bytes.resize(bytes.size() * 6 / 10);
            session.AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
        }
        session.Wire({.folder_tree = &tree,
                      .progress = &progress,
                      .source_root_item = tree.InsertItem(kTreeRoot, "source", 9, 9, false)});
        RunScanPasses(session, tree, RecoveryMode::Quick);
    }

    CPstRecovery session{{}};
    bool opened = true;
    testing::RecordingFolderTree tree;
    testing::RecordingProgress progress;
};

struct Walked {
    std::vector<ItemRef> items;
    bool pages_damaged = false;
};

Walked WalkFolder(CPstRecovery& session, TreeItem folder) {
    Walked walked;
    walked.pages_damaged = ForEachFolderItem(session, folder, FoundItems::kLeaveOut, [] { return false; },
                                             [&](const ItemRef& item) { walked.items.push_back(item); })
                               .pages_damaged;
    return walked;
}

class FolderItemsIndex : public ::testing::TestWithParam<std::tuple<std::string, Copy>> {};

TEST_P(FolderItemsIndex, EachFolderGetsWhatAWalkOfTheWholeTreeGives) {
    const auto& [fixture, copy] = GetParam();
    ScannedCopy scanned(fixture, copy);
    ASSERT_TRUE(scanned.opened);
    CPstRecovery& session = scanned.session;
    std::size_t folders = 0, items = 0;
    const FolderChildIndex* first_index = nullptr;
    for (const FolderEntry& folder : session.folders.Entries()) {
        if (folder.tree_item == kNoTreeItem) continue;
        const Walked walked = WalkFolder(session, folder.tree_item);
        const auto expected = EnumFolderChildren(session.reader, session.reader.nbt_root, folder.nid);
        EXPECT_EQ(walked.items, expected.value) << folder.display_name;
        EXPECT_EQ(walked.pages_damaged, expected.status.IsDamaged()) << folder.display_name;
        // Every folder after the first is served by the index the first made.
        const FolderChildIndex* index = session.folder_children.Get(session.reader).get();
        if (first_index == nullptr) first_index = index;
        EXPECT_EQ(index, first_index);
        ++folders;
        items += walked.items.size();
    }
    EXPECT_GT(folders, 0u);
    if (copy == Copy::kIntact && fixture != "unicode-bad-header-crc.pst") {
        EXPECT_GT(items, 0u);
    }
    if (copy == Copy::kRootWiped) {
        EXPECT_EQ(items, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FolderItemsIndex,
                         ::testing::Combine(::testing::ValuesIn(testing::AllFixtureNames()),
                                            ::testing::Values(Copy::kIntact, Copy::kRootWiped, Copy::kCut)),
                         [](const auto& info) {
                             return testing::FixtureTestName(std::get<0>(info.param)) + "_" +
                                    CopyName(std::get<1>(info.param));
                         });

// A store whose folders take their items in turn, with more messages than
// the indexes sort in one run in memory, scanned intact and with the node
// B-tree's root wiped (every item then comes from the scan): each folder
// gets its existing messages as a walk of the tree gives them, then the
// scan's nodes of that folder in the order found, each data block once and
// none an existing message's copy.
TEST(FolderItemsIndex, ManyInterleavedFoldersBeyondOneSortingRun) {
    testing::ScratchFolder scratch;
    const std::filesystem::path store = scratch.Path() / "many.pst";
    testing::WriteManyFolderStore(store, 7, 12000);
    for (const bool wiped : {false, true}) {
        std::vector<std::uint8_t> bytes =
            wiped ? testing::BytesWithNodeTreeRootWiped(store) : testing::ReadAllBytes(store);
        testing::WiredSession wired(std::make_unique<MemoryByteSource>(std::move(bytes)), {.root_image = 9});
        CPstRecovery& session = wired.session;
        std::size_t items = 0;
        for (const FolderEntry& folder : session.folders.Entries()) {
            if (folder.tree_item == kNoTreeItem) continue;
            std::vector<ItemRef> walked;
            ForEachFolderItem(session, folder.tree_item, FoundItems::kInclude, [] { return false; },
                              [&](const ItemRef& item) { walked.push_back(item); });
            std::vector<ItemRef> expected =
                EnumFolderChildren(session.reader, session.reader.nbt_root, folder.nid).value;
            std::set<std::uint64_t> blocks, nids;
            for (const ItemRef& item : expected) {
                blocks.insert(item.bid_data.value);
                nids.insert(item.nid.value);
            }
            FoundNodeLists& messages = session.scanner.messages;
            messages.BeginRead();
            std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
            std::uint8_t flag = 0;
            while (messages.GetNext(nid, bid_data, bid_sub, parent, flag)) {
                if (parent != folder.nid || !blocks.insert(bid_data).second) continue;
                std::uint64_t offset = 0, size = 0;
                if (nids.count(nid) != 0 && !FindBlock(session.reader, bid_data, offset, size).IsFound()) continue;
                expected.push_back({{NodeId{nid}, BlockId{bid_data}, BlockId{bid_sub}}, flag});
            }
            ASSERT_EQ(walked.size(), expected.size()) << folder.display_name << (wiped ? " wiped" : "");
            for (std::size_t k = 0; k < walked.size(); ++k) {
                EXPECT_EQ(walked[k].nid, expected[k].nid) << folder.display_name << " " << k;
                EXPECT_EQ(walked[k].bid_data, expected[k].bid_data) << folder.display_name << " " << k;
                EXPECT_EQ(walked[k].bid_sub, expected[k].bid_sub) << folder.display_name << " " << k;
            }
            items += walked.size();
        }
        EXPECT_EQ(items, 12000u) << (wiped ? "wiped" : "intact");
    }
}

TEST(FolderItemsIndex, AScanDropsTheIndexAndTheNextListingMakesItAgain) {
    ScannedCopy scanned("unicode-dist-list.pst", Copy::kIntact);
    CPstRecovery& session = scanned.session;
    const FolderEntry* with_items = nullptr;
    for (const FolderEntry& folder : session.folders.Entries()) {
        if (folder.tree_item != kNoTreeItem && folder.item_count > 0) with_items = &folder;
    }
    ASSERT_NE(with_items, nullptr);
    const std::uint64_t nid = with_items->nid;
    const Walked before = WalkFolder(session, with_items->tree_item);
    ASSERT_FALSE(before.items.empty());
    EXPECT_TRUE(session.folder_children.Holds());

    RunScanPasses(session, scanned.tree, RecoveryMode::Quick);
    EXPECT_FALSE(session.folder_children.Holds());
    const long index = session.folders.FirstWithNid(nid);
    ASSERT_GE(index, 0);
    EXPECT_EQ(WalkFolder(session, session.folders[static_cast<std::size_t>(index)].tree_item).items, before.items);
    EXPECT_TRUE(session.folder_children.Holds());

    // A snapshot restored in a session with an index: dropped as well.
    testing::ScratchFolder scratch;
    const auto snapshot = scratch.Path() / "scan.zvlsnp";
    ASSERT_TRUE(session.SaveSnapshot(snapshot)) << session.GetErrorText();
    ScannedCopy restored("unicode-dist-list.pst", Copy::kIntact);
    (void)restored.session.folder_children.Get(restored.session.reader);
    ASSERT_TRUE(restored.session.RestoreSnapshot(&restored.tree, snapshot)) << restored.session.GetErrorText();
    EXPECT_FALSE(restored.session.folder_children.Holds());
}

TEST(FolderItemsIndex, AStopDuringTheWalkEndsTheListingAndLeavesNoPartIndex) {
    ScannedCopy scanned("unicode-dist-list.pst", Copy::kIntact);
    CPstRecovery& session = scanned.session;
    const FolderEntry* with_items = nullptr;
    for (const FolderEntry& folder : session.folders.Entries()) {
        if (folder.tree_item != kNoTreeItem && folder.item_count > 0) with_items = &folder;
    }
    ASSERT_NE(with_items, nullptr);
    session.folder_children.Drop();
    // The stop comes during the walk of the tree; the listing then asks the
    // same poll before its first item and hands out nothing.
    int polls = 0;
    testing::WireAbortPoll(session, [&] { return ++polls >= 3; });
    std::size_t visited = 0;
    ForEachFolderItem(session, with_items->tree_item, FoundItems::kInclude,
                      [&] { return PollAbort(session.reader.abort_poll); }, [&](const ItemRef&) { ++visited; });
    EXPECT_EQ(visited, 0u);
    EXPECT_EQ(polls, 4) << "three in the walk, one before the first item";
    EXPECT_FALSE(session.folder_children.Holds());

    testing::WireAbortPoll(session, nullptr);
    EXPECT_FALSE(WalkFolder(session, with_items->tree_item).items.empty());
}

}  // namespace
}  // namespace pst
