// The source object the window holds: open with its reason, scan, restore
// and save a snapshot, list a folder, open and save, all through its face.
#include "export/source/recovery_source.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "engine/session/pst_recovery.h"
#include "export/listing/item_rows.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace pst {
namespace {

// The members are constructed before the constructor body runs, so the tree exists when the root
// is inserted. The source receives pointers to the tree and the progress recorder, which live as
// long as the WiredSource does.
struct WiredSource {
    explicit WiredSource(int root_image = 9) {
        root = tree.InsertItem(kTreeRoot, "source", root_image, root_image, false);
        source = std::make_unique<RecoverySource>(
            std::filesystem::path{},
            ScanWiring{.folder_tree = &tree, .progress = &progress, .source_root_item = root, .abort_poll = {}});
    }
    // The first folder below the root whose text is name, depth first.
    TreeItem Folder(const std::string& name, TreeItem parent = kNoTreeItem) const {
        // Pre-order search: each child is checked, then its whole subtree, before the next
        // sibling, so the first match in that order is returned.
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
    // Three ways to fail: a path that does not exist, a zero-byte file, and 600 bytes of 'a' that
    // are no mail file.
    const std::filesystem::path empty = scratch.Write("empty.pst", std::vector<std::uint8_t>{});
    const std::filesystem::path text = scratch.Write("notes.pst", std::vector<std::uint8_t>(600, 'a'));
    struct Case {
        std::filesystem::path file;
        std::string reason_start;
    };
    // The expected reasons are prefixes, checked by rfind at position 0. The third case fixes only
    // the opening words of its reason.
    for (const Case& c : {Case{"/nonexistent/mail.pst", "Unable to open sorce file\n\nThe file /nonexistent/mail.pst"},
                          Case{empty, "The file " + empty.string() + " is empty"},
                          Case{text, "The file " + text.string() + " "}}) {
        WiredSource s;
        const SourceOutcome opened = s.source->Open(c.file);
        EXPECT_FALSE(opened) << c.file;
        EXPECT_EQ(opened.reason.rfind(c.reason_start, 0), 0u) << opened.reason;
        EXPECT_FALSE(s.source->IsOpen()) << c.file;
        // The path asked for is kept even when opening fails.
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
    // The root item is only a container inserted by WiredSource, so the source does not treat it
    // as a listable folder.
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
    // A clean sample file must list without missing blocks or unreadable items.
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
        // Saving into a folder that does not exist must fail and carry a non-empty reason.
        const SourceOutcome refused = s.source->SaveSnapshot(scratch.Path() / "no-such-folder" / "scan.zvlsnp");
        EXPECT_FALSE(refused);
        EXPECT_NE(refused.reason, "");
    }
    // A fresh source, never opened, gets its source file and its scan from the snapshot alone.
    WiredSource again;
    const SourceOutcome restored = again.source->RestoreSnapshot(snapshot);
    ASSERT_TRUE(restored) << restored.reason;
    EXPECT_TRUE(again.source->IsOpen()) << "the snapshot's source is opened";
    EXPECT_TRUE(again.source->Session().Scanned());
    EXPECT_EQ(again.source->Session().folders.Entries().size(), folders);
    EXPECT_NE(again.Folder("Calendar"), kNoTreeItem);
}

TEST(RecoverySource, AnOpeningReadsItsOwnSourceOnly) {
    // Both sources open the same file, so Reads must tell openings apart by the source object, not
    // by the path.
    WiredSource a, b;
    ASSERT_TRUE(a.source->Open(testing::FixturePath("ansi-small.pst")));
    ASSERT_TRUE(b.source->Open(testing::FixturePath("ansi-small.pst")));
    const std::unique_ptr<ItemOpening> opening = a.source->NewOpening();
    EXPECT_TRUE(a.source->Reads(*opening));
    EXPECT_FALSE(b.source->Reads(*opening));
    EXPECT_TRUE(opening->source.folder_tables.has_value()) << "a source's opening lends from its folder tables";
}

// A message file with its random multipart boundaries masked.
std::string WithoutBoundaries(const std::filesystem::path& file) {
    // The first alternative masks the value after boundary= and keeps the prefix through $1. The
    // second masks a delimiter line of "--" plus 16 or more characters and keeps the preceding
    // newline through $2. For example, boundary="abc" becomes boundary="MASKED".
    static const std::regex boundary(R"((boundary="?)[^";\s]+|(^|\n)--[-=_.+/A-Za-z0-9]{16,})");
    return std::regex_replace(testing::ReadAllText(file), boundary, "$1$2MASKED");
}

// The window keeps a ListedItemId for a row (made from the row as the item
// list does, or from its hidden ids as the find results do) and the source
// opens and saves the item the row's own locator names.
TEST(RecoverySource, AListedItemIdOpensAndSavesTheItemItsRowNames) {
    namespace col = item_list_column;
    WiredSource s;
    ASSERT_TRUE(s.source->Open(testing::FixturePath("unicode-dist-list.pst")));
    ASSERT_TRUE(s.source->Scan(ScanMode::kQuick));
    std::vector<ChosenItem> chosen;
    std::map<std::string, std::size_t> opened;
    for (const char* name : {"Contacts", "Calendar"}) {
        const TreeItem folder = s.Folder(name);
        ASSERT_NE(folder, kNoTreeItem) << name;
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        (void)s.source->ListFolder(folder, views, 0);
        ASSERT_FALSE(list.rows.empty()) << name;
        for (const ItemRow& row : list.rows) {
            // An id made from the row must equal one made from the row's three hidden ids, as the
            // find results make it.
            const ListedItemId id = ListedItemId::OfRow(row);
            EXPECT_EQ(id, ListedItemId(row.cells[col::kNid].hidden_id, row.cells[col::kBidData].hidden_id,
                                       row.cells[col::kBidSub].hidden_id));
            const std::unique_ptr<ItemOpening> through_id = s.source->NewOpening();
            // An empty path means the item could not be opened.
            const std::filesystem::path file = s.source->OpenItem(*through_id, id);
            ASSERT_FALSE(file.empty()) << row.cells[col::kSubject].text;
            const std::string text = WithoutBoundaries(file);
            const std::unique_ptr<ItemOpening> through_locator = s.source->NewOpening();
            // Opening by id and opening by the row's locator must give the same message text once
            // boundaries are masked.
            EXPECT_EQ(WithoutBoundaries(OpenItem(*through_locator, LocatorOfRow(row))), text);
            ++opened[name];
            chosen.push_back({folder, id});
        }
    }
    // The chosen ids must differ from the id of an empty row, so they carry real ids.
    EXPECT_NE(ListedItemId::OfRow(ItemRow{}), chosen.front().item);
    // Interleaved, the chosen rows still go to their own folders.
    std::swap(chosen.front(), chosen.back());
    testing::ScratchFolder scratch;
    SaveRequest request;
    request.output_type = SaveOutputType::kEml;
    request.destination = scratch.Path();
    const SaveReport report = s.source->SaveSelectedItems(request, chosen, {});
    EXPECT_EQ(report.SavedCount(), chosen.size());
    EXPECT_TRUE(report.AllSaved());
    std::map<std::string, std::size_t> saved;
    // Saved .eml files are counted per parent folder name and must match the number of items
    // opened from each folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.Path())) {
        if (entry.is_regular_file() && entry.path().extension() == ".eml") {
            ++saved[entry.path().parent_path().filename().string()];
        }
    }
    EXPECT_EQ(saved, opened);
}

}  // namespace
}  // namespace pst
