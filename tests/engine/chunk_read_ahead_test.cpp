// Reading chunks of the source file ahead on a helper thread: the bytes and
// counts the reads give, in queue order, the ring's room, failures handed to
// the caller, the file lock, and reads in flight when the reader goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
        if (gated) {
            std::unique_lock lock(gate_mutex);
            gate_cv.wait(lock, [this] { return gate_open; });
        }
        if (offset == throw_at) throw std::runtime_error("read failed");
        reader = std::this_thread::get_id();
        return memory_.ReadAt(offset, buffer);
    }
    std::size_t ReadGatherAt(std::uint64_t offset, std::span<const std::span<std::uint8_t>> buffers) override {
        gathered.push_back(buffers.size());
        return ByteSource::ReadGatherAt(offset, buffers);
    }
    // Lets the reads held at the gate go on.
    void OpenGate() {
        {
            std::lock_guard lock(gate_mutex);
            gate_open = true;
        }
        gate_cv.notify_all();
    }
    void WaitForStarted(int count) const {
        while (started.load() < count) std::this_thread::yield();
    }
    std::chrono::microseconds delay{0};
    bool gated = false;  // reads wait until OpenGate
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool gate_open = false;
    std::uint64_t throw_at = UINT64_MAX;
    std::thread::id reader;
    std::atomic<int> started{0};
    std::atomic<int> in_progress{0};
    std::vector<std::size_t> gathered;  // the pieces of each gathered read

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
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes);
    ASSERT_TRUE(read_ahead.Queue(c.offset, c.length));
    const ChunkReadAhead::Chunk chunk = read_ahead.Take();
    EXPECT_EQ(chunk.got, c.given);
    EXPECT_NE(reader.source->reader, std::this_thread::get_id());
    for (std::size_t i = 0; i < c.length; ++i) {
        const std::uint8_t expected = i < c.given ? file[c.offset + i] : 0;
        ASSERT_EQ(chunk.bytes[i], expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, ReadAheadReads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ChunkReadAhead, ReadsAreTakenInQueueOrderAndTheRingHasRoomForAllButTwo) {
    Reader reader(Counting(250));
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes);
    EXPECT_EQ(read_ahead.Take().bytes, nullptr) << "nothing queued";
    std::uint64_t next_offset = 0;
    for (std::size_t i = 0; i + 2 < ChunkReadAhead::kDepth; ++i) {
        ASSERT_TRUE(read_ahead.Queue(next_offset % 200, 8));
        next_offset += 8;
    }
    EXPECT_EQ(read_ahead.Room(), 0u);
    EXPECT_FALSE(read_ahead.Queue(next_offset, 8));
    // Round the ring twice: each chunk taken holds the bytes at its offset,
    // and neither it nor the one taken before it is read into meanwhile.
    std::uint64_t expected_offset = 0;
    const std::uint8_t* before = nullptr;
    std::uint8_t before_first = 0;
    for (int round = 0; round < 2 * static_cast<int>(ChunkReadAhead::kDepth); ++round) {
        const ChunkReadAhead::Chunk chunk = read_ahead.Take();
        ASSERT_EQ(chunk.got, 8u) << round;
        ASSERT_EQ(chunk.bytes[0], static_cast<std::uint8_t>(expected_offset + 1)) << round;
        ASSERT_TRUE(read_ahead.Queue(next_offset % 200, 8));
        next_offset += 8;
        std::this_thread::yield();
        ASSERT_EQ(chunk.bytes[0], static_cast<std::uint8_t>(expected_offset + 1)) << "held buffer changed";
        if (before != nullptr) { ASSERT_EQ(before[0], before_first) << "the buffer taken before changed"; }
        before = chunk.bytes;
        before_first = chunk.bytes[0];
        expected_offset = (expected_offset + 8) % 200;
    }
}

TEST(ChunkReadAhead, AFailedReadIsThrownByTakeInItsTurn) {
    Reader reader(Counting(100));
    reader.source->throw_at = 50;
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes);
    ASSERT_TRUE(read_ahead.Queue(40, 10));
    ASSERT_TRUE(read_ahead.Queue(50, 10));
    ASSERT_TRUE(read_ahead.Queue(60, 10));
    EXPECT_EQ(read_ahead.Take().bytes[0], 41);
    EXPECT_THROW(read_ahead.Take(), std::runtime_error);
    EXPECT_EQ(read_ahead.Take().bytes[0], 61);
}

TEST(ChunkReadAhead, TheReadInFlightEndsBeforeTheReaderGoes) {
    Reader reader(Counting(100));
    reader.source->gated = true;
    auto read_ahead = std::make_unique<ChunkReadAhead>(reader.handle, reader.file_lock, kChunkBytes);
    ASSERT_TRUE(read_ahead->Queue(5, 30));
    reader.source->WaitForStarted(1);
    // Queued while the first read is in flight: not begun, so dropped.
    ASSERT_TRUE(read_ahead->Queue(35, 30));
    read_ahead->Cancel();
    EXPECT_EQ(read_ahead->Room(), 0u);
    EXPECT_FALSE(read_ahead->Queue(70, 10)) << "nothing is queued after Cancel";
    std::atomic<bool> gone{false};
    std::thread destroyer([&] {
        read_ahead.reset();
        gone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(gone.load()) << "the reader waits for the read in flight";
    reader.source->OpenGate();
    destroyer.join();
    EXPECT_EQ(reader.source->in_progress.load(), 0);
    EXPECT_EQ(reader.source->started.load(), 1);
}

TEST(ChunkReadAhead, TakeGivesTheReadsMadeBeforeCancelThenEmptyChunks) {
    Reader reader(Counting(100));
    reader.source->gated = true;
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes);
    ASSERT_TRUE(read_ahead.Queue(5, 10));
    reader.source->WaitForStarted(1);
    ASSERT_TRUE(read_ahead.Queue(15, 10));
    read_ahead.Cancel();
    reader.source->OpenGate();
    const ChunkReadAhead::Chunk made = read_ahead.Take();
    ASSERT_EQ(made.got, 10u);
    EXPECT_EQ(made.bytes[0], 6);
    const ChunkReadAhead::Chunk dropped = read_ahead.Take();
    EXPECT_EQ(dropped.bytes, nullptr);
    EXPECT_EQ(dropped.got, 0u);
    EXPECT_EQ(read_ahead.Take().bytes, nullptr) << "nothing left";
}

// Whole chunks that follow one another are read together; a read that the
// file ends in gives what a read of its own gives, and the reads after it
// are made on their own.
TEST(ChunkReadAhead, ChunksThatFollowOneAnotherAreReadTogetherWithTheSameResults) {
    const std::vector<std::uint8_t> file = Counting(100);
    Reader reader(file);
    reader.source->gated = true;
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes);
    // The first read holds the helper at the gate while the next four are
    // queued, so they are read as one batch: chunks at 32 and 64 whole, 96
    // cut by the end of the file, 128 past it.
    ASSERT_TRUE(read_ahead.Queue(0, kChunkBytes));
    reader.source->WaitForStarted(1);
    for (std::uint64_t offset : {32, 64, 96, 128}) ASSERT_TRUE(read_ahead.Queue(offset, kChunkBytes));
    reader.source->OpenGate();
    const std::size_t expected_got[] = {32, 32, 32, 4, 0};
    for (std::size_t k = 0; k < 5; ++k) {
        const ChunkReadAhead::Chunk chunk = read_ahead.Take();
        ASSERT_EQ(chunk.got, expected_got[k]) << k;
        for (std::size_t i = 0; i < kChunkBytes; ++i) {
            const std::size_t at = 32 * k + i;
            ASSERT_EQ(chunk.bytes[i], at < file.size() ? file[at] : 0) << k << " " << i;
        }
    }
    // One gathered read of four pieces, which stopped at the end of the
    // file; the chunk after it was read on its own.
    EXPECT_EQ(reader.source->gathered, std::vector<std::size_t>{4});
    EXPECT_EQ(reader.source->started.load(), 5);
}

TEST(ChunkReadAhead, HoldsTheFileLockWhileItReads) {
    Reader reader(Counting(100));
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock, kChunkBytes);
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
