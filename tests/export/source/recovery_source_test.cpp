// The source object the window holds: open with its reason, scan, restore
// and save a snapshot, list a folder, open and save, all through its face.
#include "export/source/recovery_source.h"

#include <gtest/gtest.h>

#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace pst {
namespace {

struct WiredSource {
    explicit WiredSource(int root_image = 9) {
        root = tree.InsertItem(kTreeRoot, "source", root_image, root_image, false);
        source = std::make_unique<RecoverySource>(
            std::filesystem::path{},
            ScanWiring{.folder_tree = &tree, .progress = &progress, .source_root_item = root, .abort_poll = {}});
    }
    // The first folder below the root whose text is name, depth first.
    TreeItem Folder(const std::string& name, TreeItem parent = kNoTreeItem) const {
        if (parent == kNoTreeItem) parent = root;
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            if (tree.GetText(item) == name) return item;
            if (const TreeItem below = Folder(name, item); below != kNoTreeItem) return below;
        }
        return kNoTreeItem;
    }
    testing::RecordingFolderTree tree;
    testing::RecordingProgress progress;
    TreeItem root = kNoTreeItem;
    std::unique_ptr<RecoverySource> source;
};

TEST(RecoverySource, AnOpeningThatFailsSaysWhy) {
    testing::ScratchFolder scratch;
    const std::filesystem::path empty = scratch.Write("empty.pst", std::vector<std::uint8_t>{});
    const std::filesystem::path text = scratch.Write("notes.pst", std::vector<std::uint8_t>(600, 'a'));
    struct Case {
        std::filesystem::path file;
        std::string reason_start;
    };
    for (const Case& c : {Case{"/nonexistent/mail.pst", "Unable to open sorce file\n\nThe file /nonexistent/mail.pst"},
                          Case{empty, "The file " + empty.string() + " is empty"},
                          Case{text, "The file " + text.string() + " "}}) {
        WiredSource s;
        const SourceOutcome opened = s.source->Open(c.file);
        EXPECT_FALSE(opened) << c.file;
        EXPECT_EQ(opened.reason.rfind(c.reason_start, 0), 0u) << opened.reason;
        EXPECT_FALSE(s.source->IsOpen()) << c.file;
        EXPECT_EQ(s.source->SourcePath(), c.file);
    }
}

TEST(RecoverySource, AScanSetsScannedAndShowsTheFoldersBelowTheRoot) {
    WiredSource s;
    ASSERT_TRUE(s.source->Open(testing::FixturePath("ansi-small.pst")));
    EXPECT_TRUE(s.source->IsOpen());
    EXPECT_FALSE(s.source->Session().Scanned()) << "opened, not scanned";
    EXPECT_TRUE(s.source->Scan(ScanMode::kQuick));
    EXPECT_TRUE(s.source->Session().Scanned());
    EXPECT_EQ(s.source->RootItem(), s.root);
    EXPECT_FALSE(s.source->ShowsFolder(s.root)) << "the root is no folder of the table";
    const TreeItem calendar = s.Folder("Calendar");
    ASSERT_NE(calendar, kNoTreeItem);
    EXPECT_TRUE(s.source->ShowsFolder(calendar));
    EXPECT_FALSE(s.progress.step_lines.empty()) << "the scan wrote no step line";

    testing::RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    // Listed as rows (folder type 0): the sample's one appointment.
    const ListingCounts counts = s.source->ListFolder(calendar, views, 0);
    EXPECT_EQ(list.rows.size(), 1u);
    EXPECT_EQ(counts.missing_blocks + counts.unreadable_items, 0);
}

TEST(RecoverySource, ASnapshotRestoresTheScanAndAFailedSaveSaysWhy) {
    testing::ScratchFolder scratch;
    const std::filesystem::path snapshot = scratch.Path() / "scan.zvlsnp";
    std::size_t folders = 0;
    {
        WiredSource s;
        ASSERT_TRUE(s.source->Open(testing::FixturePath("ansi-small.pst")));
        (void)s.source->Scan(ScanMode::kAdvanced);
        folders = s.source->Session().folders.Entries().size();
        ASSERT_TRUE(s.source->SaveSnapshot(snapshot));
        const SourceOutcome refused = s.source->SaveSnapshot(scratch.Path() / "no-such-folder" / "scan.zvlsnp");
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.reason, "");
    }
    WiredSource again;
    const SourceOutcome restored = again.source->RestoreSnapshot(snapshot);
    ASSERT_TRUE(restored) << restored.reason;
    EXPECT_TRUE(again.source->IsOpen()) << "the snapshot's source is opened";
    EXPECT_TRUE(again.source->Session().Scanned());
    EXPECT_EQ(again.source->Session().folders.Entries().size(), folders);
    EXPECT_NE(again.Folder("Calendar"), kNoTreeItem);
}

TEST(RecoverySource, AnOpeningReadsItsOwnSourceOnly) {
    WiredSource a, b;
    ASSERT_TRUE(a.source->Open(testing::FixturePath("ansi-small.pst")));
    ASSERT_TRUE(b.source->Open(testing::FixturePath("ansi-small.pst")));
    const std::unique_ptr<ItemOpening> opening = a.source->NewOpening();
    EXPECT_TRUE(a.source->Reads(*opening));
    EXPECT_FALSE(b.source->Reads(*opening));
    EXPECT_TRUE(opening->source.folder_tables.has_value()) << "a source's opening lends from its folder tables";
}

}  // namespace
}  // namespace pst
