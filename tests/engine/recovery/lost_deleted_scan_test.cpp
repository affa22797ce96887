// The whole-file scan for lost and deleted items on small files built in the
// test: which pages give nodes, which go to the orphan block search, how the
// file is read and what the user is shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/recovery/deleted_item_scanner.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "fakes/recording_fakes.h"
#include "support/found_blocks.h"
#include "support/pst_builder.h"

namespace pst {
namespace {

using testing::MakeBTreePage;
using testing::NbtLeafEntry;

constexpr std::uint64_t kChunk = CDeletedItemScanner::kChunkSize;

struct Layout {
    std::string name;
    bool ansi;
    bool is_4k;
    PageRules rules;
    std::size_t page_size;
};

const Layout kAnsi{"Ansi", true, false, PageRules::Ansi, 512};
const Layout kUnicode{"Unicode", false, false, PageRules::Unicode, 512};
const Layout kFourK{"FourK", false, true, PageRules::FourK, 4096};
// A retry of the scan that reads an ANSI file with 4096-byte pages: the ANSI
// rules apply throughout the larger page.
const Layout kAnsiOn4kPages{"AnsiOn4kPages", true, true, PageRules::Ansi, 4096};

const Layout kAllLayouts[] = {kAnsi, kUnicode, kFourK, kAnsiOn4kPages};

std::string LayoutName(const ::testing::TestParamInfo<Layout>& info) { return info.param.name; }

// A read of the source: where and how many bytes were asked.
struct Read {
    std::uint64_t offset;
    std::size_t length;
    bool operator==(const Read&) const = default;
};

// A memory file that records its reads and can fail or cut short the reads
// of one range. It also records which thread made each read, and how many
// reads were ever in progress at once (a read can be made to last a while).
class ScriptedSource final : public ByteSource {
public:
    explicit ScriptedSource(std::vector<std::uint8_t> bytes) : memory_(std::move(bytes)) {}
    std::uint64_t Size() const override { return memory_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        const int now = ++in_progress_;
        int seen = most_at_once.load();
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {}
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{in_progress_};
        if (read_delay.count() > 0) std::this_thread::sleep_for(read_delay);
        if (offset == throw_at) throw std::runtime_error("read failed");
        reads.push_back({offset, buffer.size()});
        threads.push_back(std::this_thread::get_id());
        if (offset >= fail_from && offset < fail_to) {
            return memory_.ReadAt(offset, buffer.first(std::min(buffer.size(), short_read_length)));
        }
        return memory_.ReadAt(offset, buffer);
    }

    std::vector<Read> reads;
    std::vector<std::thread::id> threads;
    // Reads starting in [fail_from, fail_to) give at most short_read_length bytes.
    std::uint64_t fail_from = 0;
    std::uint64_t fail_to = 0;
    std::size_t short_read_length = 0;
    // A read starting here throws.
    std::uint64_t throw_at = UINT64_MAX;
    std::chrono::microseconds read_delay{0};
    std::atomic<int> most_at_once{0};

private:
    MemoryByteSource memory_;
    std::atomic<int> in_progress_{0};
};

struct FoundNode {
    NbtEntry node;
    std::uint8_t flag;
    bool operator==(const FoundNode&) const = default;
};

std::vector<FoundNode> ReadNodes(FoundNodeLists& lists) {
    std::vector<FoundNode> nodes;
    lists.BeginRead();
    FoundNode found{};
    while (lists.GetNext(found.node.nid, found.node.bid_data, found.node.bid_sub, found.node.parent_nid,
                         found.flag)) {
        nodes.push_back(found);
    }
    return nodes;
}

std::vector<NbtEntry> NodesOf(const std::vector<FoundNode>& found) {
    std::vector<NbtEntry> nodes;
    for (const FoundNode& f : found) nodes.push_back(f.node);
    return nodes;
}

// A folder node (NID type 2) with values that fit every layout.
NbtEntry Folder(std::uint32_t index) { return {(index << 5) | 2, 0x100 + 4 * index, 0, 0x122}; }

// Writes the page trailer's CRC of the page's bytes, as a genuine page has it.
void SealPage(std::vector<std::uint8_t>& page, PageRules rules) {
    const std::size_t covered = BTreePageLayoutFor(rules).type_offset;
    WriteLe32(&page[PageCrcOffset(rules)], PstCrc32(0, page.data(), static_cast<std::uint32_t>(covered)));
}

// A node B-tree page of the layout with the given trailer values over the
// encoded entries, as long as the layout's page, with a correct page CRC.
std::vector<std::uint8_t> NbtPage(const Layout& layout, std::uint8_t level, std::uint16_t count,
                                  std::uint16_t max_count, std::uint8_t entry_size,
                                  const std::vector<NbtEntry>& nodes) {
    std::vector<std::uint8_t> entries;
    for (const NbtEntry& node : nodes) {
        const std::vector<std::uint8_t> entry = NbtLeafEntry(layout.rules, node);
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    std::vector<std::uint8_t> page = MakeBTreePage(layout.rules, kPageTypeNbt, level, count, max_count,
                                                   entry_size, entries);
    page.resize(layout.page_size, 0);
    SealPage(page, layout.rules);
    return page;
}

// An accepted leaf page whose cEnt is the number of nodes given.
std::vector<std::uint8_t> LeafPage(const Layout& layout, const std::vector<NbtEntry>& nodes,
                                   std::uint16_t count) {
    const BTreePageLayout& trailer = BTreePageLayoutFor(layout.rules);
    return NbtPage(layout, 0, count, trailer.nbt_leaf_max, trailer.nbt_leaf_entry_size, nodes);
}

std::vector<std::uint8_t> LeafPage(const Layout& layout, const std::vector<NbtEntry>& nodes) {
    return LeafPage(layout, nodes, static_cast<std::uint16_t>(nodes.size()));
}

void Put(std::vector<std::uint8_t>& file, std::uint64_t offset, const std::vector<std::uint8_t>& page) {
    ASSERT_LE(offset + page.size(), file.size());
    std::copy(page.begin(), page.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A scanner reading a file in memory with the given layout.
class ScannerOnBytes {
public:
    ScannerOnBytes(const Layout& layout, std::vector<std::uint8_t> bytes) {
        auto source = std::make_unique<ScriptedSource>(std::move(bytes));
        source_ = source.get();
        context.source_file.Attach(std::move(source));
        context.format_kind = layout.ansi ? 1 : 0;
        context.is_4k = layout.is_4k;
    }

    ScriptedSource& Source() { return *source_; }

    ReadingContext context;
    CDeletedItemScanner scanner{context};

private:
    ScriptedSource* source_ = nullptr;
};

// Scans one chunk of bytes at offset with a scanner of the layout that has no
// source file.
struct ChunkScan {
    explicit ChunkScan(const Layout& layout) {
        context.format_kind = layout.ansi ? 1 : 0;
        context.is_4k = layout.is_4k;
    }
    void Scan(const std::vector<std::uint8_t>& chunk, std::uint64_t offset = 0) {
        scanner.ScanChunk(chunk.data(), chunk.size(), offset);
    }
    ReadingContext context;
    CDeletedItemScanner scanner{context};
};

constexpr std::uint64_t kSlotBlockBid = 0x2468;
constexpr std::uint16_t kSlotBlockSize = 16;

// Writes a genuine block of 16 bytes over the first slot of a page at
// page_offset, its trailer ending the slot.
void WriteBlockInFirstSlot(std::vector<std::uint8_t>& page, const Layout& layout, std::uint64_t page_offset) {
    const BlockTrailerLayout& trailer = BlockTrailerLayoutFor(layout.rules);
    std::uint8_t* slot = page.data();
    std::fill_n(slot, trailer.slot_size, std::uint8_t{0});
    for (std::size_t i = 0; i < kSlotBlockSize; ++i) slot[i] = static_cast<std::uint8_t>(0x90 + i);
    WriteLe16(slot + trailer.cb_offset, kSlotBlockSize);
    WriteLe16(slot + trailer.sig_offset,
              static_cast<std::uint16_t>(ComputeBlockSig64(page_offset, kSlotBlockBid)));
    WriteLe32(slot + trailer.crc_offset, PstCrc32(0, slot, kSlotBlockSize));
    if (trailer.wide_bid) WriteLe64(slot + trailer.bid_offset, kSlotBlockBid);
    else WriteLe32(slot + trailer.bid_offset, static_cast<std::uint32_t>(kSlotBlockBid));
}

// A page whose first slot holds a genuine block and whose page type bytes are
// the ones given; sealed, its page trailer carries the CRC of its bytes.
std::vector<std::uint8_t> PageWithBlockTrailer(const Layout& layout, std::uint64_t page_offset,
                                               std::uint8_t type, std::uint8_t type_repeat, bool sealed = false) {
    std::vector<std::uint8_t> page(layout.page_size, 0);
    WriteBlockInFirstSlot(page, layout, page_offset);
    const std::size_t type_offset = BTreePageLayoutFor(layout.rules).type_offset;
    page[type_offset] = type;
    page[type_offset + 1] = type_repeat;
    if (sealed) SealPage(page, layout.rules);
    return page;
}

class LeafPagesOfEveryLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(LeafPagesOfEveryLayout, FolderAndMessageNodesGoToTheirListsWithFlagOne) {
    const Layout& layout = GetParam();
    const bool wide = layout.rules != PageRules::Ansi;
    const NbtEntry folder1{0x122, 0x104, 0x108, 0x122};
    const NbtEntry message1{0x200024, wide ? 0x1'0000'0010u : 0x10u, 0x14, 0x8022};
    const NbtEntry attachment{0x25, 0x18, 0, 0x200024};
    const NbtEntry search_folder{0x223, 0x1C, 0, 0x122};
    const NbtEntry associated{0x28, 0x20, 0, 0x8022};
    const NbtEntry folder2{0x8022, 0x24, wide ? 0x2'0000'0028u : 0x28u, 0x122};
    const NbtEntry message2{0x200044, 0x28, 0x2C, 0x8022};
    const std::vector<NbtEntry> page_nodes{folder1, message1, attachment, search_folder,
                                           associated, folder2, message2};

    std::vector<std::uint8_t> page = LeafPage(layout, page_nodes);
    if (wide) {
        // The upper half of the 8-byte NID field and the four bytes after the
        // parent NID are not part of the entry.
        page[5] = 0xEE;
        page[5 * 32 + 29] = 0xEE;
        SealPage(page, layout.rules);
    }
    // A stale copy of a leaf page in the second page of a chunk.
    std::vector<std::uint8_t> chunk(2 * layout.page_size, 0);
    Put(chunk, layout.page_size, page);
    ChunkScan scan(layout);
    scan.Scan(chunk, 7 * kChunk);

    EXPECT_EQ(ReadNodes(scan.scanner.folders), (std::vector<FoundNode>{{folder1, 1}, {folder2, 1}}));
    EXPECT_EQ(ReadNodes(scan.scanner.messages), (std::vector<FoundNode>{{message1, 1}, {message2, 1}}));
    EXPECT_EQ(scan.scanner.current_page_offset, 7 * kChunk + layout.page_size);
    EXPECT_EQ(scan.scanner.found_blocks.GetCount(), 0u);
}

// A folder's contents table node is kept by its NID, the newest of its
// copies (the highest data BID) winning, whatever page it stands on.
TEST_P(LeafPagesOfEveryLayout, ContentsTablesKeepTheirNewestNode) {
    const Layout& layout = GetParam();
    const NbtEntry newer{0x804E, 0x60, 0x64, 0};
    const NbtEntry older{0x804E, 0x40, 0x44, 0};
    const NbtEntry other{0x806E, 0x30, 0, 0};
    std::vector<std::uint8_t> chunk(2 * layout.page_size, 0);
    Put(chunk, 0, LeafPage(layout, {newer, other}));
    Put(chunk, layout.page_size, LeafPage(layout, {older}));
    ChunkScan scan(layout);
    scan.Scan(chunk, 0);
    const auto& tables = scan.scanner.contents_tables;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables.at(0x804E).bid_data, 0x60u);
    EXPECT_EQ(tables.at(0x804E).bid_sub, 0x64u);
    EXPECT_EQ(tables.at(0x806E).bid_data, 0x30u);
}

TEST_P(LeafPagesOfEveryLayout, OnlyASlotEqualToTheOneBeforeItIsSkipped) {
    const Layout& layout = GetParam();
    const NbtEntry a = Folder(1), b = Folder(2);
    NbtEntry a_other_parent = a;
    a_other_parent.parent_nid = 0x8022;
    const std::vector<NbtEntry> slots{a, a, b, a, a_other_parent, a_other_parent};
    const std::vector<std::uint8_t> page = LeafPage(layout, slots);

    // The same page twice: the second copy gives its nodes again.
    std::vector<std::uint8_t> chunk(2 * layout.page_size, 0);
    Put(chunk, 0, page);
    Put(chunk, layout.page_size, page);
    ChunkScan scan(layout);
    scan.Scan(chunk);

    const std::vector<NbtEntry> one_page{a, b, a, a_other_parent};
    std::vector<NbtEntry> expected = one_page;
    expected.insert(expected.end(), one_page.begin(), one_page.end());
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), expected);
}

TEST_P(LeafPagesOfEveryLayout, RefusedAndIntermediatePagesGiveNothing) {
    const Layout& layout = GetParam();
    const BTreePageLayout& trailer = BTreePageLayoutFor(layout.rules);
    const std::vector<NbtEntry> nodes{Folder(1), Folder(2), Folder(3)};
    struct Trailer {
        std::string what;
        std::uint8_t level;
        std::uint16_t count;
        std::uint16_t max_count;
        std::uint8_t entry_size;
    };
    const std::uint16_t leaf_max = trailer.nbt_leaf_max;
    const std::uint8_t leaf_size = trailer.nbt_leaf_entry_size;
    const Trailer cases[] = {
        {"intermediate page", 1, 3, trailer.other_max, trailer.other_entry_size},
        {"level 2 page", 2, 3, trailer.other_max, trailer.other_entry_size},
        {"higher level with the leaf pair", 1, 3, leaf_max, leaf_size},
        {"leaf with the intermediate pair", 0, 3, trailer.other_max, trailer.other_entry_size},
        {"wrong cEntMax", 0, 3, static_cast<std::uint16_t>(leaf_max - 1), leaf_size},
        {"wrong cbEnt", 0, 3, leaf_max, static_cast<std::uint8_t>(leaf_size + 4)},
        {"cEnt above cEntMax", 0, static_cast<std::uint16_t>(leaf_max + 1), leaf_max, leaf_size},
        {"zero trailer", 0, 0, 0, 0},
    };
    for (const Trailer& t : cases) {
        ChunkScan scan(layout);
        scan.Scan(NbtPage(layout, t.level, t.count, t.max_count, t.entry_size, nodes));
        EXPECT_EQ(scan.scanner.folders.GetCount(), 0u) << t.what;
        EXPECT_EQ(scan.scanner.found_blocks.GetCount(), 0u) << t.what;
    }
}

TEST_P(LeafPagesOfEveryLayout, AFinalPartShorterThanAPageIsNotScanned) {
    const Layout& layout = GetParam();
    std::vector<std::uint8_t> buffer(2 * layout.page_size, 0);
    Put(buffer, 0, LeafPage(layout, {Folder(1)}));
    Put(buffer, layout.page_size, LeafPage(layout, {Folder(2)}));
    ChunkScan scan(layout);
    scan.scanner.ScanChunk(buffer.data(), buffer.size() - 1, 0);
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), std::vector<NbtEntry>{Folder(1)});
}

TEST_P(LeafPagesOfEveryLayout, ALeafPagePartlyOverwrittenByABlockGivesBoth) {
    // A freed leaf page whose first slot was reused for a block: the block's
    // bytes replace the first entries, and the old page trailer no longer
    // matches the page.
    const Layout& layout = GetParam();
    const std::size_t overwritten = BlockTrailerLayoutFor(layout.rules).slot_size /
                                    BTreePageLayoutFor(layout.rules).nbt_leaf_entry_size;
    std::vector<NbtEntry> nodes;
    for (std::uint32_t i = 0; i < overwritten + 3; ++i) nodes.push_back(Folder(i + 1));
    std::vector<std::uint8_t> page = LeafPage(layout, nodes);
    const std::uint64_t page_offset = 5 * kChunk;
    WriteBlockInFirstSlot(page, layout, page_offset);

    ChunkScan scan(layout);
    scan.Scan(page, page_offset);
    const std::vector<NbtEntry> survivors(nodes.end() - 3, nodes.end());
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), survivors);
    std::uint64_t offset = 0, size = 0;
    EXPECT_TRUE(scan.scanner.FindFoundBlock(kSlotBlockBid, offset, size));
    EXPECT_EQ(offset, page_offset);
    EXPECT_EQ(size, kSlotBlockSize);
    EXPECT_EQ(scan.scanner.found_blocks.GetCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LeafPagesOfEveryLayout, ::testing::ValuesIn(kAllLayouts), LayoutName);

struct SlotCase {
    std::string name;
    Layout layout;
    std::uint16_t count;     // cEnt
    std::size_t written;     // distinct folder entries in the entry area
    std::size_t expected;    // nodes found
};

// 512-byte-layout pages are read slot by slot over the whole entry area, so
// stale entries beyond cEnt are found; 4K pages are read up to cEnt.
const SlotCase kSlotCases[] = {
    {"UnicodeStaleSlotsBeyondCount", kUnicode, 3, 5, 5},
    {"UnicodeEmptyPageStillReadsItsSlots", kUnicode, 0, 2, 2},
    {"UnicodeFullPage", kUnicode, 15, 15, 15},
    {"AnsiFullPage", kAnsi, 31, 31, 31},
    {"AnsiStaleSlotsBeyondCount", kAnsi, 1, 4, 4},
    {"AnsiOn4kPagesReadsTheAnsiEntryArea", kAnsiOn4kPages, 3, 31, 31},
    {"FourKReadsUpToCount", kFourK, 3, 5, 3},
    {"FourKFullPage", kFourK, 126, 126, 126},
};

class SlotsRead : public ::testing::TestWithParam<SlotCase> {};

TEST_P(SlotsRead, FromTheEntryAreaOrUpToCount) {
    const SlotCase& c = GetParam();
    std::vector<NbtEntry> nodes;
    for (std::uint32_t i = 0; i < c.written; ++i) nodes.push_back(Folder(i + 1));
    ChunkScan scan(c.layout);
    scan.Scan(LeafPage(c.layout, nodes, c.count));
    const std::vector<NbtEntry> expected(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(c.expected));
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), expected);
}

INSTANTIATE_TEST_SUITE_P(Pages, SlotsRead, ::testing::ValuesIn(kSlotCases),
                         [](const ::testing::TestParamInfo<SlotCase>& info) { return info.param.name; });

TEST(LostDeletedScan, FourKIntermediatePageGivesNoNodes) {
    const std::vector<NbtEntry> nodes{Folder(1), Folder(2)};
    ChunkScan scan(kFourK);
    scan.Scan(NbtPage(kFourK, 1, 2, 169, 24, nodes));
    EXPECT_EQ(scan.scanner.folders.GetCount(), 0u);
}

// ---- Which pages go to the orphan block search ----

struct TypeCase {
    std::string name;
    Layout layout;
    std::uint8_t type;
    std::uint8_t repeat;
    bool sealed;    // the page trailer's CRC matches the page
    bool searched;  // handed to the orphan block search
};

std::vector<TypeCase> TypeCases() {
    std::vector<TypeCase> cases;
    for (const Layout& layout : kAllLayouts) {
        const auto add = [&](const std::string& what, std::uint8_t type, std::uint8_t repeat, bool sealed,
                             bool searched) {
            cases.push_back({layout.name + "_" + what, layout, type, repeat, sealed, searched});
        };
        add("BlockBTree", kPageTypeBbt, kPageTypeBbt, true, false);
        add("NodeBTree", kPageTypeNbt, kPageTypeNbt, true, false);
        add("FreeMap", kPageTypeFreeMap, kPageTypeFreeMap, true, false);
        add("PageMap", kPageTypePageMap, kPageTypePageMap, true, false);
        add("AllocMap", kPageTypeAllocMap, kPageTypeAllocMap, true, false);
        add("FreePageMap", kPageTypeFreePageMap, kPageTypeFreePageMap, true, false);
        add("DensityList", kPageTypeDensityList, kPageTypeDensityList, true, false);
        // A B-tree or map page whose trailer CRC no longer matches has had
        // blocks written over it.
        add("OverwrittenBlockBTree", kPageTypeBbt, kPageTypeBbt, false, true);
        add("OverwrittenNodeBTree", kPageTypeNbt, kPageTypeNbt, false, true);
        add("OverwrittenAllocMap", kPageTypeAllocMap, kPageTypeAllocMap, false, true);
        add("Zero", 0x00, 0x00, true, true);
        add("Below", 0x7F, 0x7F, true, true);
        add("Above", 0x87, 0x87, true, true);
        add("FF", 0xFF, 0xFF, false, true);
        // The type byte must be confirmed by its repeat, except on 4K pages,
        // which have no repeat to check.
        const bool repeat_checked = layout.rules != PageRules::FourK;
        add("UnconfirmedBlockBTree", kPageTypeBbt, kPageTypeNbt, true, repeat_checked);
        add("UnconfirmedNodeBTree", kPageTypeNbt, 0x00, true, repeat_checked);
        add("UnconfirmedMap", kPageTypePageMap, 0x11, true, repeat_checked);
    }
    return cases;
}

class PageTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(PageTypes, OnlyPagesThatAreNoBTreeOrMapPageAreSearchedForBlocks) {
    const TypeCase& c = GetParam();
    const std::uint64_t page_offset = 3 * kChunk;
    ChunkScan scan(c.layout);
    scan.Scan(PageWithBlockTrailer(c.layout, page_offset, c.type, c.repeat, c.sealed), page_offset);
    EXPECT_EQ(scan.scanner.found_blocks.GetCount(), c.searched ? 1u : 0u);
    if (c.searched) {
        std::uint64_t offset = 0, size = 0;
        EXPECT_TRUE(scan.scanner.FindFoundBlock(kSlotBlockBid, offset, size));
        EXPECT_EQ(offset, page_offset);
        EXPECT_EQ(size, kSlotBlockSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, PageTypes, ::testing::ValuesIn(TypeCases()),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST(LostDeletedScan, AFourKPageOfTypeNodeBTreeIsTakenWithoutASecondCheck) {
    std::vector<std::uint8_t> page = LeafPage(kFourK, {Folder(1)});
    page[BTreePageLayoutFor(PageRules::FourK).type_offset + 1] = 0x00;
    ChunkScan scan(kFourK);
    scan.Scan(page);
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), std::vector<NbtEntry>{Folder(1)});

    // On the other layouts the same page has no type and gives no node.
    for (const Layout& layout : {kAnsi, kUnicode}) {
        std::vector<std::uint8_t> other = LeafPage(layout, {Folder(1)});
        other[BTreePageLayoutFor(layout.rules).type_offset + 1] = 0x00;
        ChunkScan other_scan(layout);
        other_scan.Scan(other);
        EXPECT_EQ(other_scan.scanner.folders.GetCount(), 0u) << layout.name;
    }
}

// ---- Reading the file ----

TEST(LostDeletedScan, WithoutASourceFileNothingIsReadOrShown) {
    ReadingContext context;
    CDeletedItemScanner scanner(context);
    testing::RecordingProgress progress;
    int polls = 0;
    scanner.progress = &progress;
    context.abort_poll = [&] { return ++polls > 100; };
    scanner.ScanFile();
    EXPECT_EQ(polls, 0);
    EXPECT_TRUE(progress.detail_lines.empty());
    EXPECT_TRUE(progress.percents.empty());

}

struct ReadCase {
    std::string name;
    std::uint64_t size;
    std::vector<Read> reads;
};

const ReadCase kReadCases[] = {
    {"ShorterThanAChunkIsReadWholeAsTheRemainder", 1000, {{0, 1000}}},
    {"WholeChunksOnlyReadNoRemainder", 3 * kChunk, {{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, kChunk}}},
    {"WholeChunksThenTheRemainder", 2 * kChunk + 700, {{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, 700}}},
    {"Empty", 0, {}},
};

class FileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FileReads, OneReadPerChunkInFileOrder) {
    const ReadCase& c = GetParam();
    ScannerOnBytes scan(kUnicode, std::vector<std::uint8_t>(c.size, 0));
    scan.scanner.ScanFile();
    EXPECT_EQ(scan.Source().reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileReads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(LostDeletedScan, NodesAreFoundInEveryChunkAndTheRemainder) {
    const Layout& layout = kFourK;
    std::vector<std::uint8_t> file(2 * kChunk + 2 * layout.page_size + 100, 0);
    Put(file, 0, LeafPage(layout, {Folder(1)}));
    Put(file, kChunk - layout.page_size, LeafPage(layout, {Folder(2)}));
    Put(file, kChunk, LeafPage(layout, {Folder(3)}));
    Put(file, 2 * kChunk + layout.page_size, LeafPage(layout, {Folder(4)}));
    ScannerOnBytes scan(layout, file);
    scan.scanner.ScanFile();
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)),
              (std::vector<NbtEntry>{Folder(1), Folder(2), Folder(3), Folder(4)}));
}

struct FaultCase {
    std::string name;
    std::size_t bytes_given;  // of the second chunk's read
    std::vector<NbtEntry> expected;
    std::uint64_t blocks;     // found by the orphan search
};

// The second chunk's read gives nothing or only its first bytes. Its other
// bytes must read as zeros, not as what the first chunk left in the buffer:
// the first chunk holds a leaf page at the same place within the chunk. A
// page of which only a part was read is scanned with zeros for the rest: the
// block whose trailer ends the first slot of the second page is found when
// that slot was read.
const FaultCase kFaultCases[] = {
    {"UnreadableChunkIsSkipped", 0, {Folder(1), Folder(3)}, 0},
    {"ShortReadScansOnlyWhatWasRead", 512, {Folder(1), Folder(2), Folder(3)}, 0},
    {"ShortReadWithinAPageScansItZeroFilled", 600, {Folder(1), Folder(2), Folder(3)}, 1},
};

class ChunkFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ChunkFaults, AChunkTheFileDoesNotGiveAddsNothing) {
    const FaultCase& c = GetParam();
    const Layout& layout = kUnicode;
    std::vector<std::uint8_t> file(3 * kChunk, 0);
    Put(file, 1024, LeafPage(layout, {Folder(1)}));
    Put(file, kChunk, LeafPage(layout, {Folder(2)}));
    Put(file, kChunk + 512, PageWithBlockTrailer(layout, kChunk + 512, 0, 0));
    Put(file, kChunk + 1024, LeafPage(layout, {Folder(5)}));
    Put(file, 2 * kChunk + 1024, LeafPage(layout, {Folder(3)}));
    ScannerOnBytes scan(layout, file);
    scan.Source().fail_from = kChunk;
    scan.Source().fail_to = 2 * kChunk;
    scan.Source().short_read_length = c.bytes_given;
    scan.scanner.ScanFile();
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), c.expected);
    EXPECT_EQ(scan.scanner.found_blocks.GetCount(), c.blocks);
    EXPECT_EQ(scan.Source().reads.size(), 3u) << "the scan goes on after the failed chunk";
}

INSTANTIATE_TEST_SUITE_P(Faults, ChunkFaults, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

TEST(LostDeletedScan, AStopKeepsWhatWasFoundAndStillScansTheRemainder) {
    const Layout& layout = kUnicode;
    std::vector<std::uint8_t> file(4 * kChunk + 512 + 100, 0);
    for (std::uint32_t j = 0; j < 4; ++j) Put(file, j * kChunk, LeafPage(layout, {Folder(j + 1)}));
    Put(file, 4 * kChunk, LeafPage(layout, {Folder(9)}));
    ScannerOnBytes scan(layout, file);
    int polls = 0;
    scan.context.abort_poll = [&] { return ++polls == 3; };  // stop at chunk 2's poll
    scan.scanner.ScanFile();

    EXPECT_EQ(polls, 3);
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), (std::vector<NbtEntry>{Folder(1), Folder(2), Folder(9)}));
    EXPECT_EQ(scan.Source().reads, (std::vector<Read>{{0, kChunk}, {kChunk, kChunk}, {4 * kChunk, 612}}));
}

// ---- Reading ahead ----

TEST(LostDeletedScan, LaterChunksAreReadOnAHelperThreadInFileOrder) {
    const Layout& layout = kUnicode;
    std::vector<std::uint8_t> file(3 * kChunk + 512, 0);
    for (std::uint32_t j = 0; j < 3; ++j) Put(file, j * kChunk + 1024, LeafPage(layout, {Folder(j + 1)}));
    Put(file, 3 * kChunk, LeafPage(layout, {Folder(9)}));
    ScannerOnBytes scan(layout, file);
    scan.scanner.ScanFile();

    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)),
              (std::vector<NbtEntry>{Folder(1), Folder(2), Folder(3), Folder(9)}));
    EXPECT_EQ(scan.Source().reads,
              (std::vector<Read>{{0, kChunk}, {kChunk, kChunk}, {2 * kChunk, kChunk}, {3 * kChunk, 512}}));
    ASSERT_EQ(scan.Source().threads.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(scan.Source().threads[i], std::this_thread::get_id()) << i;
}

TEST(LostDeletedScan, AFileOfOneReadIsReadByTheCaller) {
    ScannerOnBytes scan(kUnicode, std::vector<std::uint8_t>(kChunk, 0));
    scan.scanner.ScanFile();
    ASSERT_EQ(scan.Source().threads.size(), 1u);
    EXPECT_EQ(scan.Source().threads[0], std::this_thread::get_id());
}

// While chunk 2 is checked, the next chunk is being read ahead and a
// candidate block that starts in the unreadable chunk 1 has its CRC read from
// the file on the caller's thread: the two reads never run at once.
TEST(LostDeletedScan, TheFileIsNeverReadFromTwoThreadsAtOnce) {
    const Layout& layout = kUnicode;
    std::vector<std::uint8_t> file(4 * kChunk, 0);
    const BlockTrailerLayout& trailer = BlockTrailerLayoutFor(layout.rules);
    // The trailer ending chunk 2's first slot names a 100-byte block that
    // starts 64 bytes before the chunk; its signature is wrong.
    std::uint8_t* slot = &file[2 * kChunk];
    WriteLe16(slot + trailer.cb_offset, 100);
    WriteLe16(slot + trailer.sig_offset, 0x1234);
    WriteLe64(slot + trailer.bid_offset, 0x4444);
    ScannerOnBytes scan(layout, file);
    scan.Source().fail_from = kChunk;
    scan.Source().fail_to = 2 * kChunk;
    scan.Source().read_delay = std::chrono::milliseconds(5);
    scan.scanner.ScanFile();

    const std::vector<Read>& reads = scan.Source().reads;
    EXPECT_NE(std::find(reads.begin(), reads.end(), Read{2 * kChunk - 64, 100}), reads.end())
        << "the CRC test read the block";
    EXPECT_EQ(scan.Source().most_at_once.load(), 1);
}

// A block of cb bytes at ib whose trailer names bid, with a wrong signature
// (as a block copied from elsewhere has it) and a CRC that is right or not.
void WriteMovedBlock(std::vector<std::uint8_t>& file, const Layout& layout, std::uint64_t ib, std::uint16_t cb,
                     std::uint64_t bid, bool crc_right) {
    const BlockTrailerLayout& trailer = BlockTrailerLayoutFor(layout.rules);
    for (std::uint32_t i = 0; i < cb; ++i) file[ib + i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint64_t length = (cb + trailer.trailer_length + trailer.slot_size - 1) / trailer.slot_size *
                                 trailer.slot_size;
    std::uint8_t* slot = &file[ib + length - trailer.slot_size];
    WriteLe16(slot + trailer.cb_offset, cb);
    WriteLe16(slot + trailer.sig_offset, static_cast<std::uint16_t>(ComputeBlockSig64(ib, bid) ^ 0x5A5A));
    const std::uint32_t crc = PstCrc32(0, &file[ib], cb);
    WriteLe32(slot + trailer.crc_offset, crc_right ? crc : crc ^ 1);
    WriteLe64(slot + trailer.bid_offset, bid);
}

// Blocks proved by their CRC alone: one that begins in the chunk before the
// one holding its trailer, the longest a 4K block can be (it begins at the
// very start of the chunk before), one inside a chunk, and one whose CRC is
// wrong. Their CRCs come from the chunks already read: the file is read
// once, chunk by chunk, and nothing more.
TEST(LostDeletedScan, BlocksProvedByTheirCrcAreFoundFromTheChunksHeld) {
    const Layout& layout = kFourK;
    std::vector<std::uint8_t> file(5 * kChunk, 0);
    WriteMovedBlock(file, layout, 40 * 512, 60000, 0x1004, true);
    WriteMovedBlock(file, layout, 2 * kChunk + 4096, 3000, 0x1008, true);
    WriteMovedBlock(file, layout, 2 * kChunk + 20480, 1000, 0x100C, false);
    WriteMovedBlock(file, layout, 3 * kChunk, 65535, 0x1010, true);
    ScannerOnBytes scan(layout, file);
    scan.scanner.ScanFile();

    EXPECT_EQ(testing::ReadFoundBlocks(scan.scanner.found_blocks),
              (std::vector<testing::FoundBlock>{{0x1004, 40 * 512, 60000},
                                       {0x1008, 2 * kChunk + 4096, 3000},
                                       {0x1010, 3 * kChunk, 65535}}));
    std::vector<Read> chunk_reads;
    for (std::uint64_t j = 0; j < 5; ++j) chunk_reads.push_back({j * kChunk, kChunk});
    EXPECT_EQ(scan.Source().reads, chunk_reads);
}

TEST(LostDeletedScan, AFailureOfAReadAheadReachesTheCallerAndKeepsWhatWasFound) {
    const Layout& layout = kUnicode;
    std::vector<std::uint8_t> file(4 * kChunk, 0);
    for (std::uint32_t j = 0; j < 4; ++j) Put(file, j * kChunk, LeafPage(layout, {Folder(j + 1)}));
    ScannerOnBytes scan(layout, file);
    scan.Source().throw_at = 2 * kChunk;
    EXPECT_THROW(scan.scanner.ScanFile(), std::runtime_error);
    // The chunk before was checked while the failing read ran.
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), (std::vector<NbtEntry>{Folder(1), Folder(2)}));
    // The scanner is whole: a later scan reads the file again.
    scan.Source().throw_at = UINT64_MAX;
    scan.scanner.ScanFile();
    EXPECT_EQ(scan.scanner.folders.GetCount(), 6u);
}

TEST(LostDeletedScan, ARescanAppendsToTheListsFoundBefore) {
    const Layout& layout = kAnsi;
    std::vector<std::uint8_t> file(kChunk, 0);
    Put(file, 512, LeafPage(layout, {Folder(1), {0x200024, 0x10, 0, 0x122}}));
    ScannerOnBytes scan(layout, file);
    scan.scanner.ScanFile();
    scan.scanner.ScanFile();
    EXPECT_EQ(NodesOf(ReadNodes(scan.scanner.folders)), (std::vector<NbtEntry>{Folder(1), Folder(1)}));
    EXPECT_EQ(scan.scanner.messages.GetCount(), 2u);
}

// ---- What the user is shown ----

struct ProgressCase {
    std::string name;
    std::uint64_t size;
    std::vector<std::string> texts;
    std::vector<int> percents;
};

const ProgressCase kProgressCases[] = {
    {"ShorterThanAChunkShowsNothing", 60000, {}, {}},
    {"OneChunk", kChunk, {"Processing : 0 of 65536"}, {0}},
    {"FortyChunksShowAtZeroAndTwenty",
     40 * kChunk,
     {"Processing : 0 of 2621440", "Processing : 1310720 of 2621440"},
     {0, 50}},
    // The second number leaves out the part after the last whole chunk, and
    // the bar is never set to 100 by the scan.
    {"RemainderIsNotCounted",
     41 * kChunk + 300,
     {"Processing : 0 of 2686976", "Processing : 1310720 of 2686976", "Processing : 2621440 of 2686976"},
     {0, 48, 97}},
};

class ScanProgress : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ScanProgress, DetailLineAndBarEveryTwentyChunks) {
    const ProgressCase& c = GetParam();
    ScannerOnBytes scan(kUnicode, std::vector<std::uint8_t>(c.size, 0));
    testing::RecordingProgress progress;
    scan.scanner.progress = &progress;
    scan.scanner.ScanFile();
    EXPECT_EQ(progress.detail_lines, c.texts);
    EXPECT_EQ(progress.percents, c.percents);
    EXPECT_TRUE(progress.step_lines.empty());
    EXPECT_TRUE(progress.message_lines.empty());
    EXPECT_EQ(progress.steps, 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScanProgress, ::testing::ValuesIn(kProgressCases),
                         [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.name; });

TEST(LostDeletedScan, AStopBeforeTheFirstChunkShowsNothing) {
    ScannerOnBytes scan(kUnicode, std::vector<std::uint8_t>(3 * kChunk, 0));
    testing::RecordingProgress progress;
    scan.scanner.progress = &progress;
    scan.context.abort_poll = [] { return true; };
    scan.scanner.ScanFile();
    EXPECT_TRUE(progress.detail_lines.empty());
    EXPECT_TRUE(progress.percents.empty());
    EXPECT_TRUE(scan.Source().reads.empty());
}

}  // namespace
}  // namespace pst
