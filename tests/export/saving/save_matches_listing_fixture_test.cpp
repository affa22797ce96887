// A save of every folder takes exactly the items the window lists: on each
// sample file, intact and with its node B-tree root wiped (so that the
// messages come from the whole-file scan), in the quick and the all-in-one
// scan, every folder's readable rows are saved (with the rows of items
// whose header was lost but whose recipients, attachments or body read) and
// its unreadable rows are the save's failures, folder by folder. So too on copies where an existing
// message's own property block is damaged (its heap header or its page map
// overwritten): it is listed from its row in its folder's contents table,
// and it opens and saves with that row's subject, read in part.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "engine/items/folder_child_index.h"
#include "engine/ltp/heap_on_node.h"
#include "engine/ndb/block_codec.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/saving/save_naming.h"
#include "export/saving/save_pipeline.h"
#include "fakes/recording_fakes.h"
#include "platform/little_endian.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/mime_parts_check.h"
#include "support/wired_session.h"

namespace pst {
namespace {

// Per folder path (as the save report names folders): how many items.
struct ListedOrSavedCounts {
    int readable = 0;
    int unreadable = 0;
    bool operator==(const ListedOrSavedCounts&) const = default;
};
using CountsByFolder = std::map<std::string, ListedOrSavedCounts>;

void PrintTo(const ListedOrSavedCounts& counts, std::ostream* out) {
    *out << "{readable " << counts.readable << ", unreadable " << counts.unreadable << "}";
}

void CheckEveryFolderBelow(FolderTreeModel& tree, TreeItem parent, std::vector<TreeItem>& folders) {
    for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
        tree.SetCheck(item, true);
        folders.push_back(item);
        CheckEveryFolderBelow(tree, item, folders);
    }
}

// A scanned source with every folder checked.
struct CheckedSource : testing::WiredSession {
    CheckedSource(const std::filesystem::path& path, bool all_in_one)
        : WiredSession(path, {.root_text = path.string(),
                              .with_progress = false,
                              .mode = all_in_one ? RecoveryMode::Raw : RecoveryMode::Quick}) {
        if (!opened) return;
        CheckEveryFolderBelow(tree, session.SourceRootItem(), folders);
    }

    // Every folder's rows; rows_out, when given, gets them all.
    CountsByFolder ListEveryFolder(std::vector<ItemRow>* rows_out = nullptr) {
        CountsByFolder listed;
        for (const TreeItem folder : folders) {
            testing::RecordingItemList list;
            ListingViews views;
            views.item_list = &list;
            ProcessFolderItems(session, folder, views, 0, false, nullptr);
            ListedOrSavedCounts& counts = listed[JoinFolderPath(GetFolderPath(session, folder, {}).levels)];
            for (const ItemRow& row : list.rows) {
                ++(IsUnreadableItemRow(row) && !IsHeaderLostItemRow(row) ? counts.unreadable : counts.readable);
            }
            if (rows_out != nullptr) rows_out->insert(rows_out->end(), list.rows.begin(), list.rows.end());
        }
        std::erase_if(listed, [](const auto& entry) { return entry.second == ListedOrSavedCounts{}; });
        return listed;
    }

    std::vector<TreeItem> folders;
};

CountsByFolder SavedCounts(const SaveReport& report) {
    CountsByFolder saved;
    for (const SaveReportRow& row : report.Rows()) {
        if (row.outcome == SaveOutcome::kSaved) ++saved[row.folder].readable;
        if (row.outcome == SaveOutcome::kFailed) ++saved[row.folder].unreadable;
    }
    return saved;
}

// The sample file, whether its node B-tree root is wiped, whether the scan
// is the all-in-one one.
using SaveMatchesListingCase = std::tuple<std::string, bool, bool>;

class SaveMatchesListing : public ::testing::TestWithParam<SaveMatchesListingCase> {};

TEST_P(SaveMatchesListing, EveryFolderSavesItsListedRows) {
    const auto& [name, wiped, all_in_one] = GetParam();
    testing::ScratchFolder scratch;
    const std::filesystem::path source =
        wiped ? scratch.Write(name, testing::BytesWithNodeTreeRootWiped(testing::FixturePath(name)))
              : testing::FixturePath(name);
    CheckedSource checked(source, all_in_one);
    ASSERT_TRUE(checked.opened) << checked.session.GetErrorText();
    std::vector<ItemRow> rows;
    const CountsByFolder listed = checked.ListEveryFolder(&rows);
    ASSERT_GT(rows.size(), 0u);

    SaveRequest request;
    request.output_type = SaveOutputType::kEml;
    request.destination = scratch.Path() / "out";
    const SaveReport report = SaveCheckedFolders(checked.session, request, {});
    EXPECT_EQ(report.DroppedCount(), 0u);
    EXPECT_EQ(SavedCounts(report), listed);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, SaveMatchesListing,
    ::testing::Combine(::testing::ValuesIn(testing::AllFixtureNames()), ::testing::Bool(), ::testing::Bool()),
    [](const auto& info) {
        return testing::FixtureTestName(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_RootWiped" : "") +
               (std::get<2>(info.param) ? "_AllInOne" : "_Quick");
    });

// How an existing message's own property block is damaged: overwritten in
// part, or gone (its node entry names a block the file does not hold).
enum class OwnBlockDamage { kHeapHeaderZeroed, kPageMapOverwritten, kBlockGone };

const char* DamageName(OwnBlockDamage damage) {
    switch (damage) {
        case OwnBlockDamage::kHeapHeaderZeroed: return "HeapHeaderZeroed";
        case OwnBlockDamage::kPageMapOverwritten: return "PageMapOverwritten";
        case OwnBlockDamage::kBlockGone: return "BlockGone";
    }
    return "";
}

struct DamagedItemCase {
    const char* fixture;
    OwnBlockDamage damage;
};

void PrintTo(const DamagedItemCase& param, std::ostream* out) {
    *out << param.fixture << ", " << DamageName(param.damage);
}

class DamagedItemSave : public ::testing::TestWithParam<DamagedItemCase> {};

// The first existing message the intact file lists with a subject: its node
// and its row.
struct ChosenMessage {
    FolderChildIndex::Entry node;
    std::string subject;
    std::string date;
};

std::optional<ChosenMessage> ChooseListedMessage(CheckedSource& intact) {
    std::vector<ItemRow> rows;
    intact.ListEveryFolder(&rows);
    const auto index = intact.session.folder_children.Get(intact.session.reader);
    namespace col = item_list_column;
    for (const ItemRow& row : rows) {
        if (row.cells[col::kLostDeleted].text != "Existing" || row.cells[col::kSubject].text.empty()) continue;
        const ItemLocator item = LocatorOfRow(row);
        const std::uint64_t folder = index->FolderOf(item.nid.value, item.bid_data.value);
        if (folder == 0) continue;
        FolderChildIndex::Entry node{static_cast<std::uint32_t>(folder), static_cast<std::uint32_t>(item.nid.value),
                                     item.bid_data.value, item.bid_sub.value};
        return ChosenMessage{node, row.cells[col::kSubject].text, row.cells[col::kDateTime].text};
    }
    return std::nullopt;
}

// A copy of the file with the message's data block damaged as asked (an
// overwritten block decoded, changed and encoded again, its trailer left as
// it was).
std::vector<std::uint8_t> WithOwnBlockDamaged(CheckedSource& intact, const std::filesystem::path& path,
                                              const FolderChildIndex::Entry& node, OwnBlockDamage damage) {
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(path);
    if (damage == OwnBlockDamage::kBlockGone) {
        // The node entry of this Unicode file: NID, then data BID, 64-bit
        // each; no block has the BID it is given.
        std::uint8_t entry[16];
        WriteLe64(entry, node.nid);
        WriteLe64(entry + 8, node.bid_data);
        const auto at = std::search(bytes.begin(), bytes.end(), std::begin(entry), std::end(entry));
        if (at == bytes.end() || intact.session.reader.Rules() == PageRules::Ansi) return {};
        WriteLe64(&*at + 8, 0x7FFFFF00);
        return bytes;
    }
    std::uint64_t offset = 0, size = 0;
    if (!FindBlock(intact.session.reader, node.bid_data, offset, size).IsFound()) return {};
    if (size < 16 || offset + size > bytes.size()) return {};
    std::uint8_t* data = bytes.data() + offset;
    const auto key = static_cast<std::uint32_t>(node.bid_data);
    const std::uint32_t method = intact.session.reader.crypt_method;
    DecodeBlock(data, size, key, method);
    HeapHeader header;
    if (!ReadHeapHeader({data, size}, header) || header.page_map + 4 > size) return {};
    if (damage == OwnBlockDamage::kHeapHeaderZeroed) {
        std::fill_n(data, 8, 0);
    } else {
        std::fill_n(data + header.page_map, std::min<std::uint64_t>(size - header.page_map, 16), 0xA7);
    }
    EncodeBlock(data, size, key, method);
    return bytes;
}

TEST_P(DamagedItemSave, AMessageListedFromItsFolderRowOpensAndSavesWithThatRowReadInPart) {
    const DamagedItemCase& param = GetParam();
    const std::filesystem::path path = testing::FixturePath(param.fixture);
    CheckedSource intact(path, false);
    ASSERT_TRUE(intact.opened);
    const std::optional<ChosenMessage> chosen = ChooseListedMessage(intact);
    ASSERT_TRUE(chosen) << "an existing message listed with a subject";
    testing::ScratchFolder scratch;
    const std::vector<std::uint8_t> bytes = WithOwnBlockDamaged(intact, path, chosen->node, param.damage);
    ASSERT_FALSE(bytes.empty());
    CheckedSource damaged(scratch.Write("damaged.pst", bytes), false);
    ASSERT_TRUE(damaged.opened);

    // Listed from its row, as damaged.
    std::vector<ItemRow> rows;
    const CountsByFolder listed = damaged.ListEveryFolder(&rows);
    namespace col = item_list_column;
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ItemRow& each) {
        return each.cells[col::kNid].hidden_id == chosen->node.nid;
    });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ(row->cells[col::kLostDeleted].text, "Existing (damaged)");
    EXPECT_EQ(row->cells[col::kSubject].text, chosen->subject);
    EXPECT_EQ(row->cells[col::kDateTime].text, chosen->date);

    // Opened with the row's header, read in part, and never as whole.
    ItemOpening opening(damaged.session);
    opening.exchange_folder = scratch.Path();
    const std::filesystem::path message = OpenItem(opening, LocatorOfRow(*row));
    ASSERT_FALSE(message.empty()) << opening.last_error;
    EXPECT_EQ(opening.item.job.subject, chosen->subject);
    EXPECT_TRUE(opening.item.read_in_part);
    EXPECT_EQ(opening.item.read_damage, ReadDamage::kHeaderFromFolderTable);
    EXPECT_EQ(ReadInPartText(opening.item),
              "Read in part: the item's data is damaged; its header comes from its folder's table");

    // Previewed the same way; a calendar item whose start was lost leaves
    // the planner where it is (rather than sending it to the year 1601).
    testing::RecordingPreview preview;
    testing::RecordingPropertyGrid grid;
    ItemOpening viewing(damaged.session);
    viewing.viewing = true;
    viewing.preview = &preview;
    viewing.property_grid = &grid;
    OpenItem(viewing, LocatorOfRow(*row));
    EXPECT_EQ(preview.read_in_part, ReadInPartText(opening.item));
    ASSERT_FALSE(grid.rows.empty());
    EXPECT_EQ(grid.rows.back().name, kDamagePropertyName);
    EXPECT_EQ(grid.rows.back().data, "its own properties could not be read; its header comes from its folder's table");
    EXPECT_EQ(viewing.item.job.subject, chosen->subject);
    EXPECT_FALSE(preview.planner_date.IsValid() && preview.planner_date.Parts().year < 1900);

    // Saved as listed: saved, read in part, a message Python reads without
    // a defect in any part.
    SaveRequest request;
    request.output_type = SaveOutputType::kEml;
    request.destination = scratch.Path() / "out";
    const SaveReport report = SaveCheckedFolders(damaged.session, request, {});
    EXPECT_EQ(SavedCounts(report), listed);
    EXPECT_EQ(report.FailedCount(), 0u);
    // (A message whose block is gone may also be found again by the scan,
    // whole, under the same subject.)
    std::filesystem::path saved_file;
    for (const SaveReportRow& saved : report.Rows()) {
        if (saved.subject != chosen->subject) continue;
        EXPECT_EQ(saved.outcome, SaveOutcome::kSaved);
        if (saved.read_in_part.empty()) continue;
        EXPECT_EQ(saved.read_in_part, "the item's data is damaged; its header comes from its folder's table");
        EXPECT_TRUE(saved_file.empty()) << "saved read in part twice";
        saved_file = saved.file;
    }
    ASSERT_FALSE(saved_file.empty()) << "not saved read in part";
    const testing::CheckedFiles checked = testing::CheckMimeParts({saved_file});
    ASSERT_EQ(checked.exit_code, 0) << checked.output;
    // A calendar item's subject is given its kind ("CALENDER:") when saved.
    const auto messages = std::find_if(checked.by_subject.begin(), checked.by_subject.end(),
                                       [&](const auto& entry) { return entry.first.ends_with(chosen->subject); });
    ASSERT_NE(messages, checked.by_subject.end()) << checked.output;
    for (const testing::CheckedMessage& checked_message : messages->second) {
        for (const std::string& part : checked_message.parts) EXPECT_TRUE(part.ends_with("|")) << part;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DamagedItemSave,
    ::testing::Values(DamagedItemCase{"ansi-small.pst", OwnBlockDamage::kHeapHeaderZeroed},
                      DamagedItemCase{"ansi-small.pst", OwnBlockDamage::kPageMapOverwritten},
                      DamagedItemCase{"unicode-dist-list.pst", OwnBlockDamage::kHeapHeaderZeroed},
                      DamagedItemCase{"unicode-dist-list.pst", OwnBlockDamage::kPageMapOverwritten},
                      DamagedItemCase{"unicode-dist-list.pst", OwnBlockDamage::kBlockGone}),
    [](const auto& info) {
        return testing::FixtureTestName(std::string(info.param.fixture)) + "_" + DamageName(info.param.damage);
    });

}  // namespace
}  // namespace pst
