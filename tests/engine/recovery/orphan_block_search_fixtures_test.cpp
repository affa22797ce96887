// The orphan block search on the shared sample files: fed every page of a
// file, it must find every block that the file's block B-tree lists, and it
// must do so without the B-tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "engine/session/pst_recovery.h"
#include "support/fixtures.h"

namespace pst {
namespace {

struct BbtBlock {
    std::uint64_t bid;
    std::uint64_t ib;
    std::uint16_t cb;
};

struct BbtWalk {
    std::vector<BbtBlock> blocks;
    std::vector<std::uint64_t> pages;  // file offsets of the B-tree pages read
};

std::uint64_t ReadId(const std::uint8_t* p, std::size_t id_size) {
    return id_size == 8 ? ReadLe64(p) : ReadLe32(p);
}

// A small block B-tree walker of the test's own, independent of the engine's
// lookups: reads the root page, descends intermediate pages (key, bid, child
// offset) and collects the leaf entries (bid, offset, cb, reference count).
BbtWalk WalkBlockBTree(const std::vector<std::uint8_t>& file, PageRules rules, bool is_4k, std::uint64_t root) {
    constexpr int kMaxDepth = 16;
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    const std::uint64_t page_size = PageReadSize(is_4k);
    const std::size_t id = layout.id_size;

    BbtWalk walk;
    std::set<std::uint64_t> visited;
    std::vector<std::pair<std::uint64_t, int>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [offset, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxDepth || !visited.insert(offset).second) continue;
        if (offset > file.size() || page_size > file.size() - offset) continue;
        const std::uint8_t* page = file.data() + offset;
        if (page[layout.type_offset] != kPageTypeBbt) continue;
        const std::size_t count =
            layout.wide_counts ? ReadLe16(page + layout.count_offset) : page[layout.count_offset];
        const std::size_t entry_size = page[layout.entry_size_offset];
        // The entries must fit in the area before the page trailer.
        if (entry_size < 3 * id || count * entry_size > layout.count_offset) continue;
        walk.pages.push_back(offset);
        const bool leaf = page[layout.level_offset] == 0;
        // Entries are pushed in reverse so that leaves come out in key order.
        for (std::size_t i = count; i-- > 0;) {
            const std::uint8_t* entry = page + i * entry_size;
            if (leaf) {
                walk.blocks.push_back({ReadId(entry, id), ReadId(entry + id, id), ReadLe16(entry + 2 * id)});
            } else {
                stack.emplace_back(ReadId(entry + 2 * id, id), depth + 1);
            }
        }
    }
    return walk;
}

// The newest root page of the block B-tree in the file: among the BBT pages
// of the highest level, the one whose page trailer has the highest BID.
std::uint64_t NewestBbtRoot(const std::vector<std::uint8_t>& file, PageRules rules, bool is_4k) {
    const BTreePageLayout& layout = BTreePageLayoutFor(rules);
    const std::size_t page_size = PageReadSize(is_4k);
    const std::size_t bid_offset = layout.type_offset + (layout.id_size == 8 ? 8 : 4);
    std::uint64_t best = 0;
    std::pair<std::uint8_t, std::uint64_t> best_rank{0, 0};
    for (std::size_t offset = 0; page_size <= file.size() - offset; offset += page_size) {
        const std::uint8_t* page = file.data() + offset;
        if (page[layout.type_offset] != kPageTypeBbt) continue;
        const std::pair<std::uint8_t, std::uint64_t> rank{page[layout.level_offset],
                                                          ReadId(page + bid_offset, layout.id_size)};
        if (rank > best_rank) {
            best_rank = rank;
            best = offset;
        }
    }
    return best;
}

// Feeds every page of the file through the orphan block search, with the
// page size of the session's layout.
void ScanEveryPage(CPstRecovery& session, const std::vector<std::uint8_t>& file) {
    const std::uint64_t page_size = PageReadSize(session.reader.is_4k);
    for (std::uint64_t offset = 0; page_size <= file.size() - offset; offset += page_size) {
        session.scanner.current_page_offset = offset;
        session.scanner.ScanBlockTrailers(file.data() + offset, page_size);
    }
}

bool WasFound(CPstRecovery& session, const BbtBlock& block) {
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint64_t> sizes;
    session.scanner.CollectFoundBlocks(block.bid, offsets, sizes);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] == block.ib && sizes[i] == block.cb) return true;
    }
    return false;
}

struct FixtureCase {
    std::string name;
    std::size_t bbt_blocks;  // leaf entries of the block B-tree
    // The header's BBT reference is stale: the page it names is an older
    // root whose entry area has been overwritten, so the walk starts at the
    // newest root page in the file instead.
    bool header_root_damaged = false;
};

const FixtureCase kFixtures[] = {
    {"ansi-small.pst", 26},
    {"unicode-dist-list.pst", 155},
    {"unicode-enron.pst", 2274},
    {"unicode-bad-header-crc.pst", 29, true},
    {"4k-outlookcom.ost", 1469},
};

class OrphanSearchOnFixture : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        path_ = testing::FixturePath(GetParam().name);
        file_ = testing::ReadAllBytes(path_);
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(path_));
        rules_ = ChoosePageRules(session.IsAnsi() != 0, session.reader.is_4k);
        is_4k_ = session.reader.is_4k;
        std::uint64_t root = session.reader.bbt_root;
        if (GetParam().header_root_damaged) {
            ASSERT_TRUE(WalkBlockBTree(file_, rules_, is_4k_, root).blocks.empty());
            root = NewestBbtRoot(file_, rules_, is_4k_);
        }
        walk_ = WalkBlockBTree(file_, rules_, is_4k_, root);
        // The walk itself is checked so that the comparisons below cannot
        // pass on an empty tree.
        ASSERT_EQ(walk_.blocks.size(), GetParam().bbt_blocks);
    }

    std::filesystem::path path_;
    std::vector<std::uint8_t> file_;
    PageRules rules_ = PageRules::Ansi;
    bool is_4k_ = false;
    BbtWalk walk_;
};

TEST_P(OrphanSearchOnFixture, FindsEveryBlockOfTheBlockBTree) {
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(path_));
    ScanEveryPage(session, file_);
    // The trailer of a block carries the same BID as the block's B-tree
    // entry, reserved bits included, so BIDs compare as stored.
    std::size_t missing = 0;
    for (const BbtBlock& block : walk_.blocks) {
        if (!WasFound(session, block)) {
            ++missing;
            ADD_FAILURE() << "block " << std::hex << block.bid << " at " << block.ib << " not found";
            if (missing > 10) break;
        }
    }
    EXPECT_EQ(missing, 0u);
    // Stale copies of blocks are found too, never fewer blocks than listed.
    EXPECT_GE(session.scanner.found_blocks.GetCount(), walk_.blocks.size());
}

TEST_P(OrphanSearchOnFixture, FoundBlocksCarryTheCrcOfTheirData) {
    // Every listed block's trailer CRC is the CRC of its stored bytes: the
    // checksum agrees with the one the files were written with.
    const BlockTrailerLayout& trailer = BlockTrailerLayoutFor(rules_);
    for (const BbtBlock& block : walk_.blocks) {
        const std::uint64_t used = std::uint64_t{block.cb} + trailer.trailer_length;
        const std::uint64_t length = (used + trailer.slot_size - 1) / trailer.slot_size * trailer.slot_size;
        ASSERT_LE(block.ib, file_.size());
        ASSERT_LE(length, file_.size() - block.ib);
        const std::uint8_t* slot = file_.data() + block.ib + length - trailer.slot_size;
        EXPECT_EQ(PstCrc32(0, file_.data() + block.ib, block.cb), ReadLe32(slot + trailer.crc_offset))
            << "block " << std::hex << block.bid;
    }
}

TEST_P(OrphanSearchOnFixture, FindsThemWithTheBlockBTreePagesZeroed) {
    std::vector<std::uint8_t> damaged = file_;
    const std::size_t page_size = PageReadSize(is_4k_);
    for (const std::uint64_t page : walk_.pages) {
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(page), page_size, std::uint8_t{0});
    }
    testing::ScratchFolder scratch;
    CPstRecovery session({});
    ASSERT_TRUE(session.OpenSourceFile(scratch.Write(GetParam().name, damaged)));
    ScanEveryPage(session, damaged);
    std::size_t missing = 0;
    for (const BbtBlock& block : walk_.blocks) missing += WasFound(session, block) ? 0 : 1;
    EXPECT_EQ(missing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, OrphanSearchOnFixture, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             std::string name = info.param.name;
                             std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                             return name;
                         });

}  // namespace
}  // namespace pst
