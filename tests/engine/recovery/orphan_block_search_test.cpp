// The orphan block search on small files built in the test: which trailers it
// takes, where it says their blocks start, and its lookups.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/recovery/deleted_item_scanner.h"
#include "platform/little_endian.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/pst_crc.h"
#include "support/found_blocks.h"

namespace pst {
namespace {

// A memory file that counts the reads made of it.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::vector<std::uint8_t> bytes) : memory_(std::move(bytes)) {}
    std::uint64_t Size() const override { return memory_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        ++reads;
        return memory_.ReadAt(offset, buffer);
    }
    int reads = 0;

private:
    MemoryByteSource memory_;
};

enum class Damage { None, Signature, Data, Both };

struct Layout {
    bool ansi;
    bool is_4k;
    std::uint64_t page_size;
};

constexpr Layout kAnsi{true, false, 512};
constexpr Layout kUnicode{false, false, 512};
constexpr Layout kFourK{false, true, 4096};
constexpr Layout kAnsiOn4kPages{true, true, 4096};

const BlockTrailerLayout& TrailerOf(const Layout& layout) {
    return BlockTrailerLayoutFor(ChoosePageRules(layout.ansi, layout.is_4k));
}

// Data bytes that never look like a trailer: every byte has its top bit set,
// so a slot of data has cb above 8,192 and, on 4K slots, a negative bid.
std::uint8_t DataByte(std::uint64_t i) { return static_cast<std::uint8_t>(0x80 | ((i * 37 + 11) & 0x7F)); }

// A file of bytes that never look like a trailer. (A zero background would
// not do: a slot whose only non-zero bytes give a plausible cb describes an
// all-zero block with CRC 0, and the CRC of zeros from initial value 0 is 0.)
std::vector<std::uint8_t> Background(std::size_t size) { return std::vector<std::uint8_t>(size, 0xC3); }

// Writes a block of cb data bytes at ib whose trailer ends the slot at
// ib + block_length, with a correct signature and CRC unless damaged.
void PlaceBlock(std::vector<std::uint8_t>& file, const Layout& layout, std::uint64_t ib,
                std::uint64_t block_length, std::uint16_t cb, std::uint64_t bid, Damage damage = Damage::None) {
    const BlockTrailerLayout& trailer = TrailerOf(layout);
    ASSERT_GE(block_length, trailer.slot_size);
    ASSERT_LE(ib + block_length, file.size());
    for (std::uint64_t i = 0; i < cb; ++i) file[ib + i] = DataByte(i + bid);
    std::uint32_t sig = ComputeBlockSig64(ib, bid) & 0xFFFF;
    const std::uint32_t crc = PstCrc32(0, file.data() + ib, cb);
    if (damage == Damage::Signature || damage == Damage::Both) sig ^= 0x5A5A;
    if ((damage == Damage::Data || damage == Damage::Both) && cb > 0) file[ib] ^= 0x01;

    std::uint8_t* slot = file.data() + ib + block_length - trailer.slot_size;
    WriteLe16(slot + trailer.cb_offset, cb);
    WriteLe16(slot + trailer.sig_offset, static_cast<std::uint16_t>(sig));
    WriteLe32(slot + trailer.crc_offset, crc);
    if (trailer.wide_bid) {
        WriteLe64(slot + trailer.bid_offset, bid);
    } else {
        WriteLe32(slot + trailer.bid_offset, static_cast<std::uint32_t>(bid));
    }
}

using testing::FoundBlock;

std::vector<FoundBlock> ReadFoundBlocks(CDeletedItemScanner& scanner) {
    return testing::ReadFoundBlocks(scanner.found_blocks);
}

// A scanner reading a memory file with the given layout.
class ScannerOnBytes {
public:
    ScannerOnBytes(const Layout& layout, std::vector<std::uint8_t> bytes) : layout_(layout) {
        auto source = std::make_unique<CountingSource>(std::move(bytes));
        source_ = source.get();
        context.source_file.Attach(std::move(source));
        context.format_kind = layout.ansi ? 1 : 0;
        context.is_4k = layout.is_4k;
    }

    // Scans the page of the file that starts at page_offset.
    void ScanPageAt(std::uint64_t page_offset) {
        std::vector<std::uint8_t> page(layout_.page_size);
        context.source_file.ReadZeroFilled(page_offset, page);
        const int reads_before = source_->reads;
        scanner.current_page_offset = page_offset;
        scanner.ScanBlockTrailers(page.data(), page.size());
        search_reads += source_->reads - reads_before;
    }

    void ScanWholeFile() {
        for (std::uint64_t offset = 0; offset + layout_.page_size <= context.source_file.Size(); offset += layout_.page_size) {
            ScanPageAt(offset);
        }
    }

    ReadingContext context;
    CDeletedItemScanner scanner{context};
    int search_reads = 0;  // reads made by the search itself

private:
    Layout layout_;
    CountingSource* source_ = nullptr;
};

struct TrailerCase {
    std::string name;
    Layout layout;
    std::uint16_t cb;
    std::uint64_t block_length;  // cb plus trailer, in whole slots
    std::uint64_t bid;
    Damage damage;
    bool found;
};

class TrailerCases : public ::testing::TestWithParam<TrailerCase> {};

TEST_P(TrailerCases, TakesOnlyGenuineTrailers) {
    const TrailerCase& c = GetParam();
    const std::uint64_t ib = 8192;
    const std::uint64_t slot_end = ib + c.block_length;
    const std::uint64_t page_offset = (slot_end - 1) / c.layout.page_size * c.layout.page_size;
    std::vector<std::uint8_t> file = Background(page_offset + 2 * c.layout.page_size);
    PlaceBlock(file, c.layout, ib, c.block_length, c.cb, c.bid, c.damage);

    ScannerOnBytes run(c.layout, file);
    run.ScanPageAt(page_offset);
    const std::vector<FoundBlock> found = ReadFoundBlocks(run.scanner);
    if (c.found) {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (FoundBlock{c.bid, ib, c.cb}));
    } else {
        EXPECT_TRUE(found.empty());
    }
}

const TrailerCase kTrailerCases[] = {
    {"AnsiSignature", kAnsi, 100, 128, 0x24, Damage::None, true},
    {"AnsiCbZero", kAnsi, 0, 64, 0x24, Damage::None, false},
    {"AnsiCb8192", kAnsi, 8192, 8256, 0x24, Damage::None, true},
    {"AnsiCb8193", kAnsi, 8193, 8256, 0x24, Damage::None, false},
    {"AnsiSignatureDamagedCrcGood", kAnsi, 100, 128, 0x24, Damage::Signature, true},
    {"AnsiDataDamagedSignatureGood", kAnsi, 100, 128, 0x24, Damage::Data, true},
    {"AnsiBothDamaged", kAnsi, 100, 128, 0x24, Damage::Both, false},
    {"UnicodeSignature", kUnicode, 100, 128, 0x1234, Damage::None, true},
    // Only the low halves of ib and bid enter the signature.
    {"UnicodeBidWithHighHalf", kUnicode, 100, 128, 0x0000000700001234ull, Damage::None, true},
    {"UnicodeCbZero", kUnicode, 0, 64, 0x1234, Damage::None, false},
    {"UnicodeCb8192", kUnicode, 8192, 8256, 0x1234, Damage::None, true},
    {"UnicodeCb8193", kUnicode, 8193, 8256, 0x1234, Damage::None, false},
    {"UnicodeSignatureDamagedCrcGood", kUnicode, 100, 128, 0x1234, Damage::Signature, true},
    {"UnicodeDataDamagedSignatureGood", kUnicode, 100, 128, 0x1234, Damage::Data, true},
    {"UnicodeBothDamaged", kUnicode, 100, 128, 0x1234, Damage::Both, false},
    {"FourKSignature", kFourK, 100, 512, 0x1234, Damage::None, true},
    {"FourKCbAbove8192", kFourK, 20000, 20480, 0x1234, Damage::None, true},
    {"FourKLargestCb", kFourK, 65535, 66048, 0x1234, Damage::Signature, true},
    {"FourKCbZero", kFourK, 0, 512, 0x1234, Damage::None, false},
    {"FourKBidZero", kFourK, 100, 512, 0, Damage::None, false},
    {"FourKBidTopBitSet", kFourK, 100, 512, 0x8000000000001234ull, Damage::None, false},
    {"FourKSignatureDamagedCrcGood", kFourK, 100, 512, 0x1234, Damage::Signature, true},
    // No file reaches a BID with its top byte set: such a slot is not summed,
    // but a matching signature still proves it.
    {"UnicodeUnreachableBidByCrc", kUnicode, 100, 128, 0x0100000000001234ull, Damage::Signature, false},
    {"UnicodeUnreachableBidBySignature", kUnicode, 100, 128, 0x0100000000001234ull, Damage::None, true},
    {"UnicodeHighestReachableBidByCrc", kUnicode, 100, 128, 0x00FF000000001234ull, Damage::Signature, true},
    {"FourKUnreachableBidByCrc", kFourK, 100, 512, 0x7F00000000001234ull, Damage::Signature, false},
    {"FourKDataDamagedSignatureGood", kFourK, 100, 512, 0x1234, Damage::Data, true},
    {"FourKBothDamaged", kFourK, 100, 512, 0x1234, Damage::Both, false},
    {"AnsiRulesOn4kPages", kAnsiOn4kPages, 100, 128, 0x24, Damage::None, true},
    {"AnsiRulesOn4kPagesByCrc", kAnsiOn4kPages, 3000, 3072, 0x24, Damage::Signature, true},
};

INSTANTIATE_TEST_SUITE_P(Slots, TrailerCases, ::testing::ValuesIn(kTrailerCases),
                         [](const ::testing::TestParamInfo<TrailerCase>& info) { return info.param.name; });

struct LengthCase {
    Layout layout;
    std::uint16_t cb;
    std::uint64_t block_length;
};

TEST(OrphanBlockSearch, BlockLengthIsCbPlusTrailerInWholeSlots) {
    const LengthCase cases[] = {
        {kAnsi, 52, 64},     {kAnsi, 53, 128},     {kUnicode, 48, 64},
        {kUnicode, 49, 128}, {kFourK, 488, 512},   {kFourK, 489, 1024},
    };
    for (const LengthCase& c : cases) {
        // The trailer ends the second slot of the page at 8,192; the block
        // starts block_length before that.
        const std::uint64_t slot_end = 8192 + 2 * TrailerOf(c.layout).slot_size;
        const std::uint64_t ib = slot_end - c.block_length;
        std::vector<std::uint8_t> file = Background(8192 + c.layout.page_size);
        PlaceBlock(file, c.layout, ib, c.block_length, c.cb, 0x40);
        ScannerOnBytes run(c.layout, file);
        run.ScanPageAt(8192);
        EXPECT_EQ(ReadFoundBlocks(run.scanner), (std::vector<FoundBlock>{{0x40, ib, c.cb}}))
            << "cb " << c.cb << " length " << c.block_length;
    }
}

TEST(OrphanBlockSearch, BlockThatWouldStartBeforeTheFileIsPassedOver) {
    struct Case {
        Layout layout;
        std::uint64_t slot_end;
        std::uint16_t cb;
        bool found;
    };
    const Case cases[] = {
        {kAnsi, 64, 100, false},     // 128 bytes would end at 64
        {kAnsi, 128, 120, false},    // 192 bytes would end at 128
        {kAnsi, 128, 116, true},     // exactly 128 bytes: the block starts at 0
        {kUnicode, 64, 49, false},
        {kFourK, 512, 489, false},   // 1,024 bytes would end at 512
        {kFourK, 512, 488, true},
    };
    for (const Case& c : cases) {
        const BlockTrailerLayout& trailer = TrailerOf(c.layout);
        std::vector<std::uint8_t> file(c.layout.page_size, 0);
        for (std::uint64_t i = 0; i < c.slot_end; ++i) file[i] = DataByte(i);
        // A trailer whose signature is right for the offset the block would
        // have if offsets wrapped around, and whose CRC is that of the bytes
        // at the file's start.
        const std::uint64_t used = std::uint64_t{c.cb} + trailer.trailer_length;
        const std::uint64_t length = (used + trailer.slot_size - 1) / trailer.slot_size * trailer.slot_size;
        const std::uint64_t wrapped_ib = c.slot_end - length;
        std::uint8_t* slot = file.data() + c.slot_end - trailer.slot_size;
        WriteLe16(slot + trailer.cb_offset, c.cb);
        WriteLe16(slot + trailer.sig_offset, static_cast<std::uint16_t>(ComputeBlockSig64(wrapped_ib, 0x40)));
        WriteLe32(slot + trailer.crc_offset, PstCrc32(0, file.data(), c.cb));
        if (trailer.wide_bid) {
            WriteLe64(slot + trailer.bid_offset, 0x40);
        } else {
            WriteLe32(slot + trailer.bid_offset, 0x40);
        }
        ScannerOnBytes run(c.layout, file);
        run.ScanPageAt(0);
        const std::vector<FoundBlock> found = ReadFoundBlocks(run.scanner);
        if (c.found) {
            EXPECT_EQ(found, (std::vector<FoundBlock>{{0x40, 0, c.cb}}));
        } else {
            EXPECT_TRUE(found.empty()) << "slot end " << c.slot_end << " cb " << c.cb;
        }
    }
}

TEST(OrphanBlockSearch, SlotsOfZerosArePassedOverWithoutReading) {
    for (const Layout& layout : {kAnsi, kUnicode, kFourK, kAnsiOn4kPages}) {
        ScannerOnBytes run(layout, std::vector<std::uint8_t>(4 * layout.page_size, 0));
        run.ScanWholeFile();
        EXPECT_EQ(run.search_reads, 0);
        EXPECT_EQ(run.scanner.found_blocks.GetCount(), 0u);
    }
}

TEST(OrphanBlockSearch, PagesOfRandomBytesGiveNothing) {
    std::mt19937_64 random(20240611);
    std::vector<std::uint8_t> file(65536);
    for (auto& b : file) b = static_cast<std::uint8_t>(random());
    for (const Layout& layout : {kAnsi, kUnicode, kFourK, kAnsiOn4kPages}) {
        ScannerOnBytes run(layout, file);
        run.ScanWholeFile();
        EXPECT_EQ(run.scanner.found_blocks.GetCount(), 0u);
        // Slots whose random cb passes the size test cost a CRC read.
        EXPECT_GT(run.search_reads, 0);
    }
}

TEST(OrphanBlockSearch, BlockStartingOnAnEarlierPageIsFoundOncePerScanOfItsTrailerPage) {
    std::vector<std::uint8_t> file = Background(4096);
    PlaceBlock(file, kAnsi, 1024, 1024, 1000, 0x88);  // trailer on the page at 1,536
    ScannerOnBytes run(kAnsi, file);
    run.ScanPageAt(1024);
    EXPECT_EQ(run.scanner.found_blocks.GetCount(), 0u) << "the page holding only data gives nothing";
    run.ScanPageAt(1536);
    run.ScanPageAt(1536);
    EXPECT_EQ(ReadFoundBlocks(run.scanner), (std::vector<FoundBlock>{{0x88, 1024, 1000}, {0x88, 1024, 1000}}));
}

TEST(OrphanBlockSearch, RecordsBlocksInTrailerOrderAcrossTheThreeLists) {
    std::vector<std::uint8_t> file = Background(4096);
    PlaceBlock(file, kUnicode, 512, 128, 100, 0x2000);   // slot 1 of the page at 512
    PlaceBlock(file, kUnicode, 640, 320, 300, 0x1000);   // slot 6
    ScannerOnBytes run(kUnicode, file);
    run.ScanWholeFile();
    EXPECT_EQ(ReadFoundBlocks(run.scanner),
              (std::vector<FoundBlock>{{0x2000, 512, 100}, {0x1000, 640, 300}}));

    CFoundBlockLists& lists = run.scanner.found_blocks;
    lists.offset.BeginRead();
    lists.id.BeginRead();
    lists.size.BeginRead();
    std::uint64_t offset = 0, bid = 0;
    std::uint16_t size = 0;
    ASSERT_TRUE(lists.offset.GetNext(&offset) && lists.id.GetNext(&bid) && lists.size.GetNext(&size));
    EXPECT_EQ(offset, 512u);
    EXPECT_EQ(bid, 0x2000u);
    EXPECT_EQ(size, 100u);
}

TEST(OrphanBlockSearch, AnsiBidIsWidenedWithAZeroHighHalf) {
    std::vector<std::uint8_t> file = Background(2048);
    PlaceBlock(file, kAnsi, 512, 64, 40, 0xFFFFFFF0u);
    ScannerOnBytes run(kAnsi, file);
    run.ScanWholeFile();
    EXPECT_EQ(ReadFoundBlocks(run.scanner), (std::vector<FoundBlock>{{0x00000000FFFFFFF0ull, 512, 40}}));
}

TEST(OrphanBlockSearch, CrcTestComparesOnlyCompleteReads) {
    std::vector<std::uint8_t> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = DataByte(i);
    // The CRC of the 100 bytes followed by 28 zeros: what a read into a
    // zero-filled buffer would give for 128 bytes at 0.
    std::vector<std::uint8_t> padded = bytes;
    padded.resize(128, 0);
    const std::uint32_t padded_crc = PstCrc32(0, padded.data(), 128);
    const std::uint32_t crc = PstCrc32(0, bytes.data(), 100);
    const std::uint32_t tail_crc = PstCrc32(0, bytes.data() + 60, 40);

    ScannerOnBytes run(kAnsi, bytes);
    EXPECT_TRUE(run.scanner.CheckBlockCrc(0, 100, crc));
    EXPECT_TRUE(run.scanner.CheckBlockCrc(60, 40, tail_crc));
    EXPECT_FALSE(run.scanner.CheckBlockCrc(0, 100, crc ^ 1));
    EXPECT_FALSE(run.scanner.CheckBlockCrc(0, 128, padded_crc)) << "short read";
    EXPECT_FALSE(run.scanner.CheckBlockCrc(200, 0, 0)) << "no bytes to check";
    EXPECT_FALSE(run.scanner.CheckBlockCrc(UINT64_MAX - 10, 40, tail_crc)) << "offset past any file";
    EXPECT_FALSE(run.scanner.CheckBlockCrc(0, 0x10001, crc)) << "larger than any block";

    ReadingContext no_file;
    CDeletedItemScanner without_file(no_file);
    EXPECT_FALSE(without_file.CheckBlockCrc(0, 100, crc));
}

TEST(OrphanBlockSearch, PageAtTheTopOfTheOffsetRangeEndsTheSearch) {
    std::vector<std::uint8_t> page(512, 0);
    // A trailer in every slot; the slots' ends would not fit in 64 bits.
    for (std::size_t slot = 0; slot < 8; ++slot) WriteLe16(page.data() + slot * 64 + 52, 40);
    ReadingContext context;
    context.format_kind = 1;
    CDeletedItemScanner scanner(context);
    scanner.current_page_offset = UINT64_MAX - 200;
    scanner.ScanBlockTrailers(page.data(), page.size());
    EXPECT_EQ(scanner.found_blocks.GetCount(), 0u);
}

TEST(OrphanBlockSearch, LookupsAnswerFirstRecordedAndAllInOrder) {
    std::vector<std::uint8_t> file = Background(4096);
    PlaceBlock(file, kAnsi, 512, 128, 100, 0x44);   // an older copy
    PlaceBlock(file, kAnsi, 1024, 64, 20, 0x48);
    PlaceBlock(file, kAnsi, 2048, 256, 200, 0x44);  // the newer copy
    ScannerOnBytes run(kAnsi, file);
    run.ScanWholeFile();
    CDeletedItemScanner& scanner = run.scanner;

    std::uint64_t offset = 0, size = 0;
    ASSERT_TRUE(scanner.FindFoundBlock(0x44, offset, size));
    EXPECT_EQ(offset, 512u);
    EXPECT_EQ(size, 100u);

    std::vector<std::uint64_t> offsets{7}, sizes{9};  // appended to, not replaced
    EXPECT_TRUE(scanner.CollectFoundBlocks(0x44, offsets, sizes));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t>{7, 512, 2048}));
    EXPECT_EQ(sizes, (std::vector<std::uint64_t>{9, 100, 200}));

    offset = 123;
    size = 456;
    EXPECT_FALSE(scanner.FindFoundBlock(0x4C, offset, size));
    EXPECT_EQ(offset, 123u);
    EXPECT_EQ(size, 456u);
    EXPECT_TRUE(scanner.CollectFoundBlocks(0x4C, offsets, sizes));
    EXPECT_EQ(offsets.size(), 3u);
    EXPECT_EQ(sizes.size(), 3u);
}

}  // namespace
}  // namespace pst
