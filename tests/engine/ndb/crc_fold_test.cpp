// The CRC arithmetic on unreduced prefixes, at every folding level this
// processor offers: each answer must equal the plain CRC of the same bytes.
#include "engine/ndb/crc_fold.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/ndb/pst_crc.h"

namespace pst {
namespace {

// Seeding the generator makes each test see the same bytes on every run; only the low byte of each
// 32-bit draw is kept.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Runs the test body at one folding level and restores the limit after it.
class AtFoldLevel : public ::testing::TestWithParam<CrcFoldLevel> {
protected:
    // A level above what AvailableCrcFoldLevel reports is skipped rather than forced.
    // LimitCrcFoldLevel returns the limit it replaces, which is kept for TearDown.
    void SetUp() override {
        if (GetParam() > AvailableCrcFoldLevel()) GTEST_SKIP() << "the processor cannot fold at this level";
        previous_ = LimitCrcFoldLevel(GetParam());
    }
    // When SetUp skipped, LimitCrcFoldLevel was never called and previous_ still holds its
    // default, so the same availability check keeps TearDown from applying it.
    void TearDown() override {
        if (GetParam() <= AvailableCrcFoldLevel()) LimitCrcFoldLevel(previous_);
    }

private:
    // Only read after SetUp has overwritten it with the limit in force before the test.
    CrcFoldLevel previous_ = CrcFoldLevel::Avx512;
};

TEST_P(AtFoldLevel, PstCrc32EqualsTheTableCrcAtEveryLengthAndAlignment) {
    const std::vector<std::uint8_t> bytes = RandomBytes(1200, 1);
    // Starts 0 to 4 move the data off any alignment. The lengths sit on and beside 64, 128 and
    // 512, where a folding loop may change from wide blocks to a byte tail. Length 0 must return
    // the initial value. The 1200 bytes cover start 4 plus length 1100.
    for (std::size_t start = 0; start < 5; ++start) {
        for (std::size_t length : {0, 1, 63, 64, 65, 127, 128, 200, 511, 512, 1100}) {
            // The initial value changes with the start and is zero at start 0, so a wrong use of
            // the initial register shows.
            const std::uint32_t initial = static_cast<std::uint32_t>(start * 0x9E3779B9u);
            ASSERT_EQ(PstCrc32(initial, bytes.data() + start, static_cast<std::uint32_t>(length)),
                      crc_detail::TableCrc(initial, bytes.data() + start, length))
                << "start " << start << " length " << length;
        }
    }
}

TEST_P(AtFoldLevel, EveryPrefixStandsForTheCrcOfTheBytesBeforeIt) {
    const std::vector<std::uint8_t> bytes = RandomBytes(64 * 40, 2);
    // A default-made prefix stands for no bytes, so its register is zero.
    CrcPrefix prefix;
    EXPECT_EQ(CrcPrefixRegister(prefix), 0u) << "the empty prefix";
    std::vector<CrcPrefix> after(40);
    // Fed in three uneven parts: the prefix carries over between calls.
    AdvanceCrcPrefix(prefix, bytes.data(), 7, after.data());
    AdvanceCrcPrefix(prefix, bytes.data() + 64 * 7, 0, nullptr);
    AdvanceCrcPrefix(prefix, bytes.data() + 64 * 7, 33, after.data() + 7);
    for (std::size_t u = 0; u < after.size(); ++u) {
        // after[u] follows u + 1 units, so it matches the CRC from zero of 64 * (u + 1) bytes; for
        // example, u = 0 covers the first 64 bytes.
        ASSERT_EQ(CrcPrefixRegister(after[u]), PstCrc32(0, bytes.data(), static_cast<std::uint32_t>(64 * (u + 1))))
            << "after unit " << u;
    }
    EXPECT_EQ(CrcPrefixRegister(prefix), CrcPrefixRegister(after.back()));
}

TEST_P(AtFoldLevel, ARangeBetweenTwoPrefixesWithItsTailHasThePlainCrc) {
    // Eight spare units let the cases at kMaxCrcRangeUnits begin at unit 3 or 7. The extra 64
    // bytes leave room for a tail after the last unit.
    constexpr std::size_t kUnits = kMaxCrcRangeUnits + 8;
    const std::vector<std::uint8_t> bytes = RandomBytes(64 * kUnits + 64, 3);
    std::vector<CrcPrefix> at(kUnits + 1);  // at[k]: the prefix of the first k units
    // AdvanceCrcPrefix advances at[0] itself to the end of all units, so it is reset to the empty
    // prefix afterwards.
    AdvanceCrcPrefix(at[0], bytes.data(), kUnits, at.data() + 1);
    at[0] = CrcPrefix{};

    struct Case {
        std::size_t begin_unit, units, tail;
    };
    // Ranges with zero units are tail-only, with tails of 1, 3 and 4 around a 4-byte word. The
    // last two cases reach the longest range allowed.
    const Case cases[] = {
        {0, 0, 0},  {5, 0, 0},  {5, 0, 1},    {5, 0, 3},   {5, 0, 4},   {5, 0, 63},
        {0, 1, 0},  {3, 1, 17}, {2, 128, 0},  {9, 128, 9}, {1, 130, 62}, {0, 1032, 33},
        {7, kMaxCrcRangeUnits, 0}, {3, kMaxCrcRangeUnits, 63},
    };
    for (const Case& c : cases) {
        const std::uint8_t* tail = bytes.data() + 64 * (c.begin_unit + c.units);
        // For {3, 1, 17} the range is bytes 192 to 272: one unit between at[3] and at[4], then a
        // 17-byte tail. The expected value is the CRC from zero of those 81 bytes.
        const std::uint32_t crc = CrcOfRange(at[c.begin_unit], at[c.begin_unit + c.units], c.units, tail, c.tail);
        const std::uint32_t expected = PstCrc32(0, bytes.data() + 64 * c.begin_unit,
                                                static_cast<std::uint32_t>(64 * c.units + c.tail));
        EXPECT_EQ(crc, expected) << "begin unit " << c.begin_unit << ", " << c.units << " units, tail " << c.tail;
    }
}

TEST_P(AtFoldLevel, ATailAtTheVeryEndOfABufferIsReadWithinIt) {
    // The tail's bytes are the last of their allocation, so a read past them
    // would show under the address sanitizer.
    const std::vector<std::uint8_t> bytes = RandomBytes(64 * 3, 4);
    // at[0] stays the empty prefix, and the advance over two units fills at[1] and at[2].
    std::vector<CrcPrefix> at(3);
    CrcPrefix prefix;
    AdvanceCrcPrefix(prefix, bytes.data(), 2, at.data() + 1);
    for (std::size_t tail = 1; tail < 64; ++tail) {
        // Copying the tail into its own vector makes its allocation end exactly at the tail's last
        // byte.
        std::vector<std::uint8_t> last(bytes.begin() + 128, bytes.begin() + 128 + static_cast<std::ptrdiff_t>(tail));
        EXPECT_EQ(CrcOfRange(at[0], at[2], 2, last.data(), tail),
                  PstCrc32(0, bytes.data(), static_cast<std::uint32_t>(128 + tail)))
            << "tail " << tail;
    }
}

// Applying CrcZeroAdvance(n) must equal running the register over n zero bytes. Length 0 leaves it
// unchanged, and 69999 still fits in the 70000 zeros.
TEST_P(AtFoldLevel, AZeroAdvanceMovesARegisterOverZeroBytes) {
    const std::vector<std::uint8_t> zeros(70000, 0);
    for (std::uint64_t length : {0, 1, 3, 4, 5, 8, 64, 100, 4096, 65536, 69999}) {
        const std::uint32_t crc = 0xDEADBEEFu ^ static_cast<std::uint32_t>(length);
        EXPECT_EQ(CrcZeroAdvance(length).Apply(crc), PstCrc32(crc, zeros.data(), static_cast<std::uint32_t>(length)))
            << "length " << length;
    }
}

// Gives each instance a readable name. "Unknown" is reached only for a value outside the three
// enumerators.
std::string LevelName(const ::testing::TestParamInfo<CrcFoldLevel>& info) {
    switch (info.param) {
        case CrcFoldLevel::Tables: return "Tables";
        case CrcFoldLevel::Clmul: return "Clmul";
        case CrcFoldLevel::Avx512: return "Avx512";
    }
    return "Unknown";
}

// All three levels are instantiated on every machine; those the processor lacks are skipped in
// SetUp.
INSTANTIATE_TEST_SUITE_P(Levels, AtFoldLevel,
                         ::testing::Values(CrcFoldLevel::Tables, CrcFoldLevel::Clmul, CrcFoldLevel::Avx512),
                         LevelName);

}  // namespace
}  // namespace pst
