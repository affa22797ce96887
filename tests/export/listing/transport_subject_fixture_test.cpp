/*
 * Damages an in-memory copy of a sample file and checks that two messages can still be listed and
 * opened with their subjects. A session over the intact bytes first yields every node and block,
 * and for each message the place where its own subject lies. Seeded noise then overwrites either
 * the subject's heap item or the page map, and also the whole data block of each affected folder's
 * contents table. A second session over the damaged copy lists every item, and each hit must show
 * its subject, be marked damaged and stay in its original folder. Opening it must report a partial
 * read and give the same subject.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "engine/ndb/node_ids.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/item_opening.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/own_subject_oracle.h"
#include "support/viewing_opening.h"

namespace pst {
namespace {

// Two messages of the Exchange sample whose own blocks noise hit where their
// subjects lie (one the subject's heap item, its conversation topic left;
// the other the page map that bounds every item), and whose folder's
// contents table noise hit as well, so that no row lends them a subject:
// each is listed, damaged, in its own folder with the subject its transport
// headers give, and opens with that subject, read in part.
TEST(TransportSubjectOfASample, AMessageWhoseSubjectAndRowNoiseTookTakesItFromItsHeaders) {
    const std::filesystem::path path = testing::FixturePath("unicode-exchange.ost");
    // A missing sample skips the test rather than failing it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const testing::IntactListing intact = testing::ReadIntactListing(path);
    // This session reads only the undamaged bytes, so node, block and subject places are located
    // before any noise is written.
    CPstRecovery intact_session({});
    intact_session.AttachSource(std::make_unique<MemoryByteSource>(intact.bytes));
    const std::vector<NbtEntry> nodes = testing::AllNodes(intact_session);
    const std::vector<BbtEntry> blocks = testing::AllBlocks(intact_session);
    const auto node_of = [&](std::uint64_t nid) {
        return std::find_if(nodes.begin(), nodes.end(), [&](const NbtEntry& node) { return node.nid == nid; });
    };
    // The lowest bit of each block ID is masked off on both sides, so a block matches whichever
    // way that bit is set.
    const auto block_of = [&](std::uint64_t bid) {
        return std::find_if(blocks.begin(), blocks.end(),
                            [&](const BbtEntry& block) { return (block.bid & ~1ull) == (bid & ~1ull); });
    };

    struct Hit {
        const char* subject;
        bool page_map;  // else the subject's heap item
        std::uint64_t bid = 0;
        std::string folder;
    };
    Hit hits[] = {{"message 1985", false, 0, {}}, {"message 1977", true, 0, {}}};
    std::vector<std::uint8_t> copy = intact.bytes;
    // A fixed seed makes the noise, and so the damaged copy, the same on every run.
    std::mt19937 noise(7);
    const auto overwrite = [&](std::uint64_t from, std::uint64_t to) {
        // Writes stop at the end of the copy, so a range past the file's end is cut short rather
        // than overrun.
        for (std::uint64_t at = from; at < to && at < copy.size(); ++at) copy[at] = static_cast<std::uint8_t>(noise());
    };
    // A set, so two messages in the same folder overwrite that folder's contents table only once.
    std::set<std::uint64_t> tables;
    for (Hit& hit : hits) {
        const auto message = std::find_if(intact.by_block.begin(), intact.by_block.end(),
                                          [&](const auto& entry) { return entry.second.subject == hit.subject; });
        ASSERT_NE(message, intact.by_block.end()) << hit.subject;
        hit.bid = message->first;
        hit.folder = message->second.folder;
        const auto place = testing::FindOwnSubject(intact_session, hit.bid);
        ASSERT_TRUE(place.has_value()) << hit.subject;
        if (hit.page_map) {
            overwrite(place->offset + place->page_map_start, place->offset + place->page_map_end);
        } else {
            overwrite(place->offset + place->subject_start, place->offset + place->subject_end);
        }
        const auto node = node_of(message->second.nid);
        ASSERT_NE(node, nodes.end()) << hit.subject;
        // The parent folder's NID has its low five type bits replaced by the contents-table type,
        // which gives the NID of that folder's contents table.
        tables.insert((node->parent_nid & ~std::uint64_t{0x1F}) | kNidTypeContentsTable);
    }
    for (std::uint64_t table : tables) {
        const auto node = node_of(table);
        ASSERT_NE(node, nodes.end());
        const auto block = block_of(node->bid_data);
        ASSERT_NE(block, blocks.end());
        overwrite(block->offset, block->offset + block->size);
    }

    // A fresh session sees only the damaged copy, so nothing cached from the intact read can lend
    // a subject.
    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(copy));
    const std::vector<testing::ListedMessageRow> rows = testing::ListEveryItem(session);
    testing::ViewingOpening viewing(session);
    for (const Hit& hit : hits) {
        SCOPED_TRACE(hit.subject);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const testing::ListedMessageRow& listed) {
            // Rows are matched by data block ID, the same key that intact.by_block uses.
            return listed.item.bid_data.value == hit.bid;
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->subject, hit.subject);
        EXPECT_TRUE(row->item.damaged);
        EXPECT_TRUE(testing::SameFolderAs(row->folder, hit.folder)) << row->folder;

        OpenItem(viewing.opening, row->item);
        EXPECT_TRUE(viewing.opening.item.read_in_part);
        const auto subject = std::find_if(viewing.grid.rows.begin(), viewing.grid.rows.end(),
                                          [](const PropertyRow& property) { return property.tag.starts_with("0x0037"); });
        ASSERT_NE(subject, viewing.grid.rows.end());
        EXPECT_EQ(subject->data, hit.subject);
    }
}

}  // namespace
}  // namespace pst
