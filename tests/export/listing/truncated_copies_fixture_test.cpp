// Recovery from a cut file, measured on copies of every sample file cut at
// 50 %, 70 % and 90 % of its length. What a copy can give back is worked out
// from its bytes alone: a message of the intact file counts as recoverable
// when its subject, encoded as the file stores text (UTF-16LE or the code
// page, through the file's block encoding, or inside an inflated block of a
// 4K file), still occurs in the copy, once per occurrence. Of those at least
// 95 % must be listed by a quick-mode scan of the copy, and every listed
// message the intact file also lists must keep its folder, subject and body
// (a body may be cut short only on an item marked damaged). Each copy prints
// `CUT<TAB>file<TAB>percent<TAB>messages n<TAB>recoverable n<TAB>listed n`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/subject_oracle.h"

namespace pst {
namespace {

using testing::CountIntactSubjects;
using testing::InNeutralFolder;
using testing::IntactListedMessage;
using testing::IntactListing;
using testing::ListedMessageRow;
using testing::PlainBodyOf;
using testing::SameFolderAs;

class TruncatedCopies : public ::testing::TestWithParam<const char*> {};

TEST_P(TruncatedCopies, ListMessagesWhoseSubjectsSurviveTheCutUnderTheirOwnFolders) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const IntactListing intact = testing::ReadIntactListing(path);
    const std::map<std::string, std::size_t> intact_subjects = CountIntactSubjects(intact);
    std::size_t counted_messages = 0;
    for (const auto& [subject, count] : intact_subjects) counted_messages += count;

    for (const int percent : {50, 70, 90}) {
        std::vector<std::uint8_t> copy = intact.bytes;
        copy.resize(copy.size() * static_cast<std::size_t>(percent) / 100);
        const testing::SubjectSearch text =
            testing::MakeSubjectSearch(copy, intact.ansi, intact.four_k, intact.crypt_method);
        const testing::RecoverableMessages oracle = testing::CountRecoverable(text, intact_subjects);
        const std::map<std::string, std::size_t>& recoverable_subjects = oracle.by_subject;
        const std::size_t recoverable = oracle.count, anywhere = oracle.anywhere;

        CPstRecovery session({});
        session.AttachSource(std::make_unique<MemoryByteSource>(copy));
        const std::vector<ListedMessageRow> rows = testing::ListEveryItem(session);
        std::map<std::string, std::size_t> listed_subjects;
        std::set<std::uint64_t> compared;
        std::size_t set_apart = 0;
        for (const ListedMessageRow& row : rows) {
            ++listed_subjects[row.subject];
            const auto known = intact.by_block.find(row.item.bid_data.value);
            // A row saying its item could not be read names no message.
            if (row.unreadable) continue;
            if (known == intact.by_block.end() || !compared.insert(row.item.bid_data.value).second) continue;
            const IntactListedMessage& message = known->second;
            const std::string where = std::to_string(percent) + "% block " + std::to_string(row.item.bid_data.value);
            EXPECT_EQ(row.subject, message.subject) << where;
            if (SameFolderAs(row.folder, message.folder)) {
                // its own folder
            } else if (InNeutralFolder(row.folder)) {
                ++set_apart;
            } else {
                ADD_FAILURE() << where << " " << message.subject << ": " << row.folder << " for " << message.folder;
            }
            const std::string body = PlainBodyOf(session, row.item);
            if (row.item.damaged) {
                EXPECT_TRUE(message.body.starts_with(body)) << where << " " << message.subject;
            } else {
                EXPECT_EQ(body, message.body) << where << " " << message.subject;
            }
        }
        std::size_t listed = 0;
        for (const auto& [subject, count] : recoverable_subjects) {
            const auto at = listed_subjects.find(subject);
            const std::size_t got = std::min(count, at == listed_subjects.end() ? 0 : at->second);
            listed += got;
            if (got < count) std::printf("CUT-MISSING\t%s\t%d%%\t%s\n", GetParam(), percent, subject.c_str());
        }
        std::printf("CUT\t%s\t%d%%\tmessages %zu\trecoverable %zu\tlisted %zu\tin orphan folders %zu"
                    "\tsubject anywhere %zu\n",
                    GetParam(), percent, counted_messages, recoverable, listed, set_apart, anywhere);
        EXPECT_GE(listed * 100, recoverable * 95) << "cut at " << percent << "%";
    }
}

// With the node B-tree's root page gone, a message found by its own block is
// placed by its folder's contents table, found by the scan among the node
// B-tree's leaf pages: no message the intact file shows in a folder of its
// own is set apart among the orphans.
TEST_P(TruncatedCopies, MessagesFoundByTheirBlockKeepTheirFolderWithoutTheNodeTreeRoot) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const IntactListing intact = testing::ReadIntactListing(path);
    std::vector<std::uint8_t> copy = intact.bytes;
    const std::size_t page = intact.four_k ? 4096 : 512;
    ASSERT_LE(intact.nbt_root + page, copy.size());
    std::fill_n(copy.begin() + static_cast<std::ptrdiff_t>(intact.nbt_root), page, 0);

    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(copy));
    const std::vector<ListedMessageRow> rows = testing::ListEveryItem(session);
    std::size_t placed = 0;
    for (const ListedMessageRow& row : rows) {
        const auto known = intact.by_block.find(row.item.bid_data.value);
        if (known == intact.by_block.end() || InNeutralFolder(known->second.folder)) continue;
        ++placed;
        EXPECT_FALSE(InNeutralFolder(row.folder)) << known->second.subject << " set apart from "
                                                    << known->second.folder;
    }
    std::printf("ROOTLESS\t%s\tin their folders %zu\n", GetParam(), placed);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TruncatedCopies, ::testing::ValuesIn(testing::DamageFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
