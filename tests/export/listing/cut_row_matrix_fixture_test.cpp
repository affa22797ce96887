// A folder whose contents table lost its subnode tree, on the sample files:
// the table's row matrix is still in the file as a block the whole-file scan
// finds, and a message whose own block is gone is listed from its row in
// that matrix, damaged, once, in its own folder. Every other item is listed
// as in the intact file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ltp/property_tags.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/recovery/contents_table_rows.h"
#include "engine/session/pst_recovery.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

using testing::ListedMessageRow;

// The bytes a block takes in a Unicode file: its data and trailer, in
// 64-byte steps.
std::uint64_t StoredBlockBytes(std::uint64_t size) { return (size + 16 + 63) / 64 * 64; }

void ZeroStoredBlock(CPstRecovery& intact, std::uint64_t bid, std::vector<std::uint8_t>& bytes) {
    std::uint64_t offset = 0, size = 0;
    ASSERT_TRUE(FindBlock(intact.reader, bid, offset, size).IsFound()) << bid;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), StoredBlockBytes(size), 0);
}

// A folder whose contents table keeps its row matrix in a subnode of one
// block, and an existing message of it with a subject no other item has.
struct CutTableChoice {
    std::uint64_t table_bid_sub = 0;
    ListedMessageRow message;
};

std::optional<CutTableChoice> ChooseCutTable(CPstRecovery& session, const std::vector<ListedMessageRow>& rows) {
    std::map<std::string, int> subjects;
    for (const ListedMessageRow& row : rows) ++subjects[row.subject];
    for (std::size_t f = 0; f < session.folders.Size(); ++f) {
        const std::uint64_t folder_nid = session.folders[f].nid;
        if ((folder_nid & 0x1F) != kNidTypeNormalFolder) continue;
        const std::uint64_t table_nid = (folder_nid & ~std::uint64_t{0x1F}) | kNidTypeContentsTable;
        std::uint64_t bid_data = 0, bid_sub = 0;
        if (!FindNodeInNbt(session.reader, session.reader.nbt_root, table_nid, bid_data, bid_sub).IsFound() ||
            bid_sub == 0) {
            continue;
        }
        CSubnodeMap subnodes;
        if (!ReadSubnodeTree(session.reader, bid_sub, subnodes).IsFound() || subnodes.nid.empty()) continue;
        // A matrix of several blocks has no single block to stand in for it.
        if (std::any_of(subnodes.data_bid.begin(), subnodes.data_bid.end(), [](auto bid) { return (bid & 2) != 0; })) {
            continue;
        }
        const std::uint16_t ids[] = {kPropLtpRowId};
        for (const CPropertyBag& table_row : ReadContentsTableRows(session.reader, session.scanner, folder_nid, ids)) {
            if (table_row.Find(kPropLtpRowId) == nullptr) continue;
            const std::uint32_t nid = table_row.GetLong(kPropLtpRowId);
            for (const ListedMessageRow& row : rows) {
                if (row.item.nid.value == nid && !row.item.damaged && !row.subject.empty() &&
                    subjects[row.subject] == 1 && (row.item.bid_data.value & 2) == 0) {
                    return CutTableChoice{bid_sub, row};
                }
            }
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> FolderAndSubjectOf(const std::vector<ListedMessageRow>& rows) {
    std::vector<std::pair<std::string, std::string>> listed;
    for (const ListedMessageRow& row : rows) listed.emplace_back(row.folder, row.subject);
    std::sort(listed.begin(), listed.end());
    return listed;
}

class CutContentsTable : public ::testing::TestWithParam<const char*> {};

TEST_P(CutContentsTable, AMessageWithoutItsBlockIsListedFromItsRowInAMatrixFoundByItsBlock) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const std::vector<std::uint8_t> intact_bytes = testing::ReadAllBytes(path);
    CPstRecovery intact({});
    intact.AttachSource(std::make_unique<MemoryByteSource>(intact_bytes));
    const std::vector<ListedMessageRow> intact_rows = testing::ListEveryItem(intact);
    const std::optional<CutTableChoice> choice = ChooseCutTable(intact, intact_rows);
    ASSERT_TRUE(choice.has_value()) << "no folder whose contents table keeps its rows in one subnode block";
    const ListedMessageRow& chosen = choice->message;

    // The table's subnode tree and the message's own block zeroed.
    std::vector<std::uint8_t> bytes = intact_bytes;
    ZeroStoredBlock(intact, choice->table_bid_sub, bytes);
    ZeroStoredBlock(intact, chosen.item.bid_data.value, bytes);
    CPstRecovery damaged({});
    damaged.AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
    const std::vector<ListedMessageRow> damaged_rows = testing::ListEveryItem(damaged);

    std::vector<ListedMessageRow> listed;
    std::copy_if(damaged_rows.begin(), damaged_rows.end(), std::back_inserter(listed),
                 [&](const ListedMessageRow& row) { return row.item.nid == chosen.item.nid; });
    ASSERT_EQ(listed.size(), 1u) << chosen.subject << ": listed once";
    EXPECT_EQ(listed[0].subject, chosen.subject) << "its subject from its row";
    EXPECT_EQ(listed[0].folder, chosen.folder);
    EXPECT_TRUE(listed[0].item.damaged) << chosen.subject;
    // Every item in its place, none twice, none made up.
    EXPECT_EQ(FolderAndSubjectOf(damaged_rows), FolderAndSubjectOf(intact_rows));
}

// The offline sample cut at 60 to 65 % keeps the block of the hierarchy
// table that names Calendar (NID 0x8022, the standard top's NID elsewhere),
// but its row matrix is in a subnode whose tree is past the cut: the matrix
// found by its block still places Calendar and its items under IPM_SUBTREE,
// and no folder is made up for them.
TEST(CutHierarchyTable, AFolderNamedOnlyByAFoundMatrixKeepsItsPlaceAndItsItems) {
    const std::filesystem::path path = testing::FixturePath("unicode-exchange.ost");
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const std::vector<std::uint8_t> intact_bytes = testing::ReadAllBytes(path);
    CPstRecovery intact({});
    intact.AttachSource(std::make_unique<MemoryByteSource>(intact_bytes));
    const std::vector<ListedMessageRow> intact_rows = testing::ListEveryItem(intact);
    std::set<std::string> intact_folders;
    std::vector<std::string> calendar_subjects;
    for (const ListedMessageRow& row : intact_rows) {
        intact_folders.insert(row.folder);
        if (row.folder.ends_with("/IPM_SUBTREE/Calendar")) calendar_subjects.push_back(row.subject);
    }
    ASSERT_FALSE(calendar_subjects.empty());

    for (const int percent : {60, 63, 65}) {
        std::vector<std::uint8_t> copy(intact_bytes.begin(),
                                       intact_bytes.begin() + static_cast<std::ptrdiff_t>(intact_bytes.size() *
                                                                                          percent / 100));
        CPstRecovery cut({});
        cut.AttachSource(std::make_unique<MemoryByteSource>(std::move(copy)));
        const std::vector<ListedMessageRow> rows = testing::ListEveryItem(cut);
        for (const ListedMessageRow& row : rows) {
            EXPECT_TRUE(intact_folders.contains(row.folder) || testing::InNeutralFolder(row.folder))
                << percent << "%: " << row.subject << " in " << row.folder;
        }
        for (const std::string& subject : calendar_subjects) {
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const ListedMessageRow& row) {
                return row.subject == subject && row.folder.ends_with("/IPM_SUBTREE/Calendar");
            })) << percent << "%: " << subject;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutContentsTable, ::testing::Values("unicode-enron.pst", "unicode-exchange.ost"),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
