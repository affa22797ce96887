// An empty folder whose own block was cut, on the sample files: its parent's
// hierarchy table still names it, and the rebuild lists it under its parent
// with the name and class the intact file gives it, also when the table's
// rows are found only by their block (the table's subnode tree cut too).
// Every other folder and item is listed as in the intact file.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/ndb/block_trailer.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/node_ids.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/session/pst_recovery.h"
#include "platform/ascii_text.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"

namespace pst {
namespace {

using testing::ListedMessageRow;

// A scan's folder paths (names from below the source's root, joined by '/')
// and its rows' folders and subjects.
struct FoldersAndRows {
    std::multiset<std::string> folders;
    std::multiset<std::pair<std::string, std::string>> rows;
};

FoldersAndRows ListFoldersAndRows(CPstRecovery& session) {
    FoldersAndRows listing;
    testing::RecordingFolderTree tree;
    testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string& path, const ItemRow& row) {
        listing.rows.emplace(path, row.cells[item_list_column::kSubject].text);
    });
    for (std::string& folder : testing::EveryFolderPath(session, tree)) listing.folders.insert(std::move(folder));
    return listing;
}

// An empty folder of the intact file whose class is not a mail folder's,
// with its own block, and the subnode tree of its parent's hierarchy table
// (whose row matrix is in one block of it).
struct EmptyFolderChoice {
    FolderEntry folder;
    std::uint64_t own_bid = 0;
    std::uint64_t table_bid_sub = 0;
};

std::optional<EmptyFolderChoice> ChooseEmptyFolder(CPstRecovery& intact, const FoldersAndRows& listing) {
    std::set<std::uint64_t> parents;
    for (const FolderEntry& entry : intact.folders.Entries()) parents.insert(entry.parent_nid);
    for (const FolderEntry& entry : intact.folders.Entries()) {
        if (NidType(static_cast<std::uint32_t>(entry.nid)) != kNidTypeNormalFolder || parents.count(entry.nid) != 0 ||
            entry.container_class.empty() || AsciiStartsWithNoCase(entry.container_class, "IPF.Note")) {
            continue;
        }
        // No row of the listing lies in a folder of its name.
        const bool holds_items = std::any_of(listing.rows.begin(), listing.rows.end(), [&](const auto& row) {
            return row.first == entry.display_name || row.first.ends_with("/" + entry.display_name);
        });
        if (holds_items) continue;
        std::uint64_t own_bid = 0, own_sub = 0, table_bid = 0, table_sub = 0;
        const std::uint64_t table_nid = (entry.parent_nid & ~std::uint64_t{0x1F}) | kNidTypeHierarchyTable;
        if (!FindNodeInNbt(intact.reader, intact.reader.nbt_root, entry.nid, own_bid, own_sub).IsFound() ||
            (own_bid & 2) != 0 ||
            !FindNodeInNbt(intact.reader, intact.reader.nbt_root, table_nid, table_bid, table_sub).IsFound() ||
            table_sub == 0) {
            continue;
        }
        CSubnodeMap subnodes;
        if (!ReadSubnodeTree(intact.reader, table_sub, subnodes).IsFound() || subnodes.nid.empty() ||
            std::any_of(subnodes.data_bid.begin(), subnodes.data_bid.end(), [](auto bid) { return (bid & 2) != 0; })) {
            continue;
        }
        return EmptyFolderChoice{entry, own_bid, table_sub};
    }
    return std::nullopt;
}

void ZeroBlockWithItsTrailer(CPstRecovery& intact, std::uint64_t bid, std::vector<std::uint8_t>& bytes) {
    std::uint64_t offset = 0, size = 0;
    ASSERT_TRUE(FindBlock(intact.reader, bid, offset, size).IsFound()) << bid;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), BlockSpan(intact.reader.Rules(), size), 0);
}

struct CutSample {
    const char* file;
    // Whether the parent's table is cut to its rows found by their block: a
    // 4K file's matrix block is compressed, and a found block is matched by
    // its stored size, which there is not the matrix's.
    bool table_found_by_its_block;
};

void PrintTo(const CutSample& sample, std::ostream* out) { *out << sample.file; }

class CutEmptyFolder : public ::testing::TestWithParam<CutSample> {};

TEST_P(CutEmptyFolder, IsListedUnderItsParentByItsRowInTheParentsHierarchyTable) {
    const std::filesystem::path path = testing::FixturePath(GetParam().file);
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const std::vector<std::uint8_t> intact_bytes = testing::ReadAllBytes(path);
    CPstRecovery intact({});
    intact.AttachSource(std::make_unique<MemoryByteSource>(intact_bytes));
    const FoldersAndRows intact_listing = ListFoldersAndRows(intact);
    const std::optional<EmptyFolderChoice> choice = ChooseEmptyFolder(intact, intact_listing);
    ASSERT_TRUE(choice.has_value()) << "no empty folder of a class of its own below a table with a subnode";
    const FolderEntry& chosen = choice->folder;

    struct Cut {
        const char* name;
        bool table_subnodes;  // the parent's table's subnode tree cut too
        bool node_tree_root;  // and the node B-tree's root page: no node is found through it
    };
    for (const Cut cut : {Cut{"its own block", false, false},
                          Cut{"its own block and its table's subnode tree", true, false},
                          Cut{"its own block, its table's subnode tree and the node B-tree's root", true, true}}) {
        if (cut.table_subnodes && !GetParam().table_found_by_its_block) continue;
        SCOPED_TRACE(std::string(cut.name) + ": " + chosen.display_name);
        std::vector<std::uint8_t> bytes = intact_bytes;
        ZeroBlockWithItsTrailer(intact, choice->own_bid, bytes);
        if (cut.table_subnodes) ZeroBlockWithItsTrailer(intact, choice->table_bid_sub, bytes);
        if (cut.node_tree_root) {
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(intact.reader.nbt_root),
                        intact.reader.is_4k ? 4096 : 512, std::uint8_t{0});
        }
        CPstRecovery damaged({});
        damaged.AttachSource(std::make_unique<MemoryByteSource>(std::move(bytes)));
        const FoldersAndRows listing = ListFoldersAndRows(damaged);

        std::size_t listed = 0;
        for (const FolderEntry& entry : damaged.folders.Entries()) listed += entry.nid == chosen.nid ? 1 : 0;
        ASSERT_EQ(listed, 1u) << "listed once";
        const FolderEntry& entry = damaged.folders[static_cast<std::size_t>(damaged.folders.FirstWithNid(chosen.nid))];
        EXPECT_EQ(entry.display_name, chosen.display_name);
        EXPECT_EQ(entry.container_class, chosen.container_class) << "its view kind";
        EXPECT_EQ(entry.parent_nid, chosen.parent_nid);
        // Every folder in its place, none made up, none twice; the items
        // too, while the node B-tree leads to them.
        EXPECT_EQ(listing.folders, intact_listing.folders);
        if (!cut.node_tree_root) {
            EXPECT_EQ(listing.rows, intact_listing.rows);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CutEmptyFolder,
                         ::testing::Values(CutSample{"unicode-dist-list.pst", true},
                                           CutSample{"unicode-exchange.ost", true},
                                           CutSample{"4k-outlookcom.ost", false}),
                         [](const auto& info) { return testing::FixtureTestName(std::string(info.param.file)); });

}  // namespace
}  // namespace pst
