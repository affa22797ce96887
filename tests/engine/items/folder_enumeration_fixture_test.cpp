// Every folder and message of the shared sample files, listed through the
// folder enumeration and compared with an independent reader's listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "engine/ndb/btree_lookup.h"
#include "engine/items/folder_enumeration.h"
#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {
namespace {

// A file whose block B-tree root is damaged: its blocks can only be found by
// the whole-file search, so nothing is read through the tree.
constexpr const char* kDamagedBlockTree = "unicode-bad-header-crc.pst";

// Holds one folder as the test reads it: its NID, three properties from its own property context,
// and the messages the enumeration lists for it. The subjects are normalized by
// AsTheOtherReaderShowsIt so they can be compared with the expected listing.
struct FolderListing {
    std::uint64_t nid = 0;
    std::string display_name;
    std::uint32_t content_count = 0;
    std::string container_class;
    std::vector<ItemRef> messages;
    std::vector<std::string> subjects;  // sorted
};

// The expected listing: per folder path, its subjects, sorted.
std::map<std::string, std::vector<std::string>> ReadExpected(const std::string& fixture) {
    // Swaps the last extension for .tsv, so "ansi-small.pst" reads "ansi-small.tsv". A name
    // without a dot keeps its whole text, because substr(0, npos) returns all of it.
    const std::string name = fixture.substr(0, fixture.rfind('.')) + ".tsv";
    std::ifstream in(testing::ExpectedPath(name));
    // A missing file is reported here but not fatal: the stream reads no lines and the map comes
    // back empty. The caller's EXPECT_GT on the row count then fails as well.
    EXPECT_TRUE(in) << name;
    std::map<std::string, std::vector<std::string>> folders;
    std::string line;
    // Each row is path, tab, a column that is ignored, tab, subject. The subject is everything
    // after the second tab, later tabs included.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t first_tab = line.find('\t');
        const std::size_t second_tab = line.find('\t', first_tab + 1);
        // A row with fewer than two tabs is skipped. When the first find gives npos, first_tab + 1
        // wraps to 0, and the second find, on a line with no tab, gives npos too.
        if (first_tab == std::string::npos || second_tab == std::string::npos) continue;
        folders[line.substr(0, first_tab)].push_back(line.substr(second_tab + 1));
    }
    // Both sides are sorted, here and for each folder's subjects in the test, so the comparison
    // ignores listing order.
    for (auto& [path, subjects] : folders) std::sort(subjects.begin(), subjects.end());
    return folders;
}

// The independent reader drops a subject's 0x01 marker with the character
// after it whatever that character is (ours keeps markers whose length
// character is not one of the known prefix lengths), and its listing has no
// trailing blanks.
std::string AsTheOtherReaderShowsIt(std::string subject) {
    // Example: a subject of 0x01, any one character, then "Re: hi " becomes "Re: hi". A subject
    // shorter than two characters keeps its marker.
    if (subject.size() >= 2 && subject[0] == '\x01') subject.erase(0, 2);
    while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t')) subject.pop_back();
    return subject;
}

// "Top/Inbox" gives "Inbox". A path with no slash is returned whole.
std::string LastLevel(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

class FixtureFolders : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureFolders, EveryMessageOfEveryFolderIsListedWithItsSubject) {
    const std::string fixture = GetParam();
    // For the damaged-block-tree file only the node-tree checks run: property, subject and
    // expected-listing checks are skipped.
    const bool blocks_readable = fixture != kDamagedBlockTree;
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(fixture)));

    // Every node the walk from the root reaches. all_messages is the set the per-folder listings
    // must add up to, checked after the loop.
    const std::vector<NbtEntry> nodes = testing::AllNodes(session);
    std::set<std::uint64_t> all_messages;
    for (const NbtEntry& node : nodes) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) == kNidTypeNormalMessage) all_messages.insert(node.nid);
    }

    std::vector<FolderListing> folders;
    std::set<std::uint64_t> listed;
    for (const NbtEntry& node : nodes) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalFolder) continue;
        FolderListing folder;
        folder.nid = node.nid;
        CSubnodeMap subnodes;
        (void)ReadSubnodeTree(session.reader, node.bid_sub, subnodes);
        CPropertyBag properties;
        CDataBlockMap blocks;
        (void)ReadPropertyContext(session.reader, node.bid_data, properties, subnodes, blocks);
        folder.display_name = properties.GetString(kPropDisplayName);
        folder.content_count = properties.GetLong(kPropContentCount);
        folder.container_class = properties.GetString(kPropContainerClass);
        if (blocks_readable) {
            EXPECT_FALSE(properties.Empty()) << fixture << " folder " << std::hex << node.nid;
            // Every folder but the file's root has a name.
            if (node.nid != 0x122) {
                EXPECT_FALSE(folder.display_name.empty()) << std::hex << node.nid;
            }
            EXPECT_TRUE(folder.container_class.empty() || folder.container_class.starts_with("IPF"))
                << folder.container_class;
        }

        // Each folder is listed by its own full walk from the file's root.
        folder.messages = EnumFolderChildren(session.reader, session.reader.nbt_root, node.nid).value;

        for (const ItemRef& item : folder.messages) {
            EXPECT_EQ(item.status, 0);
            // set::insert returns false for a NID already listed, so a message handed out by two
            // folders, or twice by one, fails here.
            EXPECT_TRUE(listed.insert(item.nid.value).second) << "listed twice: " << std::hex << item.nid.value;
            if (!blocks_readable) continue;
            CSubnodeMap message_subnodes;
            (void)ReadSubnodeTree(session.reader, item.bid_sub.value, message_subnodes);
            CPropertyBag message;
            CDataBlockMap message_blocks;
            (void)ReadPropertyContext(session.reader, item.bid_data.value, message, message_subnodes, message_blocks);
            EXPECT_FALSE(message.GetString(kPropMessageClass).empty()) << std::hex << item.nid.value;
            ASSERT_NE(message.Find(kPropSubject), nullptr) << std::hex << item.nid.value;
            // The true flag passed to GetString is kept as in the other call sites. The subject is
            // then shaped like the other reader's output before it is stored.
            folder.subjects.push_back(AsTheOtherReaderShowsIt(message.GetString(kPropSubject, true)));
        }
        std::sort(folder.subjects.begin(), folder.subjects.end());
        if (blocks_readable) {
            // The folder's own count property must equal the number of messages the walk found
            // under it.
            EXPECT_EQ(folder.content_count, folder.messages.size()) << folder.display_name;
        }
        folders.push_back(std::move(folder));
    }
    EXPECT_FALSE(folders.empty());
    // Set equality catches both a message no folder lists and a listed NID that is not a normal
    // message.
    EXPECT_EQ(listed, all_messages) << "every message of the file belongs to exactly one folder's listing";
    if (!blocks_readable) return;

    // Each folder of the other reader's listing is one of ours by name, with
    // the same subjects.
    std::size_t expected_rows = 0;
    for (const auto& [path, subjects] : ReadExpected(fixture)) {
        expected_rows += subjects.size();
        // Matches on the last path level and the full sorted subject list. Folders that share a
        // name are told apart by their subjects, and any one of ours may match.
        const bool found = std::any_of(folders.begin(), folders.end(), [&](const FolderListing& folder) {
            return folder.display_name == LastLevel(path) && folder.subjects == subjects;
        });
        EXPECT_TRUE(found) << fixture << ": no folder named after " << path << " with its " << subjects.size()
                           << " subjects";
    }
    // Keeps an empty or missing expected file from passing without comparing anything.
    EXPECT_GT(expected_rows, 0u);
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, FixtureFolders, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) {
                             std::string name = info.param;
                             // Test names allow only letters, digits and underscores, so
                             // "ansi-small.pst" becomes "ansi_small_pst".
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(FixtureFolders, FindModeLocatesEveryNodeOfTheFile) {
    for (const std::string& fixture : testing::AllFixtureNames()) {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(fixture)));
        // A later entry for the same NID overwrites an earlier one. The expectation is therefore
        // the last entry in walk order, the one find mode returns when a NID repeats.
        std::map<std::uint64_t, NbtEntry> last_of_nid;
        for (const NbtEntry& node : testing::AllNodes(session)) last_of_nid[node.nid] = node;
        for (const auto& [nid, node] : last_of_nid) {
            std::uint64_t bid_data = 0, bid_sub = 0;
            EXPECT_TRUE(FindNodeInNbt(session.reader, session.reader.nbt_root, nid, bid_data, bid_sub).IsFound());
            EXPECT_EQ(bid_data, node.bid_data) << fixture << " " << std::hex << nid;
            EXPECT_EQ(bid_sub, node.bid_sub) << fixture << " " << std::hex << nid;
        }
    }
}

}  // namespace
}  // namespace pst
