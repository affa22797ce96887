// The deleted items that an independent reader (pffexport's recovery mode)
// recovers from a sample file's freed space, expected/<name>.recovered.tsv,
// are listed after a quick-mode scan beside the items it lists as existing:
// for each subject, at least as many rows as the reader's items and
// recovered items together, less the recovered copies that duplicate an item
// already listed.
//
// What the reader recovers on these files is of two sorts:
// - an older version of a message, left in freed space with its node entry
//   in a freed node B-tree page: the scan lists it as Lost/Deleted;
// - a stale copy of a folder's contents table or of a search folder's table,
//   which the reader shows as an item made from the table's first row. Such
//   a copy holds no message of its own: its row is the summary of a message
//   the listing already holds, named by the row's NID.
// Both sorts duplicate a listed item on these files. Each duplicate is a
// fact below, and the test checks each fact against the listing: the
// message the copy shows is listed, and a message version is listed as
// Lost/Deleted with the very properties the reader recovered (its message
// size tells the versions apart).
#include <gtest/gtest.h>
#include "engine/ndb/block_reader.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct RecoveredRow {
    std::string subject;  // as the other readers show it
    bool lost_deleted = false;
    std::uint64_t nid = 0;
    std::uint32_t message_size = 0;  // of the row's data block
};

// Recovered copies of one subject that duplicate a listed item.
struct DuplicateCopies {
    const char* fixture;
    const char* subject;
    std::size_t copies;
    std::uint32_t nid;           // the message the copies show
    std::uint32_t message_size;  // 0: table copies; else the size of the recovered message version
};

// Found by comparing the reader's recovered items (their property sets, row
// NIDs and message sizes) with the listing.
constexpr DuplicateCopies kDuplicates[] = {
    // Stale copies of the Sent Items contents table; first row: this message.
    {"unicode-exchange.ost", "first email", 3, 0x213404, 0},
    // Stale copies of search folder tables; first row: this message.
    {"unicode-exchange.ost", "first email to saqib", 1, 0x213624, 0},
    {"unicode-exchange.ost", "newsletter copy", 2, 0x214D24, 0},
    {"unicode-exchange.ost", "05 - test email - single meeting request", 1, 0x214A24, 0},
    // Older message versions.
    {"unicode-exchange.ost", "newsletter copy", 1, 0x214D84, 0x27F25},
    {"unicode-exchange.ost", "05 - test email - single meeting request", 1, 0x214A44, 0x4C7D},
    // The Calendar contents table and a search folder table, then the
    // appointment's older version.
    {"unicode-dist-list.pst", "Test appointment", 2, 0x2000C4, 0},
    {"unicode-dist-list.pst", "Test appointment", 1, 0x2000C4, 0x3AF8},
};

// Subject -> count, from a tab-separated expected file whose last field is
// the subject.
std::map<std::string, std::size_t> SubjectCounts(const std::filesystem::path& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::map<std::string, std::size_t> counts;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t tab = line.rfind('\t');
        if (tab == std::string::npos) continue;
        ++counts[line.substr(tab + 1)];
    }
    return counts;
}

std::string SubjectAsReadersShowIt(std::string subject) {
    if (subject.size() >= 2 && subject[0] == '\x01') subject.erase(0, 2);
    while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t')) subject.pop_back();
    return subject;
}

// Every row of every folder, contacts folders listed as rows too.
std::vector<RecoveredRow> ListRowsOfEveryFolder(const std::filesystem::path& file) {
    std::vector<RecoveredRow> rows;
    CPstRecovery session({});
    if (!session.OpenSourceFile(file)) {
        ADD_FAILURE() << "cannot open " << file;
        return rows;
    }
    testing::RecordingFolderTree tree;
    testing::ScanAndListEveryRow(session, tree, file.filename().string(), [&](const std::string&, const ItemRow& row) {
        RecoveredRow listed;
        listed.subject = SubjectAsReadersShowIt(row.cells[col::kSubject].text);
        // "Lost/Deleted", or "Lost/Deleted (damaged)" for one read in part.
        listed.lost_deleted = row.cells[col::kLostDeleted].text.rfind("Lost/Deleted", 0) == 0;
        listed.nid = row.cells[col::kNid].hidden_id;
        CPropertyBag bag;
        CSubnodeMap subnodes;
        CDataBlockMap blocks;
        (void)ReadPropertyContext(session.reader, row.cells[col::kBidData].hidden_id, bag, subnodes, blocks);
        listed.message_size = bag.GetLong(kPropMessageSize);
        rows.push_back(std::move(listed));
    });
    return rows;
}

// Every sample file, the newer ones too.
std::vector<std::string> EverySampleFile() {
    std::vector<std::string> names;
    const auto folder = testing::FixturePath("");
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class RecoveredItems : public ::testing::TestWithParam<std::string> {};

TEST_P(RecoveredItems, AreListedBesideTheExistingItems) {
    const std::string fixture = GetParam();
    const std::string stem = fixture.substr(0, fixture.rfind('.'));
    const auto reader = SubjectCounts(testing::ExpectedPath(stem + ".tsv"));
    const auto recovered = SubjectCounts(testing::ExpectedPath(stem + ".recovered.tsv"));
    const std::vector<RecoveredRow> rows = ListRowsOfEveryFolder(testing::FixturePath(fixture));

    std::map<std::string, std::size_t> duplicates;
    for (const DuplicateCopies& fact : kDuplicates) {
        if (fact.fixture != fixture) continue;
        SCOPED_TRACE(std::string(fact.subject) + " as message " + std::to_string(fact.nid));
        duplicates[fact.subject] += fact.copies;
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const RecoveredRow& row) {
            if (row.nid != fact.nid || row.subject != fact.subject) return false;
            return fact.message_size == 0 || (row.lost_deleted && row.message_size == fact.message_size);
        });
        EXPECT_TRUE(listed) << (fact.message_size == 0 ? "the message the table copies show is not listed"
                                                       : "the recovered version is not listed as Lost/Deleted");
    }

    for (const auto& [subject, copies] : recovered) {
        const std::size_t duplicated = duplicates.count(subject) ? duplicates.at(subject) : 0;
        ASSERT_LE(duplicated, copies) << subject;
        const std::size_t of_reader = reader.count(subject) ? reader.at(subject) : 0;
        const auto listed = static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(), [&](const RecoveredRow& row) { return row.subject == subject; }));
        EXPECT_GE(listed, of_reader + copies - duplicated) << fixture << ": " << subject;
    }
}

TEST(RecoveredItemsFixtures, EverySampleFileIsChecked) {
    const std::vector<std::string> names = EverySampleFile();
    for (const std::string& name : testing::AllFixtureNames()) {
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "unicode-exchange.ost"), names.end());
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, RecoveredItems, ::testing::ValuesIn(EverySampleFile()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
