// A folder tree rebuilt from the whole-file scan names every folder by its
// own blocks. Damaged copies of every sample file (the node B-tree root
// wiped, the block B-tree root wiped, both) must show the intact file's
// folders under the intact names, each holding the rows the intact file
// lists in it (a message found by its own block is placed by its folder's
// contents table, found without the node B-tree's root too). A folder block that a later, shorter
// block was written over (its old trailer left behind, so the signature
// still holds) must not lend the later block's name to the folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/ndb/btree_lookup.h"
#include "platform/little_endian.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

namespace col = item_list_column;

constexpr char kOrphanFoldersTop[] = "Orphan Folder(s)";

// Folder path -> the subjects of its rows, sorted; every shown folder is a
// key, also when it lists no row.
using FolderRows = std::map<std::string, std::multiset<std::string>>;

FolderRows ScanAndListFolders(const std::filesystem::path& file) {
    CPstRecovery session({});
    EXPECT_TRUE(session.OpenSourceFile(file));
    testing::RecordingFolderTree tree;
    FolderRows listing;
    testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string& path, const ItemRow& row) {
        // What the damage left unreadable differs from copy to copy.
        if (!IsUnreadableItemRow(row)) listing[path].insert(row.cells[col::kSubject].text);
    });
    // Folders without rows.
    for (const std::string& folder : testing::EveryFolderPath(session, tree)) listing[folder];
    return listing;
}

bool IsOrphanFolderPath(const std::string& path) { return path.rfind(kOrphanFoldersTop, 0) == 0; }

std::string LastFolderName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// How many shown folders carry each name.
std::map<std::string, int> FolderNameCounts(const FolderRows& listing) {
    std::map<std::string, int> counts;
    for (const auto& [path, rows] : listing) ++counts[LastFolderName(path)];
    return counts;
}

// Every intact folder is shown under its own path with the rows the intact
// file lists in it, and no name is shown more often than in the intact
// file, apart from the orphan folders'.
void ExpectSameRebuiltFolders(const FolderRows& intact, const FolderRows& damaged, const std::string& what) {
    for (const auto& [path, rows] : intact) {
        if (IsOrphanFolderPath(path)) continue;  // the intact file's own orphans
        const auto shown = damaged.find(path);
        if (shown == damaged.end()) {
            ADD_FAILURE() << what << ": folder missing: " << path;
            continue;
        }
        EXPECT_EQ(shown->second, rows) << what << ": " << path;
    }
    const auto intact_names = FolderNameCounts(intact);
    for (const auto& [name, count] : FolderNameCounts(damaged)) {
        if (name.rfind("Orphan Folder", 0) == 0) continue;
        const auto in_intact = intact_names.find(name);
        EXPECT_LE(count, in_intact == intact_names.end() ? 0 : in_intact->second) << what << ": name shown again: " << name;
    }
}

void WipeRootPage(std::vector<std::uint8_t>& bytes, std::uint64_t offset, bool is_4k) {
    const std::size_t size = PageReadSize(is_4k);
    if (offset < bytes.size()) std::fill_n(bytes.begin() + offset, std::min<std::uint64_t>(size, bytes.size() - offset), 0);
}

struct RootDamage {
    const char* name;
    bool node_root;
    bool block_root;
};
constexpr RootDamage kRootDamages[] = {
    {"node tree root wiped", true, false},
    {"block tree root wiped", false, true},
    {"both roots wiped", true, true},
};

class RebuiltFolderNames : public ::testing::TestWithParam<std::string> {};

TEST_P(RebuiltFolderNames, WipedRootsKeepEveryFolderItsOwnNameAndRows) {
    const auto path = testing::FixturePath(GetParam());
    const FolderRows intact = ScanAndListFolders(path);
    ASSERT_FALSE(intact.empty());
    CPstRecovery probe({});
    ASSERT_TRUE(probe.OpenSourceFile(path));
    const auto original = testing::ReadAllBytes(path);
    testing::ScratchFolder scratch;
    for (const RootDamage& damage : kRootDamages) {
        auto bytes = original;
        if (damage.node_root) WipeRootPage(bytes, probe.reader.nbt_root, probe.reader.is_4k);
        if (damage.block_root) WipeRootPage(bytes, probe.reader.bbt_root, probe.reader.is_4k);
        ExpectSameRebuiltFolders(intact, ScanAndListFolders(scratch.Write("damaged.pst", bytes)), damage.name);
    }
}

// The file that common readers refuse has a broken block tree of its own.
INSTANTIATE_TEST_SUITE_P(Fixtures, RebuiltFolderNames,
                         ::testing::Values("ansi-small.pst", "unicode-dist-list.pst", "unicode-enron.pst",
                                           "unicode-exchange.ost", "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(info); });

// A folder's block and its place, as the intact file maps them.
struct ShownFolderBlock {
    std::string name;
    std::uint64_t nid = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

std::vector<ShownFolderBlock> ShownFolderBlocks(CPstRecovery& session) {
    std::vector<NbtEntry> nodes;
    CollectFolderNodes(session.reader, nodes);
    std::vector<ShownFolderBlock> blocks;
    for (const NbtEntry& node : nodes) {
        ShownFolderBlock block;
        PageSet visited;
        if (!FindBlock(session.reader, session.reader.bbt_root, node.bid_data, block.offset, block.size, visited)
                 .IsFound()) {
            continue;
        }
        std::string container_class;
        std::int32_t count = 0;
        block.name = session.ReadFolderProperties(node.bid_data, block.offset, block.size, container_class, count);
        block.nid = node.nid;
        if (!block.name.empty()) blocks.push_back(block);
    }
    return blocks;
}

class OverwrittenFolderBlock : public ::testing::TestWithParam<std::string> {};

// The folder with the most rows has its block's first bytes replaced by a
// shorter block of another folder, as when that block was written into the
// freed space; the node B-tree root is wiped, so the rebuild reads the
// folder from its found copy. The other folder's name is shown once, and
// the rows of the folder are not shown under it.
TEST_P(OverwrittenFolderBlock, LendsNoNameToTheFolder) {
    const auto path = testing::FixturePath(GetParam());
    const FolderRows intact = ScanAndListFolders(path);
    CPstRecovery probe({});
    ASSERT_TRUE(probe.OpenSourceFile(path));
    const std::vector<ShownFolderBlock> blocks = ShownFolderBlocks(probe);

    // The victim: the folder with the most rows; the donor: the largest
    // block of another name shorter than the victim's, from a folder with
    // no rows of its own.
    const ShownFolderBlock* victim = nullptr;
    std::size_t most_rows = 0;
    for (const ShownFolderBlock& block : blocks) {
        for (const auto& [folder, rows] : intact) {
            if (LastFolderName(folder) == block.name && rows.size() > most_rows) {
                most_rows = rows.size();
                victim = &block;
            }
        }
    }
    ASSERT_NE(victim, nullptr);
    const ShownFolderBlock* donor = nullptr;
    for (const ShownFolderBlock& block : blocks) {
        if (block.name == victim->name || block.size >= victim->size) continue;
        bool empty = true;
        for (const auto& [folder, rows] : intact) {
            if (LastFolderName(folder) == block.name && !rows.empty()) empty = false;
        }
        if (empty && (donor == nullptr || block.size > donor->size)) donor = &block;
    }
    ASSERT_NE(donor, nullptr);

    auto bytes = testing::ReadAllBytes(path);
    std::memcpy(&bytes[victim->offset], &bytes[donor->offset], donor->size);
    WipeRootPage(bytes, probe.reader.nbt_root, probe.reader.is_4k);
    testing::ScratchFolder scratch;
    const FolderRows damaged = ScanAndListFolders(scratch.Write("overwritten.pst", bytes));

    int donor_names = 0;
    for (const auto& [folder, rows] : damaged) {
        if (LastFolderName(folder) != donor->name) continue;
        ++donor_names;
        EXPECT_TRUE(rows.empty()) << folder << " shows the rows of " << victim->name;
    }
    EXPECT_EQ(donor_names, 1) << donor->name;
    // The victim's rows stay together, under its own name or a neutral one.
    bool rows_kept = false;
    for (const auto& [folder, rows] : damaged) {
        const std::string name = LastFolderName(folder);
        if (rows.size() >= most_rows / 2 && (name == victim->name || name.rfind("Orphan Folder_", 0) == 0)) {
            rows_kept = true;
        }
    }
    EXPECT_TRUE(rows_kept) << victim->name << " (" << most_rows << " rows)";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OverwrittenFolderBlock,
                         ::testing::Values("unicode-enron.pst", "unicode-exchange.ost", "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst
