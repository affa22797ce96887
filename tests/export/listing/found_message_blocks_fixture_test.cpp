// Messages found by their own block, on the sample files: a message whose
// node entries are gone is listed in its folder when the folder's contents
// table still names it, with its subnode tree when that survives, and no
// message is ever listed twice (by its data block, or by the first block of
// its data tree). One whose subnode tree is gone too is listed as damaged
// and still opens with what can be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "engine/ndb/block_reader.h"
#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "engine/ndb/btree_lookup.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "engine/ndb/block_codec.h"
#include "engine/ltp/heap_on_node.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/viewing_opening.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct Row {
    std::string folder;
    std::string subject;
    bool lost_deleted = false;
    std::uint64_t nid = 0;
    std::uint64_t bid_data = 0;
    std::uint64_t bid_sub = 0;
    std::string status;
};

struct ListedFile {
    explicit ListedFile(std::vector<std::uint8_t> bytes) : session({}) {
        session.AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
        testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string& path, const ItemRow& r) {
            const std::string& status = r.cells[col::kLostDeleted].text;
            rows.push_back({"/" + path, r.cells[col::kSubject].text, status.rfind("Lost/Deleted", 0) == 0,
                            r.cells[col::kNid].hidden_id, r.cells[col::kBidData].hidden_id,
                            r.cells[col::kBidSub].hidden_id, status});
        });
    }
    testing::RecordingFolderTree tree;
    CPstRecovery session;
    std::vector<Row> rows;
};

// Existing messages of one data block, with a subnode tree, whose subjects
// are their own, and the file with their node entries wiped from every node
// B-tree leaf page, stale copies included (a Unicode entry starts with the
// NID and the data BID).
struct WipedNodes {
    WipedNodes(const std::vector<std::uint8_t>& intact_bytes, const ListedFile& intact) : bytes(intact_bytes) {
        std::multiset<std::string> subjects;
        for (const Row& row : intact.rows) subjects.insert(row.subject);
        for (const Row& row : intact.rows) {
            if (!row.lost_deleted && (row.bid_data & 2) == 0 && row.bid_sub != 0 && !row.subject.empty() &&
                subjects.count(row.subject) == 1) {
                chosen.push_back(row);
            }
        }
        if (chosen.size() > 3) chosen.resize(3);
        for (const Row& row : chosen) {
            for (std::size_t at = 0; at + 32 <= bytes.size(); at += 8) {
                if (ReadLe64(&bytes[at]) == row.nid && ReadLe64(&bytes[at + 8]) == row.bid_data) {
                    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, 0);
                    ++wiped;
                }
            }
        }
    }
    std::vector<std::uint8_t> bytes;
    std::vector<Row> chosen;
    std::size_t wiped = 0;
};

// The sample file with the node entries of three of its messages wiped.
class FoundMessageBlocksFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path path = testing::FixturePath("unicode-enron.pst");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
        const std::vector<std::uint8_t> intact_bytes = testing::ReadAllBytes(path);
        intact_.emplace(intact_bytes);
        wiped_.emplace(intact_bytes, *intact_);
        ASSERT_EQ(wiped_->chosen.size(), 3u);
    }
    std::optional<ListedFile> intact_;
    std::optional<WipedNodes> wiped_;
};

TEST_F(FoundMessageBlocksFixture, AMessageWithoutItsNodeEntriesIsListedInTheFolderWhoseContentsTableNamesIt) {
    ListedFile& intact = *intact_;
    WipedNodes& wiped = *wiped_;
    const std::vector<Row>& chosen = wiped.chosen;
    const std::vector<std::uint8_t>& bytes = wiped.bytes;
    ASSERT_EQ(chosen.size(), 3u);
    ASSERT_GE(wiped.wiped, chosen.size());

    ListedFile damaged(bytes);
    for (const Row& row : chosen) {
        std::vector<Row> found;
        for (const Row& listed : damaged.rows) {
            if (listed.subject == row.subject) found.push_back(listed);
        }
        ASSERT_EQ(found.size(), 1u) << row.subject;
        EXPECT_EQ(found[0].folder, row.folder) << row.subject;
        EXPECT_EQ(found[0].status, "Lost/Deleted") << row.subject;
        EXPECT_EQ(found[0].nid, row.nid) << row.subject;
        EXPECT_EQ(found[0].bid_data, row.bid_data) << row.subject;
        // Its subnode tree is found again: recipients, attachments, values.
        EXPECT_EQ(found[0].bid_sub, row.bid_sub) << row.subject;
    }
    // Nothing else changed place.
    EXPECT_EQ(damaged.rows.size(), intact.rows.size());
}

TEST_F(FoundMessageBlocksFixture, AMessageWhoseSubnodeTreeIsGoneTooIsListedAsDamagedAndOpensWithWhatIsLeft) {
    ListedFile& intact = *intact_;
    WipedNodes& wiped = *wiped_;
    std::vector<std::uint8_t> bytes = wiped.bytes;
    // The first block of each chosen message's subnode tree overwritten.
    for (const Row& row : wiped.chosen) {
        std::uint64_t offset = 0, size = 0;
        ASSERT_TRUE(FindBlock(intact.session.reader, row.bid_sub, offset, size).IsFound());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, 0xA5);
    }

    ListedFile damaged(bytes);
    testing::ViewingOpening viewing(damaged.session);
    ItemOpening& opening = viewing.opening;
    const auto& grid = viewing.grid;
    const auto& preview = viewing.preview;
    for (const Row& row : wiped.chosen) {
        SCOPED_TRACE(row.subject);
        const auto found = std::find_if(damaged.rows.begin(), damaged.rows.end(),
                                        [&](const Row& listed) { return listed.subject == row.subject; });
        ASSERT_NE(found, damaged.rows.end());
        EXPECT_EQ(found->status, "Lost/Deleted (damaged)");
        EXPECT_EQ(found->bid_sub, 0u);

        viewing.preview.body_calls.clear();
        std::filesystem::path message;
        ASSERT_NO_THROW(message =
                            OpenItem(opening, {NodeId{found->nid}, BlockId{found->bid_data}, BlockId{found->bid_sub}}));
        EXPECT_TRUE(std::filesystem::is_regular_file(message)) << opening.last_error;
        EXPECT_EQ(preview.body_calls.size(), 1u);
        EXPECT_TRUE(opening.item.read_in_part);
        // What can be read is shown: the subject among the properties.
        EXPECT_TRUE(std::any_of(grid.rows.begin(), grid.rows.end(),
                                [](const PropertyRow& property) { return property.tag.rfind("0x0037", 0) == 0; }));
    }
}

// Noise in a message's own block, away from what its row shows: the block
// keeps its trailer (found by its signature) but loses its CRC, and one of
// its property records gets a type the format does not have. The message
// is listed in its folder with its subject, as damaged, and the record
// that does not validate is left out when it is opened.
TEST_F(FoundMessageBlocksFixture, AMessageWhoseOwnBlockIsHitIsListedAsDamagedWithWhatValidates) {
    ListedFile& intact = *intact_;
    WipedNodes& wiped = *wiped_;
    std::vector<std::uint8_t> bytes = wiped.bytes;
    const std::uint32_t method = intact.session.reader.crypt_method;
    std::vector<std::uint16_t> hit_ids;
    for (const Row& row : wiped.chosen) {
        std::uint64_t offset = 0, size = 0;
        ASSERT_TRUE(FindBlock(intact.session.reader, row.bid_data, offset, size).IsFound());
        std::vector<std::uint8_t> data(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        const auto key = static_cast<std::uint32_t>(row.bid_data);
        DecodeBlock(data.data(), data.size(), key, method);
        // The property context's records: the B-tree header is the heap's
        // first item, its root the records.
        HeapHeader header;
        HeapPageMap map;
        ASSERT_TRUE(ReadHeapHeader(data, header));
        ASSERT_TRUE(ReadHeapPageMap(data, header.page_map, map));
        std::uint32_t start = 0, end = 0;
        ASSERT_TRUE(FetchHeapValue(data, header.page_map, ReadLe32(&data[map.offsets[0] + 4]), nullptr, start, end));
        // The last record: the highest property id, none a row shows.
        const std::uint32_t record = end - 8;
        hit_ids.push_back(ReadLe16(&data[record]));
        WriteLe16(&data[record + 2], 0x7777);
        EncodeBlock(data.data(), data.size(), key, method);
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    }

    ListedFile damaged(bytes);
    testing::ViewingOpening viewing(damaged.session);
    ItemOpening& opening = viewing.opening;
    const auto& grid = viewing.grid;
    const auto& preview = viewing.preview;
    for (std::size_t i = 0; i < wiped.chosen.size(); ++i) {
        const Row& row = wiped.chosen[i];
        SCOPED_TRACE(row.subject);
        const auto found = std::find_if(damaged.rows.begin(), damaged.rows.end(),
                                        [&](const Row& listed) { return listed.subject == row.subject; });
        ASSERT_NE(found, damaged.rows.end());
        EXPECT_EQ(found->folder, row.folder);
        EXPECT_EQ(found->status, "Lost/Deleted (damaged)");
        OpenItem(opening, {NodeId{found->nid}, BlockId{found->bid_data}, BlockId{found->bid_sub}});
        EXPECT_EQ(preview.read_in_part, "Read in part: some of the item's fields are damaged and were left out");
        // No property of the type noise made (the tag ends with the type).
        EXPECT_FALSE(std::any_of(grid.rows.begin(), grid.rows.end(), [&](const PropertyRow& property) {
            return property.tag.size() >= 4 && property.tag.compare(property.tag.size() - 4, 4, "7777") == 0;
        })) << "property 0x" << std::hex << hit_ids[i];
        EXPECT_TRUE(std::any_of(grid.rows.begin(), grid.rows.end(),
                                [](const PropertyRow& property) { return property.tag.rfind("0x0037", 0) == 0; }));
    }
}

class NeverTwice : public ::testing::TestWithParam<const char*> {};

TEST_P(NeverTwice, NoDataBlockIsListedTwiceNorTheFirstBlockOfAListedDataTree) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    ListedFile listed(testing::ReadAllBytes(path));
    std::set<std::uint64_t> blocks;
    for (const Row& row : listed.rows) {
        EXPECT_TRUE(blocks.insert(row.bid_data).second) << row.folder << " " << row.subject;
    }
    std::size_t trees = 0;
    for (const Row& row : listed.rows) {
        if ((row.bid_data & 2) == 0) continue;
        std::vector<std::uint8_t> tree;
        if (!ReadBlock(listed.session.reader, row.bid_data, tree).IsFound() || tree.size() < 16 || tree[0] != 1) continue;
        const std::uint64_t first = listed.session.reader.IsAnsi() ? ReadLe32(&tree[8]) : ReadLe64(&tree[8]);
        ++trees;
        EXPECT_FALSE(blocks.count(first)) << row.folder << " " << row.subject;
    }
    std::printf("%s: %zu rows, %zu of them data trees\n", GetParam(), listed.rows.size(), trees);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NeverTwice,
                         ::testing::Values("unicode-dist-list.pst", "unicode-exchange.ost", "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(std::string(info.param)); });

}  // namespace
}  // namespace pst
