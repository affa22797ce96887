#include "platform/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace pst {
namespace {

// Both sources must answer alike: short reads past the end, nothing beyond it.
void ExpectBoundedReads(ByteSource& source) {
    ASSERT_EQ(source.Size(), 10u);
    std::vector<std::uint8_t> buffer(8, 0xEE);
    EXPECT_EQ(source.ReadAt(0, buffer), 8u);
    EXPECT_EQ(buffer[7], 7);
    buffer.assign(8, 0xEE);
    EXPECT_EQ(source.ReadAt(6, buffer), 4u);
    EXPECT_EQ(buffer[3], 9);
    EXPECT_EQ(buffer[4], 0xEE) << "bytes past the count are untouched";
    EXPECT_EQ(source.ReadAt(10, buffer), 0u);
    EXPECT_EQ(source.ReadAt(~std::uint64_t{0}, buffer), 0u);
    buffer.assign(8, 0xEE);
    EXPECT_EQ(source.ReadZeroFilled(8, buffer), 2u);
    EXPECT_EQ(buffer, (std::vector<std::uint8_t>{8, 9, 0, 0, 0, 0, 0, 0}));
    buffer.assign(8, 0xEE);
    EXPECT_EQ(source.ReadZeroFilled(10, buffer), 0u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(8, 0)) << "nothing read: all zeros";
    // A read of nothing (a zero-size block) into a buffer without storage.
    EXPECT_EQ(source.ReadAt(0, std::span<std::uint8_t>()), 0u);
    EXPECT_EQ(source.ReadZeroFilled(3, std::span<std::uint8_t>()), 0u);

    // Gathered reads fill the pieces one after another, as one read would.
    struct GatherCase {
        std::uint64_t offset;
        std::size_t got;
        std::vector<std::uint8_t> first, second, third;  // 3, 0 and 4 bytes
    };
    const GatherCase cases[] = {
        {0, 7, {0, 1, 2}, {}, {3, 4, 5, 6}},
        {4, 6, {4, 5, 6}, {}, {7, 8, 9, 0xEE}},  // the end of the source in the last piece
        {8, 2, {8, 9, 0xEE}, {}, {0xEE, 0xEE, 0xEE, 0xEE}},
        {10, 0, {0xEE, 0xEE, 0xEE}, {}, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const GatherCase& c : cases) {
        std::vector<std::uint8_t> first(3, 0xEE), third(4, 0xEE);
        const std::span<std::uint8_t> pieces[] = {first, {}, third};
        EXPECT_EQ(source.ReadGatherAt(c.offset, pieces), c.got) << c.offset;
        EXPECT_EQ(first, c.first) << c.offset;
        EXPECT_EQ(third, c.third) << c.offset;
    }
}

std::vector<std::uint8_t> TenBytes() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

TEST(ByteSource, MemoryReadsAreBounded) {
    MemoryByteSource source(TenBytes());
    ExpectBoundedReads(source);
}

TEST(ByteSource, FileReadsAreBounded) {
    testing::ScratchFolder scratch;
    std::error_code error;
    auto source = FileByteSource::Open(scratch.Write("ten", TenBytes()), error);
    ASSERT_TRUE(source) << error.message();
    ExpectBoundedReads(*source);
}

// Whole pages are answered from a cache: reads of every size and offset,
// pages read again, pages sharing a cache slot and the short page at the
// end all give the file's bytes.
TEST(ByteSource, FilePagesReadAgainGiveTheFilesBytes) {
    testing::ScratchFolder scratch;
    std::vector<std::uint8_t> bytes(64 * 4096 + 700);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::error_code error;
    auto source = FileByteSource::Open(scratch.Write("pages", bytes), error);
    ASSERT_TRUE(source) << error.message();
    struct Read {
        std::uint64_t offset;
        std::size_t size;
    };
    const std::uint64_t end = bytes.size();
    const std::vector<Read> reads{
        {0, 512},      {0, 4096},         {512, 512},        {0, 512},     {512 * 64, 512},  // slot of offset 0
        {0, 512},      {4096 * 3, 4096},  {4096 * 3, 512},   {100, 512},   {4096 * 3, 4096},
        {end - 700, 512}, {end - 700, 4096}, {end - 700, 4096}, {end - 188, 512}, {end - 188, 512},
        {end, 512},    {4096 * 3 + 1, 4096}, {0, 511},
    };
    for (const Read& read : reads) {
        SCOPED_TRACE(std::to_string(read.offset) + "+" + std::to_string(read.size));
        std::vector<std::uint8_t> buffer(read.size, 0xEE);
        const std::size_t expected = read.offset >= end ? 0 : std::min<std::uint64_t>(read.size, end - read.offset);
        ASSERT_EQ(source->ReadAt(read.offset, buffer), expected);
        for (std::size_t i = 0; i < expected; ++i) ASSERT_EQ(buffer[i], bytes[read.offset + i]) << i;
        if (expected < read.size) { EXPECT_EQ(buffer[expected], 0xEE) << "bytes past the count are untouched"; }
    }
}

// B-tree pages lie a fixed distance apart (a root and its children written
// one after another): pages 64 apart, each a multiple of the last, stay
// cached together. Seen from outside: once the file changes underneath, the
// pages read before still give the bytes they had.
TEST(ByteSource, FilePagesAFixedDistanceApartStayCachedTogether) {
    testing::ScratchFolder scratch;
    std::vector<std::uint8_t> bytes(512 * 64 * 4, 0x11);
    const std::filesystem::path path = scratch.Write("btree", bytes);
    std::error_code error;
    auto source = FileByteSource::Open(path, error);
    ASSERT_TRUE(source) << error.message();
    const std::uint64_t pages[] = {0, 512 * 64, 512 * 128, 512 * 192};
    std::vector<std::uint8_t> page(512);
    for (std::uint64_t offset : pages) ASSERT_EQ(source->ReadAt(offset, page), 512u);

    std::filesystem::resize_file(path, 0);
    std::filesystem::resize_file(path, bytes.size());  // all zeros now
    for (std::uint64_t offset : pages) {
        page.assign(512, 0xEE);
        ASSERT_EQ(source->ReadAt(offset, page), 512u) << offset;
        EXPECT_EQ(page, std::vector<std::uint8_t>(512, 0x11)) << offset;
    }
    // A page never read before comes from the file as it is now.
    ASSERT_EQ(source->ReadAt(512 * 3, page), 512u);
    EXPECT_EQ(page, std::vector<std::uint8_t>(512, 0));
}

// Several threads reading the same pages and others at once (the opening
// workers share the session's file) each get the file's bytes.
TEST(ByteSource, FilePagesReadFromSeveralThreadsGiveTheFilesBytes) {
    testing::ScratchFolder scratch;
    std::vector<std::uint8_t> bytes(512 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i / 512 + i * 13);
    std::error_code error;
    auto source = FileByteSource::Open(scratch.Write("shared", bytes), error);
    ASSERT_TRUE(source) << error.message();
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::vector<std::uint8_t> page(512);
            for (std::size_t round = 0; round < 3000; ++round) {
                // Half the reads go to a few shared pages, half spread out.
                const std::size_t number = round % 2 == 0 ? round % 7 : (round * 37 + t * 101) % 1024;
                const std::uint64_t offset = number * 512;
                if (source->ReadAt(offset, page) != 512 ||
                    !std::equal(page.begin(), page.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset))) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The size is the file's at opening, then what reads find: bytes past it
// (the file grew) or the end before it (the file shrank), through either
// kind of read. A read that gets nothing past the end changes nothing.
TEST(ByteSource, FileSizeFollowsWhatReadsFind) {
    testing::ScratchFolder scratch;
    const std::filesystem::path path = scratch.Write("growing", TenBytes());
    std::error_code error;
    auto source = FileByteSource::Open(path, error);
    ASSERT_TRUE(source) << error.message();
    EXPECT_EQ(source->Size(), 10u);

    std::filesystem::resize_file(path, 30);
    EXPECT_EQ(source->Size(), 10u) << "not asked of the system";
    std::vector<std::uint8_t> buffer(8);
    EXPECT_EQ(source->ReadAt(8, buffer), 8u);
    EXPECT_EQ(source->Size(), 16u) << "bytes past the old end";
    EXPECT_EQ(source->ReadAt(24, buffer), 6u);
    EXPECT_EQ(source->Size(), 30u) << "the end found";

    std::filesystem::resize_file(path, 12);
    EXPECT_EQ(source->ReadAt(40, buffer), 0u);
    EXPECT_EQ(source->Size(), 30u) << "nothing read, nothing learnt";
    std::vector<std::uint8_t> first(3), second(8);
    const std::span<std::uint8_t> pieces[] = {first, second};
    EXPECT_EQ(source->ReadGatherAt(4, pieces), 8u);
    EXPECT_EQ(source->Size(), 12u) << "the end found by a gathered read";
}

TEST(ByteSource, OpeningAMissingFileOrAFolderFails) {
    testing::ScratchFolder scratch;
    std::error_code error;
    EXPECT_FALSE(FileByteSource::Open(scratch.Path() / "missing", error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(FileByteSource::Open(scratch.Path(), error));
}

}  // namespace
}  // namespace pst
