// The bytes the whole-file scan holds (the chunk checked and the one before
// it) and the CRCs of candidate blocks answered from them: every answer is
// the plain CRC of the range, whatever order ranges come in, and a range
// whose bytes are not all held is refused.
#include "engine/scan_view.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/pst_crc.h"

namespace pst {
namespace {

constexpr std::uint64_t kChunk = 65536;

// A file of random bytes, held a chunk at a time as the scan holds it.
class File {
public:
    explicit File(std::size_t size) : bytes_(size) {
        std::mt19937 random(7);
        for (auto& b : bytes_) b = static_cast<std::uint8_t>(random());
    }
    ScanView::Piece Chunk(std::uint64_t index, std::uint64_t length = kChunk) const {
        return {bytes_.data() + index * kChunk, index * kChunk, length};
    }
    std::uint32_t Crc(std::uint64_t begin, std::uint64_t end) const {
        return PstCrc32(0, bytes_.data() + begin, static_cast<std::uint32_t>(end - begin));
    }
    const std::uint8_t* At(std::uint64_t offset) const { return bytes_.data() + offset; }

private:
    std::vector<std::uint8_t> bytes_;
};

struct RangeCase {
    std::string name;
    std::uint64_t begin;
    std::uint64_t end;
    bool answered;
};

// Chunks 1 and 2 held; the ranges come one after another, so each case also
// meets the window as the cases before it left it.
const RangeCase kRangeCases[] = {
    {"InTheCurrentChunk", 2 * kChunk + 640, 2 * kChunk + 1000, true},
    {"FurtherOnAfterASmallGap", 2 * kChunk + 4096, 2 * kChunk + 9000, true},
    {"ReachingBackIntoTheChunkBefore", 2 * kChunk - 6400, 2 * kChunk + 9001, true},
    {"AfterAGapLongerThanTheBridge", 2 * kChunk + 40000, 2 * kChunk + 40064, true},
    {"WholeUnitsOnly", 2 * kChunk + 512, 2 * kChunk + 4096, true},
    {"BothChunksWhole", kChunk, 3 * kChunk, true},
    {"TheLastByteOfTheCurrentChunk", 3 * kChunk - 64, 3 * kChunk, true},
    {"PastTheCurrentChunk", 3 * kChunk - 64, 3 * kChunk + 1, false},
    {"BeforeTheChunkBefore", kChunk - 64, kChunk + 100, false},
    {"NotOnAUnitBoundary", 2 * kChunk + 100, 2 * kChunk + 300, false},
    {"Empty", 2 * kChunk, 2 * kChunk, false},
};

TEST(ScanView, RangeCrcsOfTheHeldBytesAreThePlainCrcs) {
    const File file(4 * kChunk);
    ScanView view;
    view.Hold(file.Chunk(1), file.Chunk(2));
    for (const RangeCase& c : kRangeCases) {
        std::uint32_t crc = 0;
        ASSERT_EQ(view.RangeCrc(c.begin, c.end, crc), c.answered) << c.name;
        if (c.answered) { EXPECT_EQ(crc, file.Crc(c.begin, c.end)) << c.name; }
    }
}

// Ranges as the scan asks them: ends rising chunk by chunk, beginnings up to
// a 4K block's length back, some overlapping and some far apart.
TEST(ScanView, RangesAskedChunkByChunkAreAnsweredFromTheHeldBytes) {
    constexpr std::uint64_t kChunks = 12;
    const File file(kChunks * kChunk);
    ScanView view;
    std::mt19937_64 random(11);
    std::uint64_t answered = 0;
    for (std::uint64_t j = 0; j < kChunks; ++j) {
        view.Hold(j > 0 ? file.Chunk(j - 1) : ScanView::Piece{}, file.Chunk(j));
        std::uint64_t end = j * kChunk;
        while (true) {
            end += 1 + random() % (random() % 4 == 0 ? 20000 : 700);
            if (end > (j + 1) * kChunk) break;
            const std::uint64_t length = 1 + random() % (random() % 3 == 0 ? 66000 : 3000);
            if (length > end) continue;
            const std::uint64_t begin = (end - length) / 64 * 64;
            const bool held = begin >= (j > 0 ? j - 1 : 0) * kChunk;
            std::uint32_t crc = 0;
            ASSERT_EQ(view.RangeCrc(begin, end, crc), held) << begin << " " << end;
            if (!held) continue;
            ASSERT_EQ(crc, file.Crc(begin, end)) << begin << " " << end;
            ++answered;
        }
    }
    EXPECT_GT(answered, 200u);
}

TEST(ScanView, AChunkBeforeThatDoesNotEndWhereTheCurrentBeginsIsNotHeld) {
    const File file(4 * kChunk);
    ScanView view;
    view.Hold(file.Chunk(0), file.Chunk(2));
    std::uint32_t crc = 0;
    EXPECT_FALSE(view.Holds(kChunk - 64, 64));
    EXPECT_FALSE(view.RangeCrc(kChunk - 64, 2 * kChunk + 64, crc));
    EXPECT_TRUE(view.RangeCrc(2 * kChunk, 2 * kChunk + 64, crc));
    EXPECT_EQ(crc, file.Crc(2 * kChunk, 2 * kChunk + 64));

    // A short read of the chunk before: the chunk after does not follow it.
    view.Hold(file.Chunk(1, 1000), file.Chunk(2));
    EXPECT_FALSE(view.Holds(kChunk, 64));
}

TEST(ScanView, AShortReadHoldsOnlyTheBytesItGave) {
    const File file(4 * kChunk);
    ScanView view;
    view.Hold(file.Chunk(0), file.Chunk(1, 1000));
    std::uint32_t crc = 0;
    ASSERT_TRUE(view.RangeCrc(kChunk - 128, kChunk + 1000, crc));
    EXPECT_EQ(crc, file.Crc(kChunk - 128, kChunk + 1000));
    EXPECT_FALSE(view.RangeCrc(kChunk + 960, kChunk + 1001, crc));
    EXPECT_FALSE(view.Holds(kChunk + 1000, 1));
}

TEST(ScanView, CopiesAcrossTheTwoChunksAndRefusesWhatIsNotHeld) {
    const File file(3 * kChunk);
    ScanView view;
    view.Hold(file.Chunk(0), file.Chunk(1));
    std::vector<std::uint8_t> out(300, 0xEE);
    ASSERT_TRUE(view.Copy(kChunk - 100, out));
    EXPECT_EQ(out, std::vector<std::uint8_t>(file.At(kChunk - 100), file.At(kChunk + 200)));

    std::vector<std::uint8_t> past(10, 0xEE);
    EXPECT_FALSE(view.Copy(2 * kChunk - 5, past));
    EXPECT_EQ(past, std::vector<std::uint8_t>(10, 0xEE)) << "untouched";

    view.Hold({}, {});
    EXPECT_FALSE(view.Copy(kChunk, past));
    std::uint32_t crc = 0;
    EXPECT_FALSE(view.RangeCrc(kChunk, kChunk + 64, crc));
}

}  // namespace
}  // namespace pst
