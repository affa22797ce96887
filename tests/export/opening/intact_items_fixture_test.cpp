// An intact sample file shows no damage that is not there: every item of its
// live tree is listed without a damage mark and opens whole, and no item is
// listed from another item's bytes.
//
// The offline stores keep freed blocks whose place a later, shorter block
// took: the old trailer still stands behind the later block, its signature
// holds, and the whole-file scan finds it. Read under the old BID, those
// bytes are the later block's, so a deleted older copy of a message would be
// listed a second time with the live copy's properties, and marked damaged
// because its CRC no longer holds. Deleted items of those stores whose own
// blocks survive are still listed, with the marks their missing parts give.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "fakes/recording_fakes.h"
#include "support/viewing_opening.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct IntactRow {
    std::string folder;
    std::string subject;
    std::string status;
    ItemLocator locator;
    bool unreadable = false;
};

class IntactFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(IntactFixture, ListsAndOpensItsItemsWithoutFalseDamage) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(path));
    testing::RecordingFolderTree tree;
    std::vector<IntactRow> rows;
    testing::ScanAndListEveryRow(session, tree, GetParam(), [&](const std::string& folder, const ItemRow& row) {
        rows.push_back({folder, row.cells[col::kSubject].text, row.cells[col::kLostDeleted].text, LocatorOfRow(row),
                        IsUnreadableItemRow(row)});
    });
    ASSERT_FALSE(rows.empty());

    testing::ViewingOpening viewing(session);
    ItemOpening& opening = viewing.opening;
    const testing::RecordingPreview& preview = viewing.preview;
    // Where each listed item's own block lies: two items never share one.
    std::map<std::uint64_t, std::string> block_of_item;
    for (const IntactRow& row : rows) {
        SCOPED_TRACE(row.folder + " / " + row.status + " / " + row.subject);
        std::uint64_t offset = 0, size = 0;
        if (FindBlock(session.reader, row.locator.bid_data.value, offset, size).IsFound()) {
            const auto [taken, fresh] = block_of_item.emplace(offset, row.subject);
            EXPECT_TRUE(fresh) << "read from the bytes of " << taken->second;
        }
        if (row.unreadable) continue;
        OpenItem(opening, row.locator);
        // Nothing of an intact file was hit by noise.
        EXPECT_NE(opening.item.read_damage, ReadDamage::kChecksumMismatch);
        if (row.status.starts_with("Lost/Deleted")) continue;
        EXPECT_EQ(row.status, "Existing");
        EXPECT_FALSE(opening.item.read_in_part) << ReadDamageText(opening.item.read_damage);
        EXPECT_EQ(preview.read_in_part, "");
    }
    for (const IntactRow& row : rows) {
        if (!row.status.starts_with("Lost/Deleted")) {
            EXPECT_FALSE(row.unreadable) << row.folder;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, IntactFixture, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
