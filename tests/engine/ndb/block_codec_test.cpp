/*
 * Checks the block codec's two byte encodings and its zlib inflation with round trips, fixed
 * expected values and hostile input. The encodings are tested by encoding and decoding buffers in
 * place under each method and key, by comparing the vector and byte-at-a-time permute paths, and
 * by showing that other methods and a null buffer leave bytes alone. Inflation is tested on whole,
 * cut and padded streams, on streams that are not valid, and on a stream whose output would pass
 * kMaxInflatedSize. The helpers build seeded random bytes and zlib streams, so every run sees the
 * same input.
 */
#include "engine/ndb/block_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <zlib.h>

namespace pst {
namespace {

// A fixed seed gives the same bytes on every run. Each byte is the low 8 bits of one mt19937 draw.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
}

// compressBound gives the worst-case output size, and compress2 at level 6 lowers size to the
// bytes it wrote, so the resize trims the buffer to the stream. EXPECT_EQ is used because gtest's
// ASSERT macros cannot sit in a function that returns a value.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<std::uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

TEST(BlockCodec, PermuteAndCyclicRoundTrip) {
    const auto plain = RandomBytes(8192, 1);
    // Methods 1 and 2 are the two encodings; the reader tests name them permute and cyclic. The
    // keys run up to the largest 32-bit value. EXPECT_NE shows that encoding changed at least one
    // of the 8192 random bytes.
    for (std::uint32_t method : {1u, 2u}) {
        for (std::uint32_t key : {0u, 4u, 0x12345678u, 0xFFFFFFFFu}) {
            auto bytes = plain;
            EncodeBlock(bytes.data(), bytes.size(), key, method);
            EXPECT_NE(bytes, plain);
            DecodeBlock(bytes.data(), bytes.size(), key, method);
            EXPECT_EQ(bytes, plain) << "method " << method << " key " << key;
        }
    }
}

TEST(BlockCodec, PermuteIsASubstitutionOfEachByte) {
    // Every byte value maps to a distinct byte: the table is a permutation.
    std::vector<std::uint8_t> all(256);
    // iota fills the buffer with 0..255, so decoding it in place gives the table's image of every
    // byte value. Finding 0..255 again after sorting proves that no two inputs share an output.
    std::iota(all.begin(), all.end(), 0);
    DecodeBlock(all.data(), all.size(), 0, kCryptPermute);
    std::vector<std::uint8_t> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 256; ++i) ASSERT_EQ(sorted[i], i);
    // The published table's first entry: encoding 0 gives 0x41.
    std::uint8_t zero = 0;
    EncodeBlock(&zero, 1, 0, kCryptPermute);
    EXPECT_EQ(zero, 0x41);
}

// The permute substitution 64 bytes at a time (where the processor has it)
// against the byte-at-a-time one: every length around the vector width and
// a whole block, at an unaligned start, with the bytes on either side of the
// range left alone.
TEST(BlockCodec, PermuteGivesTheSameBytesWithAndWithoutTheVectorPath) {
    // The buffer is length+3 bytes with the data starting at index 1. The start is therefore off
    // by one from the allocation, and guard bytes sit at index 0, length+1 and length+2.
    constexpr std::uint8_t kGuard = 0xA5;
    const auto plain = RandomBytes(8192 + 130, 7);
    std::vector<std::size_t> lengths;
    // Lengths 0 to 200 cover every remainder of a 64-byte stride more than three times over. The
    // extra lengths sit on either side of 256 and of an 8192-byte block.
    for (std::size_t n = 0; n <= 200; ++n) lengths.push_back(n);
    for (std::size_t n : {255u, 256u, 257u, 8191u, 8192u, 8193u, 8192u + 127u}) lengths.push_back(n);
    for (bool encode : {false, true}) {
        for (std::size_t length : lengths) {
            std::vector<std::uint8_t> bytewise(length + 3, kGuard);
            std::copy_n(plain.begin(), length, bytewise.begin() + 1);
            std::vector<std::uint8_t> vector = bytewise;
            // AllowVectorBlockCodec returns the setting it replaces. That value is passed back at
            // the end of the iteration so the choice does not leak into other tests.
            const bool before = AllowVectorBlockCodec(false);
            if (encode) {
                EncodeBlock(bytewise.data() + 1, length, 0, kCryptPermute);
            } else {
                DecodeBlock(bytewise.data() + 1, length, 0, kCryptPermute);
            }
            AllowVectorBlockCodec(true);
            if (encode) {
                EncodeBlock(vector.data() + 1, length, 0, kCryptPermute);
            } else {
                DecodeBlock(vector.data() + 1, length, 0, kCryptPermute);
            }
            AllowVectorBlockCodec(before);
            // ASSERT stops at the first length that differs, so one fault does not flood the
            // output with hundreds of failures.
            ASSERT_EQ(vector, bytewise) << (encode ? "encoding " : "decoding ") << length << " bytes";
            EXPECT_EQ(vector.front(), kGuard);
            EXPECT_EQ(vector[length + 1], kGuard);
            EXPECT_EQ(vector.back(), kGuard);
        }
    }
}

TEST(BlockCodec, CyclicDependsOnKeyAndPosition) {
    // Both buffers are all zeros, so any difference between them comes only from the key (4
    // against 8). A difference between a[0] and a[1] comes only from the position in the buffer.
    std::vector<std::uint8_t> a(16, 0), b(16, 0);
    DecodeBlock(a.data(), a.size(), 4, kCryptCyclic);
    DecodeBlock(b.data(), b.size(), 8, kCryptCyclic);
    EXPECT_NE(a, b);
    EXPECT_NE(a[0], a[1]) << "the key advances byte by byte";
}

TEST(BlockCodec, OtherMethodsAndNullChangeNothing) {
    auto bytes = RandomBytes(64, 2);
    const auto before = bytes;
    // Methods 0, 3 and 0xFF lie outside 1 and 2. The null call gives a length of 10 with method 1,
    // and it must return without touching memory.
    DecodeBlock(bytes.data(), bytes.size(), 4, 0);
    DecodeBlock(bytes.data(), bytes.size(), 4, 3);
    DecodeBlock(bytes.data(), bytes.size(), 4, 0xFF);
    DecodeBlock(nullptr, 10, 4, 1);
    EXPECT_EQ(bytes, before);
}

TEST(Inflate, WholeCutAndTrailingGarbage) {
    // Random bytes do not compress, so the stream here is slightly larger than the 100000 plain
    // bytes.
    const auto plain = RandomBytes(100000, 3);  // larger than any block buffer
    auto compressed = Compress(plain);
    ASSERT_TRUE(LooksZlibCompressed(compressed));
    EXPECT_EQ(InflateBlock(compressed), plain);

    auto cut = compressed;
    // Half the stream decodes to whatever output zlib produced before the input ran out. The
    // output must be a non-empty, strict prefix of the plain data.
    cut.resize(cut.size() / 2);
    const auto prefix = InflateBlock(cut);
    EXPECT_GT(prefix.size(), 0u);
    EXPECT_LT(prefix.size(), plain.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), plain.begin()));

    auto garbage = compressed;
    // Five bytes after the end of the zlib stream are ignored, and the full plain data still comes
    // back.
    garbage.insert(garbage.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(InflateBlock(garbage), plain);
}

TEST(Inflate, HeaderOnlyAndNonsenseGiveNothing) {
    // A zlib header alone, a header followed by invalid deflate data, and empty input all give an
    // empty result rather than an error.
    EXPECT_TRUE(InflateBlock(std::vector<std::uint8_t>{0x78, 0x9C}).empty());
    EXPECT_TRUE(InflateBlock(std::vector<std::uint8_t>{0x78, 0x9C, 0xFF, 0xFF, 0xFF}).empty());
    EXPECT_TRUE(InflateBlock({}).empty());
}

TEST(Inflate, ABombStopsAtTheCap) {
    // 64 MiB of zeros inflates to exactly kMaxInflatedSize bytes. This shows the output is cut at
    // the cap and not dropped, and it implies the cap is at most 64 MiB.
    const std::vector<std::uint8_t> zeros(64u << 20, 0);  // compresses to about 64 KiB
    const auto bomb = Compress(zeros);
    EXPECT_EQ(InflateBlock(bomb).size(), kMaxInflatedSize);
}

}  // namespace
}  // namespace pst
