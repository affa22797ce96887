// The item listing of every folder of a small image after a quick scan, as
// the window lists a folder: each item read into a row, an item whose own
// node damage made unreadable given the header values of its row in the
// folder's contents table, or listed as an unreadable item; a contacts
// folder's items each a card with something to show.
//
// Input: a flag byte (bit 0: the folder is listed as a contacts folder,
// whose items become cards), then an image (see fuzz::ImageFromInput).
#include <cstdint>

#include "engine/session/scan_passes.h"
#include "export/listing/contact_cards.h"
#include "export/listing/folder_listing.h"
#include "export/listing/item_rows.h"
#include "fakes/recording_fakes.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const int folder_type = (input.Byte() & 1) != 0 ? kContactsFolderType : 0;
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        auto session = fuzz::OpenImage(std::move(image.bytes));
        testing::RecordingFolderTree tree;
        session->Wire({.folder_tree = &tree, .source_root_item = tree.InsertItem(kTreeRoot, "source", 0, 0, false)});
        RunScanPasses(*session, tree, RecoveryMode::Quick);

        namespace col = item_list_column;
        for (const FolderEntry& entry : session->folders.Entries()) {
            if (entry.tree_item == kNoTreeItem) continue;
            testing::RecordingItemList list;
            testing::RecordingContactCards cards;
            ContactCardGrid grid(cards);
            testing::RecordingPlanner planner;
            ListingViews views;
            views.item_list = &list;
            views.contact_cards = &grid;
            views.planner = &planner;
            const ListingCounts counts = ProcessFolderItems(*session, entry.tree_item, views, folder_type, false, nullptr);
            FUZZ_CHECK(counts.missing_blocks >= 0 && counts.unreadable_items >= 0 && counts.damaged_items >= 0);
            // A row that says its item could not be read is counted, one
            // that says it was read in part as a damaged item, and every
            // such row is marked damaged.
            std::int32_t unreadable_rows = 0, read_in_part_rows = 0;
            for (const ItemRow& row : list.rows) {
                if (!IsUnreadableItemRow(row)) continue;
                ++(IsHeaderLostItemRow(row) ? read_in_part_rows : unreadable_rows);
                FUZZ_CHECK(row.cells[col::kLostDeleted].text.ends_with("(damaged)"));
            }
            FUZZ_CHECK(unreadable_rows <= counts.missing_blocks + counts.unreadable_items);
            FUZZ_CHECK(read_in_part_rows <= counts.damaged_items);
            // Every card has lines to show: none is a blank slot.
            for (const ContactCard& card : cards.placed_cards) FUZZ_CHECK(!card.text.empty());
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}
