// Reading chunks of the source file ahead on a helper thread: the bytes and
// counts the reads give, in queue order, the ring's room, failures handed to
// the caller, the file lock, and reads in flight when the reader goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/chunk_read_ahead.h"

namespace pst {
namespace {

constexpr std::size_t kFront = 4;
constexpr std::size_t kChunkBytes = 32;

std::vector<std::uint8_t> Counting(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// A memory file whose reads can be slow or throw.
class SlowSource final : public ByteSource {
public:
    explicit SlowSource(std::vector<std::uint8_t> bytes) : memory_(std::move(bytes)) {}
    std::uint64_t Size() const override { return memory_.Size(); }
    std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
        ++started;
        ++in_progress;
        struct Leave {
            std::atomic<int>& count;
            ~Leave() { --count; }
        } leave{in_progress};
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (offset == throw_at) throw std::runtime_error("read failed");
        reader = std::this_thread::get_id();
        return memory_.ReadAt(offset, buffer);
    }
    std::chrono::microseconds delay{0};
    std::uint64_t throw_at = UINT64_MAX;
    std::thread::id reader;
    std::atomic<int> started{0};
    std::atomic<int> in_progress{0};

private:
    MemoryByteSource memory_;
};

struct Reader {
    explicit Reader(std::vector<std::uint8_t> bytes) {
        auto owned = std::make_unique<SlowSource>(std::move(bytes));
        source = owned.get();
        handle.Attach(std::move(owned));
    }
    CSourceFileHandle handle;
    SlowSource* source = nullptr;
    std::mutex file_lock;
};

struct ReadCase {
    std::string name;
    std::uint64_t offset;
    std::size_t length;
    std::size_t given;  // bytes the 100-byte file gives
};

const ReadCase kReadCases[] = {
    {"Inside", 10, 20, 20},
    {"AcrossTheEnd", 90, 20, 10},
    {"PastTheEnd", 200, 20, 0},
};

class ReadAheadReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadAheadReads, GiveTheFilesBytesThenZeros) {
    const ReadCase& c = GetParam();
    const std::vector<std::uint8_t> file = Counting(100);
    Reader reader(file);
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes, kFront);
    ASSERT_TRUE(read_ahead.Queue(c.offset, c.length));
    const ChunkReadAhead::Chunk chunk = read_ahead.Take();
    EXPECT_EQ(chunk.got, c.given);
    EXPECT_EQ(chunk.bytes, chunk.front + kFront);
    EXPECT_NE(reader.source->reader, std::this_thread::get_id());
    for (std::size_t i = 0; i < c.length; ++i) {
        const std::uint8_t expected = i < c.given ? file[c.offset + i] : 0;
        ASSERT_EQ(chunk.bytes[i], expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, ReadAheadReads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ChunkReadAhead, ReadsAreTakenInQueueOrderAndTheRingHasRoomForAllButOne) {
    Reader reader(Counting(250));
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes, kFront);
    EXPECT_EQ(read_ahead.Take().bytes, nullptr) << "nothing queued";
    std::uint64_t next_offset = 0;
    for (std::size_t i = 0; i + 1 < ChunkReadAhead::kDepth; ++i) {
        ASSERT_TRUE(read_ahead.Queue(next_offset, 8));
        next_offset += 8;
    }
    EXPECT_EQ(read_ahead.Room(), 0u);
    EXPECT_FALSE(read_ahead.Queue(next_offset, 8));
    // Round the ring twice: each chunk taken holds the bytes at its offset,
    // and the buffer held by the caller is not read into meanwhile.
    std::uint64_t expected_offset = 0;
    for (int round = 0; round < 2 * static_cast<int>(ChunkReadAhead::kDepth); ++round) {
        const ChunkReadAhead::Chunk chunk = read_ahead.Take();
        ASSERT_EQ(chunk.got, 8u) << round;
        ASSERT_EQ(chunk.bytes[0], static_cast<std::uint8_t>(expected_offset + 1)) << round;
        ASSERT_TRUE(read_ahead.Queue(next_offset % 200, 8));
        next_offset += 8;
        std::this_thread::yield();
        ASSERT_EQ(chunk.bytes[0], static_cast<std::uint8_t>(expected_offset + 1)) << "held buffer changed";
        expected_offset = (expected_offset + 8) % 200;
    }
}

TEST(ChunkReadAhead, AFailedReadIsThrownByTakeInItsTurn) {
    Reader reader(Counting(100));
    reader.source->throw_at = 50;
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes, kFront);
    ASSERT_TRUE(read_ahead.Queue(40, 10));
    ASSERT_TRUE(read_ahead.Queue(50, 10));
    ASSERT_TRUE(read_ahead.Queue(60, 10));
    EXPECT_EQ(read_ahead.Take().bytes[0], 41);
    EXPECT_THROW(read_ahead.Take(), std::runtime_error);
    EXPECT_EQ(read_ahead.Take().bytes[0], 61);
}

TEST(ChunkReadAhead, TheReadInFlightEndsBeforeTheReaderGoes) {
    Reader reader(Counting(100));
    reader.source->delay = std::chrono::milliseconds(20);
    {
        ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes, kFront);
        ASSERT_TRUE(read_ahead.Queue(5, 30));
        ASSERT_TRUE(read_ahead.Queue(35, 30));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The read in flight ended before the reader and its buffers went, and
    // the read still queued was dropped.
    EXPECT_EQ(reader.source->in_progress.load(), 0);
    EXPECT_LE(reader.source->started.load(), 1);
}

TEST(ChunkReadAhead, HoldsTheFileLockWhileItReads) {
    Reader reader(Counting(100));
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes, kFront);
    {
        std::lock_guard held(reader.file_lock);
        ASSERT_TRUE(read_ahead.Queue(0, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(reader.source->reader, std::thread::id{}) << "the read waits for the lock";
    }
    EXPECT_EQ(read_ahead.Take().got, 10u);
}

}  // namespace
}  // namespace pst
