// Reading through a view that keeps the bytes around its last reads: every
// read gives what the source gives (at its end too), blocks side by side
// cost one read of the source, scattered ones one read each, and whole
// pages go on to the source's page cache.
#include "platform/nearby_read_view.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/byte_source.h"

namespace pst {
namespace {

// A source in memory that counts its reads.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(std::size_t size) : bytes_(size) {
        for (std::size_t i = 0; i < size; ++i) bytes_[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    }
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        ++reads;
        return Copy(offset, buffer);
    }
    // What a read gives, not counted.
    std::size_t Copy(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
        if (offset >= bytes_.size()) return 0;
        const std::size_t got = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, buffer.begin());
        return got;
    }
    int reads = 0;

private:
    std::vector<std::uint8_t> bytes_;
};

// The bytes and count a read through view gives, against the source's own.
void ExpectSameRead(NearbyReadView& view, const CountingSource& source, std::uint64_t offset, std::size_t size) {
    std::vector<std::uint8_t> through(size, 0xEE), direct(size, 0xEE);
    const std::size_t got = view.ReadAt(offset, through);
    const std::size_t expected = source.Copy(offset, direct);
    ASSERT_EQ(got, expected) << "at " << offset << ", " << size << " bytes";
    EXPECT_EQ(through, direct) << "at " << offset << ", " << size << " bytes";
}

TEST(NearbyReadView, EveryReadGivesWhatTheSourceGives) {
    constexpr std::size_t kSize = 1u << 20;
    CountingSource source(kSize + 123);
    NearbyReadView view(source);
    std::mt19937 random(7);
    std::uint64_t at = 4096;
    for (int i = 0; i < 40000; ++i) {
        // Mostly small steps either way, now and then a jump, the end of the
        // source and past it; a quarter of the reads whole pages.
        const int kind = static_cast<int>(random() % 10);
        if (kind < 8) {
            at = std::min<std::uint64_t>(at + random() % 6000, kSize + 200) - std::min<std::uint64_t>(at, random() % 3000);
        } else if (kind < 9) {
            at = random() % (kSize + 300);
        } else {
            at = kSize + 123 - random() % 700;
        }
        const bool page = random() % 4 == 0;
        const std::size_t page_size = random() % 2 == 0 ? 512 : 4096;
        const std::size_t size = random() % 8 == 0 ? 1 + random() % 20000 : 1 + random() % 3000;
        ExpectSameRead(view, source, page ? at & ~std::uint64_t{511} : at, page ? page_size : size);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(NearbyReadView, BlocksSideBySideCostOneReadScatteredOnesOneEach) {
    CountingSource source(8u << 20);
    std::vector<std::uint8_t> block(1500);
    {
        // Items written one after another, each read as its subnode block,
        // its own block and its recipients below it.
        NearbyReadView view(source);
        for (std::uint64_t item = 0; item < 100; ++item) {
            const std::uint64_t base = (1u << 20) + item * 2100;
            view.ReadAt(base + 2000, std::span(block).first(32));
            view.ReadAt(base + 400, block);
            view.ReadAt(base, std::span(block).first(320));
        }
        EXPECT_LE(view.SourceReads(), 12u) << "300 reads of blocks side by side";
    }
    {
        // An attachment's data blocks of nearly 8 KiB each, one after
        // another: a few to a window, not every other one read alone.
        NearbyReadView view(source);
        std::vector<std::uint8_t> data(8176);
        for (std::uint64_t at = 1u << 20; at < (1u << 20) + 128 * 8192; at += 8192) view.ReadAt(at, data);
        EXPECT_LE(view.SourceReads(), 32u) << "128 data blocks side by side";
    }
    {
        // Blocks 300 KiB apart: each read alone.
        NearbyReadView view(source);
        for (std::uint64_t item = 0; item < 20; ++item) view.ReadAt(item * (300u << 10), block);
        EXPECT_EQ(view.SourceReads(), 20u);
    }
    {
        // Pairs of near blocks far from the next pair: no window is read
        // after one served nothing.
        NearbyReadView view(source);
        for (std::uint64_t pair = 0; pair < 20; ++pair) {
            view.ReadAt(pair * (300u << 10), block);
            view.ReadAt(pair * (300u << 10) + 9000, block);
        }
        EXPECT_LE(view.SourceReads(), 40u);
    }
}

// A lookup reads the same root and inner pages every time (the source's
// page cache keeps them) and then a leaf; leaves next to each other come in
// windows of their own.
TEST(NearbyReadView, ThePagesOfLookupsGoOnToTheSourceButLeavesSideBySide) {
    CountingSource source(2u << 20);
    NearbyReadView view(source);
    std::vector<std::uint8_t> page(512);
    const std::uint64_t root = 512 * 1000, inner = 512 * 1500;
    for (std::uint64_t leaf = 0; leaf < 256; ++leaf) {
        view.ReadAt(root, page);
        view.ReadAt(inner, page);
        ExpectSameRead(view, source, 512 * (1800 + leaf), 512);
    }
    // The first leaf alone, the others in windows of 32 pages, then 64 and
    // more.
    EXPECT_LE(view.SourceReads(), 2u * 256 + 1 + 8) << "root, inner page, and leaves in windows";
}

}  // namespace
}  // namespace pst
