/*
 * Checks PstCrc32 against fixed vectors, a bit-at-a-time reference and zlib, and shows that one
 * call's result can serve as the next call's initial value. It also pins ComputeBlockSig's fold of
 * offset and block id into 16 bits, and checks that its 64-bit form agrees on low halves. Finally
 * it checks that CrcZeroAdvance joins the CRCs of two parts and that Series matches single
 * advances. PstCrc32 inverts neither on entry nor on exit: it returns the raw register, so no
 * bytes give back the initial value.
 */
#include "engine/ndb/pst_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace pst {
namespace {

// An independent bit-at-a-time CRC of the same definition.
std::uint32_t BitwiseCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    // Each byte is xored into the low bits, then shifted out one bit at a time, xoring the
    // constant whenever a 1 leaves. Like PstCrc32, there is no inversion at either end.
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : (crc >> 1);
    }
    return crc;
}

std::uint32_t CrcOfText(std::uint32_t initial, const std::string& text) {
    return PstCrc32(initial, reinterpret_cast<const std::uint8_t*>(text.data()),
                    static_cast<std::uint32_t>(text.size()));
}

TEST(PstCrc32, KnownVectors) {
    struct Case {
        std::uint32_t initial;
        std::string text;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {0, "", 0},                              // no bytes: the initial value
        {0x12345678, "", 0x12345678},
        // The standard CRC-32 check value 0xCBF43926 is taken with initial
        // 0xFFFFFFFF and a final inversion; without the inversion it is its
        // complement.
        {0xFFFFFFFF, "123456789", ~0xCBF43926u},
        {0xFFFFFFFF, "The quick brown fox jumps over the lazy dog", ~0x414FA339u},
        {0xFFFFFFFF, "a", ~0xE8B7BE43u},
        {0, "123456789", 0x2DFD2D88u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CrcOfText(c.initial, c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(PstCrc32, EqualsBytewiseAndZlibOnRandomDataAtEveryAlignment) {
    std::mt19937 random(1234);
    std::vector<std::uint8_t> bytes(4096 + 16);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12, 15, 16, 17, 63, 64, 65, 511, 4096};
    // Starts 0 to 7 with lengths up to 4096 stay inside the buffer's 16 spare bytes. A fresh
    // random initial value for each case tests that it is carried through.
    for (std::size_t start = 0; start < 8; ++start) {
        for (const std::size_t length : lengths) {
            const std::uint32_t initial = static_cast<std::uint32_t>(random());
            const std::uint8_t* data = bytes.data() + start;
            const std::uint32_t got = PstCrc32(initial, data, static_cast<std::uint32_t>(length));
            ASSERT_EQ(got, BitwiseCrc(initial, data, length)) << "start " << start << " length " << length;
            // zlib's crc32 inverts on entry and exit.
            const auto zlib = static_cast<std::uint32_t>(
                ::crc32(~initial & 0xFFFFFFFFu, data, static_cast<uInt>(length)));
            // Complementing zlib's result undoes its final inversion. The mask on ~initial keeps
            // the starting value to 32 bits when zlib's integer type is wider.
            ASSERT_EQ(got, ~zlib) << "start " << start << " length " << length;
        }
    }
}

TEST(PstCrc32, ContinuesAcrossSplitInput) {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::uint32_t whole = PstCrc32(0, bytes.data(), 1000);
    const std::uint32_t first = PstCrc32(0, bytes.data(), 333);
    // Passing the CRC of the first 333 bytes as the initial value must continue over the remaining
    // 667 as if the 1000 were one run.
    EXPECT_EQ(PstCrc32(first, bytes.data() + 333, 667), whole);
}

TEST(ComputeBlockSig, FoldsTheXorOfOffsetAndBid) {
    struct Case {
        std::uint32_t ib, bid, expected;
    };
    // The cases show the result is the high 16 bits of ib ^ bid xored with the low 16. For
    // example, 0xFFFF0000 ^ 0x0000FFFF is 0xFFFFFFFF, and 0xFFFF ^ 0xFFFF gives 0.
    const Case cases[] = {
        {0, 0, 0},
        {0x00004400, 0x00000004, 0x4404},          // x = 0x4404, no high half
        {0x12345678, 0, 0x1234 ^ 0x5678},
        {0xFFFF0000, 0x0000FFFF, 0x0000},          // x = 0xFFFFFFFF folds to 0
        {0xABCD0000, 0x00001234, 0xABCD ^ 0x1234},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeBlockSig(c.ib, c.bid), c.expected) << std::hex << c.ib << ' ' << c.bid;
        EXPECT_LE(ComputeBlockSig(c.ib, c.bid), 0xFFFFu);
    }
}

TEST(ComputeBlockSig64, OnlyTheLowHalvesCount) {
    // Only the low 16 bits of each result are compared. For the second pair the low halves are
    // 0x4400 and 0x4, giving 0x4404 as in the 32-bit case.
    const std::uint64_t values[][2] = {
        {0x0000000000004400ull, 0x4ull},
        {0x1234567800004400ull, 0xABCDEF0000000004ull},
        {0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull},
        {0x0000000112345678ull, 0x0000000287654321ull},
    };
    for (const auto& v : values) {
        EXPECT_EQ(ComputeBlockSig64(v[0], v[1]) & 0xFFFF,
                  ComputeBlockSig(static_cast<std::uint32_t>(v[0]), static_cast<std::uint32_t>(v[1])) & 0xFFFF);
    }
}

TEST(CrcZeroAdvance, JoinsTheCrcsOfTwoParts) {
    std::mt19937 random(77);
    std::vector<std::uint8_t> bytes(3000);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    // Advancing the first part's register over as many zeros as the second part has, then xoring
    // the second part's CRC from zero, gives the whole CRC. Splits at 0 and 3000 leave one part
    // empty.
    for (const std::uint32_t split : {0u, 1u, 3u, 64u, 1000u, 2999u, 3000u}) {
        const std::uint32_t first = PstCrc32(0, bytes.data(), split);
        const std::uint32_t second = PstCrc32(0, bytes.data() + split, 3000 - split);
        EXPECT_EQ(CrcZeroAdvance(3000 - split).Apply(first) ^ second, PstCrc32(0, bytes.data(), 3000))
            << "split at " << split;
    }
}

TEST(CrcZeroAdvance, ASeriesEqualsTheSingleAdvances) {
    for (const std::uint64_t step : {0u, 1u, 3u, 64u, 512u}) {
        // Series(step, 20) must hold 20 advances, the nth covering step * n zeros. n = 0 and step
        // 0 must act as the identity.
        const std::vector<CrcZeroAdvance> series = CrcZeroAdvance::Series(step, 20);
        ASSERT_EQ(series.size(), 20u);
        for (std::size_t n = 0; n < series.size(); ++n) {
            const std::uint32_t crc = 0x1234567u * static_cast<std::uint32_t>(n + 1);
            EXPECT_EQ(series[n].Apply(crc), CrcZeroAdvance(step * n).Apply(crc)) << "step " << step << " n " << n;
        }
    }
}

}  // namespace
}  // namespace pst
