// Reading a chunk of the source file on a helper thread: the bytes and count
// a read gives, failures handed to the caller, and a read in flight when the
// reader goes away.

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
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        if (offset == throw_at) throw std::runtime_error("read failed");
        reader = std::this_thread::get_id();
        return memory_.ReadAt(offset, buffer);
    }
    std::chrono::microseconds delay{0};
    std::uint64_t throw_at = UINT64_MAX;
    std::thread::id reader;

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
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock);
    std::vector<std::uint8_t> buffer(c.length, 0xEE);
    read_ahead.Start(c.offset, buffer);
    EXPECT_EQ(read_ahead.Wait(), c.given);
    EXPECT_NE(reader.source->reader, std::this_thread::get_id());
    for (std::size_t i = 0; i < c.length; ++i) {
        const std::uint8_t expected = i < c.given ? file[c.offset + i] : 0;
        ASSERT_EQ(buffer[i], expected) << i;
    }

    // The same through a read on the caller's thread.
    std::vector<std::uint8_t> again(c.length, 0xEE);
    EXPECT_EQ(read_ahead.ReadNow(c.offset, again), c.given);
    EXPECT_EQ(reader.source->reader, std::this_thread::get_id());
    EXPECT_EQ(again, buffer);
}

INSTANTIATE_TEST_SUITE_P(Ranges, ReadAheadReads, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(ChunkReadAhead, WaitWithNothingInFlightGivesZero) {
    Reader reader(Counting(10));
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock);
    EXPECT_EQ(read_ahead.Wait(), 0u);
}

TEST(ChunkReadAhead, AFailedReadIsThrownByWaitAndLaterReadsWork) {
    Reader reader(Counting(100));
    reader.source->throw_at = 50;
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock);
    std::vector<std::uint8_t> buffer(10);
    read_ahead.Start(50, buffer);
    EXPECT_THROW(read_ahead.Wait(), std::runtime_error);
    EXPECT_EQ(read_ahead.Wait(), 0u) << "the failure is thrown once";
    read_ahead.Start(0, buffer);
    EXPECT_EQ(read_ahead.Wait(), 10u);
    EXPECT_EQ(buffer[0], 1);
}

TEST(ChunkReadAhead, TheReadInFlightEndsBeforeTheReaderGoes) {
    Reader reader(Counting(100));
    reader.source->delay = std::chrono::milliseconds(20);
    std::vector<std::uint8_t> buffer(30, 0);
    {
        ChunkReadAhead read_ahead(reader.handle, reader.file_lock);
        read_ahead.Start(5, buffer);
    }
    // The buffer is whole once the reader is gone (and, under the
    // sanitizers, nothing is written to it afterwards).
    EXPECT_EQ(buffer[0], 6);
    EXPECT_EQ(buffer[29], 35);
}

TEST(ChunkReadAhead, HoldsTheFileLockWhileItReads) {
    Reader reader(Counting(100));
    ChunkReadAhead read_ahead(reader.handle, reader.file_lock);
    std::vector<std::uint8_t> buffer(10);
    {
        std::lock_guard held(reader.file_lock);
        read_ahead.Start(0, buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(buffer[0], 0) << "the read waits for the lock";
    }
    EXPECT_EQ(read_ahead.Wait(), 10u);
    EXPECT_EQ(buffer[0], 1);
}

}  // namespace
}  // namespace pst
