// Recovery from scattered damage, measured on damaged copies of every sample
// file: 3 % of the pages overwritten with random bytes, a 64 KiB run zeroed,
// the file cut at 70 %, each with a few seeds. From the intact file the test
// knows every listed message's subject and the data blocks of its property
// context; a message whose blocks are unchanged in a damaged copy survives,
// and every survivor must be listed with its subject in a quick-mode scan of
// the copy. Each copy prints its figures: messages, survivors, listed.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/block_reader.h"
#include "engine/btree_lookup.h"
#include "engine/little_endian.h"
#include "engine/pst_recovery.h"
#include "engine/scan_passes.h"
#include "export/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace col = item_list_column;

// One row read back from the item list: the subject text and the hidden id of the data-block
// column, which serves as the key to the message's property context.
struct ListedMessage {
    std::string subject;
    std::uint64_t bid_data = 0;
};

// Every row of every folder of a quick-mode scan (contacts folders listed as
// rows too).
std::vector<ListedMessage> ListEverything(CPstRecovery& session, testing::RecordingFolderTree& tree) {
    // The tree and its root item are set before the scan runs, so the folders the scan finds go
    // below that root.
    session.folder_tree = &tree;
    session.source_root_item = tree.InsertItem(kTreeRoot, "source", 9, 9, false);
    RunScanPasses(session, tree, RecoveryMode::Quick);
    std::vector<ListedMessage> listed;
    testing::RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    // Depth-first walk with an explicit stack. Each folder's children are pushed before the folder
    // itself is listed, and the root is skipped because it holds no rows.
    std::vector<TreeItem> pending{session.source_root_item};
    while (!pending.empty()) {
        const TreeItem parent = pending.back();
        pending.pop_back();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            pending.push_back(item);
        }
        if (parent == session.source_root_item) continue;
        // Each row contributes its subject and the hidden id of its data-block cell; ReadIntact
        // keys messages by that id.
        ProcessFolderItems(session, parent, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            listed.push_back({row.cells[col::kSubject].text, row.cells[col::kBidData].hidden_id});
        }
    }
    return listed;
}

// Where one block's bytes lie in the file.
struct BlockPlace {
    // The span as FindBlock reports it. Survives compares exactly these bytes.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The data blocks of a message's property context: the block of its BID or,
// for a data tree, the data blocks the tree names.
std::vector<BlockPlace> PropertyContextBlocks(CPstRecovery& session, std::uint64_t bid_data) {
    std::vector<BlockPlace> places;
    BlockPlace root;
    // A BID the reader cannot find gives no places, and ReadIntact then drops the message.
    if (!FindBlock(session.reader, bid_data, root.offset, root.size).IsFound()) return places;
    // The bit of value 2 marks the BID as a data tree; without it, the BID's own block is the
    // whole context. For example, a BID ending in 0x4 is a plain block and one ending in 0x6 is a
    // tree.
    if ((bid_data & 2) == 0) {
        places.push_back(root);
        return places;
    }
    std::vector<std::uint8_t> tree;
    // The tree block needs an 8-byte header whose first byte is 1. Its entry count is the 16-bit
    // value at offset 2, and its entries start at offset 8, 4 bytes wide in ANSI files and 8 in
    // Unicode files.
    if (!ReadBlock(session.reader, bid_data, tree).IsFound() || tree.size() < 8 || tree[0] != 1) return places;
    const bool ansi = session.reader.Ansi();
    const std::size_t width = ansi ? 4 : 8;
    const std::size_t count = ReadLe16(&tree[2]);
    // The size bound stops the loop early when the count claims more entries than the block holds.
    // For example, a Unicode tree of 3 entries needs 8 + 3 * 8 = 32 bytes.
    for (std::size_t i = 0; i < count && 8 + (i + 1) * width <= tree.size(); ++i) {
        const std::uint64_t child = ansi ? ReadLe32(&tree[8 + i * width]) : ReadLe64(&tree[8 + i * width]);
        BlockPlace place;
        // A child block that cannot be found is left out, so the context keeps only the blocks
        // that were located.
        if (FindBlock(session.reader, child, place.offset, place.size).IsFound()) places.push_back(place);
    }
    return places;
}

// A message as it stands in the intact file: its subject and every file span that must stay
// byte-equal for it to survive.
struct IntactMessage {
    std::string subject;
    std::vector<BlockPlace> blocks;
};

struct IntactFile {
    std::vector<std::uint8_t> bytes;
    // Starts at 512 and is set to 4096 for 4k files. Page damage and the page count both use this
    // size.
    std::uint64_t page_size = 512;
    std::vector<IntactMessage> messages;
};

// Each listed message once, by its data block.
IntactFile ReadIntact(const std::filesystem::path& path) {
    IntactFile intact;
    intact.bytes = testing::ReadAllBytes(path);
    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(intact.bytes));
    intact.page_size = session.reader.is_4k ? 4096 : 512;
    testing::RecordingFolderTree tree;
    // The map is keyed by data BID, and emplace keeps the first subject for each BID, so a message
    // listed more than once counts once. Messages are then taken in ascending BID order.
    std::map<std::uint64_t, std::string> by_block;
    for (const ListedMessage& row : ListEverything(session, tree)) by_block.emplace(row.bid_data, row.subject);
    for (const auto& [bid, subject] : by_block) {
        IntactMessage message{subject, PropertyContextBlocks(session, bid)};
        if (!message.blocks.empty()) intact.messages.push_back(std::move(message));
    }
    return intact;
}

enum class Damage { RandomPages, ZeroRun, Cut };

// The name appears in the printed figures and in the failure message. The final return is reached
// only by a value outside the enum.
const char* DamageName(Damage damage) {
    switch (damage) {
        case Damage::RandomPages: return "3% pages random";
        case Damage::ZeroRun: return "64 KiB zeroed";
        case Damage::Cut: return "cut at 70%";
    }
    return "";
}

// The seed fixes the mt19937_64 sequence, so each copy is byte-for-byte the same on every run.
std::vector<std::uint8_t> MakeDamagedCopy(const IntactFile& intact, Damage damage, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = intact.bytes;
    std::mt19937_64 random(seed);
    const std::uint64_t pages = bytes.size() / intact.page_size;
    switch (damage) {
        case Damage::RandomPages: {
            // The count rounds 3 % up: 1000 pages give (3000 + 99) / 100 = 30, and 10 pages give
            // 1. A page can be drawn twice, and bytes past the last whole page are never hit.
            const std::uint64_t hit = (pages * 3 + 99) / 100;
            for (std::uint64_t n = 0; n < hit && pages > 0; ++n) {
                const std::uint64_t page = random() % pages;
                for (std::uint64_t i = 0; i < intact.page_size; ++i) {
                    bytes[page * intact.page_size + i] = static_cast<std::uint8_t>(random());
                }
            }
            break;
        }
        case Damage::ZeroRun: {
            // The run is capped at the file size, and its start is rounded down to a 512-byte
            // boundary, which keeps the run inside the file. For example, with 1048576 bytes, a
            // draw of 1000 gives start 512 and zeroes bytes 512 to 66047.
            const std::uint64_t run = std::min<std::uint64_t>(65536, bytes.size());
            const std::uint64_t start = (random() % (bytes.size() - run + 1)) / 512 * 512;
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      bytes.begin() + static_cast<std::ptrdiff_t>(start + run), 0);
            break;
        }
        case Damage::Cut:
            // The cut keeps 70 % of the bytes, rounded down: 1000 bytes become 700.
            bytes.resize(bytes.size() * 7 / 10);
            break;
    }
    return bytes;
}

bool Survives(const IntactMessage& message, const IntactFile& intact, const std::vector<std::uint8_t>& damaged) {
    for (const BlockPlace& block : message.blocks) {
        // The size is compared against the bytes that remain rather than against offset + size, so
        // the sum cannot overflow. A block that reaches past a cut makes the message a
        // non-survivor.
        if (block.offset > damaged.size() || block.size > damaged.size() - block.offset) return false;
        if (!std::equal(damaged.begin() + static_cast<std::ptrdiff_t>(block.offset),
                        damaged.begin() + static_cast<std::ptrdiff_t>(block.offset + block.size),
                        intact.bytes.begin() + static_cast<std::ptrdiff_t>(block.offset))) {
            return false;
        }
    }
    return true;
}

class ScatteredDamage : public ::testing::TestWithParam<const char*> {};

TEST_P(ScatteredDamage, EveryMessageWhosePropertyBlockSurvivesIsListedWithItsSubject) {
    const std::filesystem::path path = testing::FixturePath(GetParam());
    // A fixture that is not on disk skips the case instead of failing it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no fixture " << path;
    const IntactFile intact = ReadIntact(path);

    struct Copy {
        Damage damage;
        std::uint32_t seed;
    };
    // Six copies in all: three page-damage seeds, two zero-run seeds and one cut. The cut draws no
    // random numbers, so its seed is unused.
    const Copy copies[] = {{Damage::RandomPages, 1}, {Damage::RandomPages, 2}, {Damage::RandomPages, 3},
                           {Damage::ZeroRun, 1},     {Damage::ZeroRun, 2},     {Damage::Cut, 0}};
    for (const Copy& copy : copies) {
        const std::vector<std::uint8_t> damaged = MakeDamagedCopy(intact, copy.damage, copy.seed);
        // Survivors are counted per subject, because the listing of the damaged copy gives
        // subjects, not blocks.
        std::map<std::string, std::size_t> surviving_subjects;
        std::size_t survivors = 0;
        for (const IntactMessage& message : intact.messages) {
            if (!Survives(message, intact, damaged)) continue;
            ++survivors;
            ++surviving_subjects[message.subject];
        }

        CPstRecovery session({});
        session.AttachSource(std::make_unique<MemoryByteSource>(damaged));
        testing::RecordingFolderTree tree;
        std::map<std::string, std::size_t> listed_subjects;
        for (const ListedMessage& row : ListEverything(session, tree)) ++listed_subjects[row.subject];
        // A survivor counts as listed while its subject has rows left.
        std::size_t listed = 0;
        // Matching is by count per subject. With 3 surviving "Hi" messages and 2 "Hi" rows, this
        // adds 2, so listed falls short of survivors. Extra rows never raise listed above
        // survivors.
        for (const auto& [subject, count] : surviving_subjects) {
            const auto rows = listed_subjects.find(subject);
            listed += std::min(count, rows == listed_subjects.end() ? 0 : rows->second);
        }
        // The line is tab-separated and starts with SCATTER, so the figures can be picked out of
        // the test output.
        std::printf("SCATTER\t%s\t%s seed %u\tmessages %zu\tsurvivors %zu\tlisted %zu\n", GetParam(),
                    DamageName(copy.damage), copy.seed, intact.messages.size(), survivors, listed);
        EXPECT_EQ(listed, survivors) << DamageName(copy.damage) << " seed " << copy.seed;
    }
}

// The lambda turns each fixture file name into the test's name.
INSTANTIATE_TEST_SUITE_P(Fixtures, ScatteredDamage,
                         ::testing::Values("ansi-small.pst", "unicode-dist-list.pst", "unicode-enron.pst",
                                           "unicode-bad-header-crc.pst", "unicode-exchange.ost",
                                           "4k-outlookcom.ost"),
                         [](const auto& info) { return testing::FixtureTestName(std::string(info.param)); });

}  // namespace
}  // namespace pst
