// CRCs of ranges of a stream read front to back, answered from the CRC
// window: every answer equals the plain CRC of the range's bytes, and ranges
// the window cannot reach are refused.
#include "engine/recovery/range_crc_window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/ndb/pst_crc.h"

namespace pst {
namespace {

constexpr std::uint64_t kUnit = RangeCrcWindow::kUnit;

class Stream {
public:
    // A stream of size bytes whose first byte is at offset start.
    Stream(std::uint64_t start, std::size_t size) : start_(start), bytes_(size) {
        std::mt19937 random(static_cast<std::uint32_t>(size));
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(random());
    }
    const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + (offset - start_); }
    std::uint32_t Crc(std::uint64_t begin, std::uint64_t end) const {
        return PstCrc32(0, At(begin), static_cast<std::uint32_t>(end - begin));
    }
    // The range's CRC from the window, with its tail taken from the stream.
    bool WindowCrc(const RangeCrcWindow& window, std::uint64_t begin, std::uint64_t end, std::uint32_t& crc) const {
        return window.RangeCrc(begin, end, At(end - end % kUnit), crc);
    }

private:
    std::uint64_t start_;
    std::vector<std::uint8_t> bytes_;
};

TEST(RangeCrcWindow, RangesFedInUnevenPiecesHaveThePlainCrc) {
    const std::uint64_t start = 3 * 65536;
    const Stream stream(start, 40000);
    RangeCrcWindow window;
    window.Restart(start);
    // Pieces of whole units; the partial unit at the end of the last piece is
    // not taken.
    std::uint64_t fed = start;
    for (const std::size_t piece : {64u, 640u, 0u, 6400u, 32768u, 100u}) {
        window.Feed(stream.At(fed), piece);
        fed += piece / kUnit * kUnit;
    }
    EXPECT_EQ(window.Begin(), start);
    EXPECT_EQ(window.End(), fed);

    struct Case {
        std::uint64_t begin, end;
    };
    const Case cases[] = {
        {start, start},               {start, start + 1},          {start, start + 64},
        {start + 64, start + 704},    {start + 640, start + 7000}, {start + 7040, start + 7040 + 8192 + 7},
        {start, fed},                 {fed - 64, fed},             {fed, fed + 36},
    };
    for (const Case& c : cases) {
        std::uint32_t crc = 0;
        ASSERT_TRUE(stream.WindowCrc(window, c.begin, c.end, crc)) << c.begin - start << ".." << c.end - start;
        EXPECT_EQ(crc, stream.Crc(c.begin, c.end)) << c.begin - start << ".." << c.end - start;
    }
}

TEST(RangeCrcWindow, RangesOutOfReachAreRefused) {
    const Stream stream(0, 64 * 10 + 10);
    RangeCrcWindow window;
    window.Restart(0);
    window.Feed(stream.At(0), 64 * 10);
    std::uint32_t crc = 0;
    EXPECT_FALSE(stream.WindowCrc(window, 1, 64, crc)) << "begin not on a unit boundary";
    EXPECT_FALSE(stream.WindowCrc(window, 128, 64, crc)) << "begin after end";
    EXPECT_FALSE(window.RangeCrc(0, 64 * 11, stream.At(64 * 10), crc)) << "the last whole unit was not fed";
    EXPECT_TRUE(stream.WindowCrc(window, 0, 64 * 10 + 10, crc)) << "a tail after the last boundary is fine";
}

TEST(RangeCrcWindow, TheOldestBoundariesAreForgotten) {
    const std::size_t history = RangeCrcWindow::kHistoryUnits * kUnit;
    const Stream stream(0, history + 64 * 100);
    RangeCrcWindow window;
    window.Restart(0);
    window.Feed(stream.At(0), history + 64 * 100);
    EXPECT_EQ(window.End(), history + 64 * 100);
    EXPECT_EQ(window.Begin(), 64 * 100u);
    std::uint32_t crc = 0;
    EXPECT_FALSE(stream.WindowCrc(window, 64 * 99, 64 * 200, crc));
    ASSERT_TRUE(stream.WindowCrc(window, 64 * 100, window.End(), crc)) << "the longest range kept";
    EXPECT_EQ(crc, stream.Crc(64 * 100, window.End()));
}

TEST(RangeCrcWindow, ARestartForgetsTheStreamBeforeIt) {
    const Stream stream(0, 64 * 20);
    RangeCrcWindow window;
    window.Restart(0);
    window.Feed(stream.At(0), 64 * 10);
    window.Restart(64 * 12);
    EXPECT_EQ(window.Begin(), 64 * 12u);
    EXPECT_EQ(window.End(), 64 * 12u);
    window.Feed(stream.At(64 * 12), 64 * 8);
    std::uint32_t crc = 0;
    EXPECT_FALSE(stream.WindowCrc(window, 64 * 4, 64 * 14, crc));
    ASSERT_TRUE(stream.WindowCrc(window, 64 * 12, 64 * 19 + 5, crc));
    EXPECT_EQ(crc, stream.Crc(64 * 12, 64 * 19 + 5));
}

}  // namespace
}  // namespace pst
