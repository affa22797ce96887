// A block's stored trailer and what the CRC check makes of a block in each
// layout: intact, hit by noise, or freed and then partly taken by a later
// block (whose place the old trailer still names).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "engine/ndb/block_reader.h"
#include "engine/ndb/block_trailer.h"
#include "engine/ndb/pst_crc.h"
#include "platform/little_endian.h"

namespace pst {
namespace {

// Writes a block's data and its trailer where the layout puts them.
void PlaceBlockWithTrailer(std::vector<std::uint8_t>& file, PageRules rules, std::uint64_t offset, std::uint64_t bid,
                       const std::vector<std::uint8_t>& data) {
    // The layout supplies the slot size, the offsets of each trailer field and whether the bid is
    // stored in 64 bits; every write below is relative to the start of the trailer slot.
    const BlockTrailerLayout& layout = BlockTrailerLayoutFor(rules);
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    // The trailer fields sit in the last slot the block spans: for the fixture's old block, whose
    // span is four slots (checked by ReadsTheFieldsTheWriterStored), that slot starts at offset +
    // 3 * slot.
    const std::uint64_t slot = offset + BlockSpan(rules, data.size()) - layout.slot_size;
    std::uint8_t* at = file.data() + slot;
    WriteLe16(at + layout.cb_offset, static_cast<std::uint16_t>(data.size()));
    // Only the low 16 bits of ComputeBlockSig64 over the place and the bid are stored, so the same
    // data under another bid or at another offset carries a different signature.
    WriteLe16(at + layout.sig_offset, static_cast<std::uint16_t>(ComputeBlockSig64(offset, bid)));
    // The CRC covers the data bytes alone, seeded with 0.
    WriteLe32(at + layout.crc_offset, PstCrc32(0, data.data(), static_cast<std::uint32_t>(data.size())));
    // Without wide_bid the bid is cut to 32 bits, which kOldBid and all the later bids in these
    // tests fit.
    if (layout.wide_bid) {
        WriteLe64(at + layout.bid_offset, bid);
    } else {
        WriteLe32(at + layout.bid_offset, static_cast<std::uint32_t>(bid));
    }
}

// Seeded, so every run yields the same bytes; each seed used here gives its own noise.
std::vector<std::uint8_t> TrailerTestNoise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

struct TrailerLayoutCase {
    PageRules rules;
    const char* name;
};

// Each test starts from a noise file holding one old block of four slots at OldAt(), placed by
// SetUp.
class BlockTrailerIn : public ::testing::TestWithParam<TrailerLayoutCase> {
protected:
    PageRules Rules() const { return GetParam().rules; }
    std::uint64_t Slot() const { return BlockTrailerLayoutFor(Rules()).slot_size; }
    std::uint64_t TrailerLength() const { return BlockTrailerLayoutFor(Rules()).trailer_length; }

    // What CheckBlockCrc and LaterBlockWrittenOver say of the old block,
    // read at its place, in file.
    std::pair<ReadStatus, bool> Check(const std::vector<std::uint8_t>& file) {
        ReadingContext context;
        // Ansi maps to format_kind 1 and every other layout to 0; only FourK sets is_4k.
        context.format_kind = Rules() == PageRules::Ansi ? 1 : 0;
        context.is_4k = Rules() == PageRules::FourK;
        context.source_file.Attach(std::make_unique<MemoryByteSource>(file));
        std::vector<std::uint8_t> bytes(old_data.size());
        (void)context.source_file.ReadZeroFilled(OldAt(), bytes);
        // The copy keeps what was read, because CheckBlockCrc takes bytes by reference and an
        // Absent verdict empties them.
        const std::vector<std::uint8_t> read = bytes;
        // Any verdict other than Absent must leave bytes exactly as read, as the expectation below
        // checks.
        const ReadStatus status = CheckBlockCrc(context, kOldBid, OldAt(), bytes);
        // Bytes another block took are not given as this block's.
        EXPECT_EQ(bytes, status.IsAbsent() ? std::vector<std::uint8_t>{} : read);
        // Pairs the CRC verdict with whether LaterBlockWrittenOver sees another block over the old
        // block's span.
        return {status, LaterBlockWrittenOver(context.source_file, Rules(), OldAt(), old_data.size(), kOldBid)};
    }

    // An old block of four slots, in a file of random bytes.
    void SetUp() override {
        // Sixteen slots plus 8192 bytes of seed-7 noise leave room for the blocks placed one slot
        // before the old one and for the whole span after it.
        file = TrailerTestNoise(static_cast<std::size_t>(16 * Slot() + 8192), 7);
        // Five bytes short of filling four slots together with the trailer, so the span is exactly
        // four slots while the last slot keeps a few spare bytes.
        old_data = TrailerTestNoise(static_cast<std::size_t>(4 * Slot() - TrailerLength() - 5), 8);
        PlaceBlockWithTrailer(file, Rules(), OldAt(), kOldBid, old_data);
    }

    // The old block starts at the fifth slot, so a block placed at OldAt() - Slot() still lies
    // inside the file.
    std::uint64_t OldAt() const { return 4 * Slot(); }
    static constexpr std::uint64_t kOldBid = 0x1234;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> old_data;
};

TEST_P(BlockTrailerIn, ReadsTheFieldsTheWriterStored) {
    ReadingContext context;
    context.source_file.Attach(std::make_unique<MemoryByteSource>(file));
    // Every field must come back as PlaceBlockWithTrailer stored it.
    const auto trailer = ReadStoredBlockTrailer(context.source_file, Rules(), OldAt(), old_data.size());
    ASSERT_TRUE(trailer.has_value());
    EXPECT_EQ(trailer->size, old_data.size());
    EXPECT_EQ(trailer->bid, kOldBid);
    EXPECT_EQ(trailer->sig, ComputeBlockSig64(OldAt(), kOldBid));
    EXPECT_EQ(trailer->crc, PstCrc32(0, old_data.data(), static_cast<std::uint32_t>(old_data.size())));
    EXPECT_EQ(BlockSpan(Rules(), old_data.size()), 4 * Slot());
    // BlockSpan rounds the data plus trailer up to whole slots: slot - trailer bytes fill one slot
    // exactly, and one byte more needs two.
    EXPECT_EQ(BlockSpan(Rules(), Slot() - TrailerLength()), Slot());
    EXPECT_EQ(BlockSpan(Rules(), Slot() - TrailerLength() + 1), 2 * Slot());
    // A trailer the file does not hold whole is no trailer.
    file.resize(static_cast<std::size_t>(OldAt() + 4 * Slot() - 1));
    ReadingContext cut;
    cut.source_file.Attach(std::make_unique<MemoryByteSource>(file));
    EXPECT_FALSE(ReadStoredBlockTrailer(cut.source_file, Rules(), OldAt(), old_data.size()).has_value());
}

TEST_P(BlockTrailerIn, TellsAnIntactBlockANoisyOneAndOneALaterBlockTookApart) {
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> change;
        ReadStatus status;
        bool written_over;
    };
    const std::uint64_t at = OldAt();
    const std::uint64_t slot = Slot();
    const std::uint64_t trailer = TrailerLength();
    const PageRules rules = Rules();
    // A case lists its change to the file and the two verdicts Check must then give.
    const std::vector<Case> cases = {
        {"intact", [](std::vector<std::uint8_t>&) {}, ReadStatus::Found(), false},
        {"noise in its data",
         [&](std::vector<std::uint8_t>& bytes) { bytes[at + slot + 3] ^= 0x5A; },
         ReadStatus::Damaged(ReadDamage::kChecksumMismatch), false},
        {"a later one-slot block at its start",
         [&](std::vector<std::uint8_t>& bytes) {
             // slot - trailer - 3 bytes fit in one slot, so this trailer, for bid 0x2048, lands in
             // the old block's first slot.
             PlaceBlockWithTrailer(bytes, rules, at, 0x2048, TrailerTestNoise(slot - trailer - 3, 9));
         },
         ReadStatus::Absent(), true},
        {"a later block starting before it and ending in its second slot",
         [&](std::vector<std::uint8_t>& bytes) {
             // 3 * slot - trailer bytes fill three slots exactly, so starting one slot early this
             // block ends at the close of the old block's second slot.
             PlaceBlockWithTrailer(bytes, rules, at - slot, 0x2050, TrailerTestNoise(3 * slot - trailer, 10));
         },
         ReadStatus::Absent(), true},
        {"a later block ending in its third slot",
         [&](std::vector<std::uint8_t>& bytes) {
             // 2 * slot - trailer - 1 bytes span two slots, so starting at the old block's second
             // slot this block ends in its third.
             PlaceBlockWithTrailer(bytes, rules, at + slot, 0x2058, TrailerTestNoise(2 * slot - trailer - 1, 11));
         },
         ReadStatus::Absent(), true},
        {"noise shaped as a trailer whose CRC fails",
         [&](std::vector<std::uint8_t>& bytes) {
             PlaceBlockWithTrailer(bytes, rules, at, 0x2060, TrailerTestNoise(slot - trailer - 3, 12));
             // Flipping a data byte after writing makes the later block fail its own CRC, so it is
             // not taken as a block that overwrote the old one.
             bytes[at + 1] ^= 0x01;
         },
         ReadStatus::Damaged(ReadDamage::kChecksumMismatch), false},
        {"an older copy of the same block at its start",
         [&](std::vector<std::uint8_t>& bytes) {
             // A trailer that names the old block's own bid does not count as another block, so
             // the verdict is only damage.
             PlaceBlockWithTrailer(bytes, rules, at, kOldBid, TrailerTestNoise(slot - trailer - 3, 13));
         },
         ReadStatus::Damaged(ReadDamage::kChecksumMismatch), false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case starts again from the unchanged fixture file.
        std::vector<std::uint8_t> changed = file;
        test.change(changed);
        const auto [status, written_over] = Check(changed);
        EXPECT_EQ(status, test.status);
        EXPECT_EQ(written_over, test.written_over);
    }
}

// The parameter's name becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Layouts, BlockTrailerIn,
                         ::testing::Values(TrailerLayoutCase{PageRules::Ansi, "Ansi"}, TrailerLayoutCase{PageRules::Unicode, "Unicode"},
                                           TrailerLayoutCase{PageRules::FourK, "FourK"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pst
