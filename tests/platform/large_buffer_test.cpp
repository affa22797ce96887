// Large buffers mapped on their own and pooled 64 KiB blocks: writable to
// their last byte, distinct while held, and taken again once returned; huge
// page advice for memory held elsewhere covers only its whole 2 MiB pieces,
// and memory about to be filled is mapped at once in whole pages.
#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace pst {
namespace {

TEST(LargeBuffer, MappedBuffersAreZeroedAndWritableToTheirEnd) {
    for (const std::size_t bytes : {kLargeBufferBytes, std::size_t{3} << 20}) {
        auto* const memory = static_cast<std::uint8_t*>(MapLargeBuffer(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory[0], 0);
        EXPECT_EQ(memory[bytes - 1], 0);
        std::memset(memory, 0xA5, bytes);
        UnmapLargeBuffer(memory, bytes);
    }
    // A container with the allocator keeps its elements through growth.
    std::vector<std::uint64_t, LargeBufferAllocator<std::uint64_t>> values;
    for (std::uint64_t i = 0; i < 100000; ++i) values.push_back(i * 3);
    EXPECT_EQ(values[99999], 99999u * 3);
}

TEST(LargeBuffer, PooledBlocksAreDistinctWhileHeldAndTakenAgainOnceReturned) {
    std::set<std::uint8_t*> held;
    {
        std::vector<PooledBlock> blocks(40);  // more than one slab's worth
        for (PooledBlock& block : blocks) {
            EXPECT_TRUE(block.empty());
            block.Allocate();
            ASSERT_FALSE(block.empty());
            std::memset(block.data(), 0x5A, PooledBlock::kBytes);
            held.insert(block.data());
        }
        EXPECT_EQ(held.size(), blocks.size());
        PooledBlock moved(std::move(blocks[0]));
        EXPECT_TRUE(blocks[0].empty());
        EXPECT_EQ(held.count(moved.data()), 1u);
    }
    PooledBlock again;
    again.Allocate();
    std::uint8_t* const first = again.data();
    again.Allocate();  // a second call keeps the block held
    EXPECT_EQ(again.data(), first);
    std::memset(again.data(), 0, PooledBlock::kBytes);
}

// The kernel's flags ("VmFlags") of the mapping holding address, from
// /proc/self/smaps; empty when it names none.
std::string MappingFlagsAt(std::uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = address >= start && address < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line.substr(8) + " ";
        }
    }
    return {};
}

TEST(LargeBuffer, HugePageAdviceCoversOnlyTheWholeAlignedPiecesOfTheRange) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) {
        GTEST_SKIP() << "no transparent huge pages in this kernel";
    }
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    const std::size_t mapped = 6 * kPiece;
    void* const raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    const std::uintptr_t base = (reinterpret_cast<std::uintptr_t>(raw) + kPiece - 1) / kPiece * kPiece;
    auto* const bytes = reinterpret_cast<std::uint8_t*>(base);
    // A range from just past one boundary to just past the second one after it.
    std::memset(bytes, 0x3C, 4096);
    AdviseHugePages(bytes + 100, 3 * kPiece);
    // Nothing below the first whole piece, nor at or past the end of the last one.
    AdviseHugePages(bytes + kPiece * 4 + 1, kPiece - 2);
    AdviseHugePages(nullptr, 3 * kPiece);
    AdviseHugePages(bytes, 0);
    EXPECT_EQ(MappingFlagsAt(base).find(" hg "), std::string::npos);
    EXPECT_NE(MappingFlagsAt(base + kPiece).find(" hg "), std::string::npos);
    EXPECT_NE(MappingFlagsAt(base + 3 * kPiece - 1).find(" hg "), std::string::npos);
    EXPECT_EQ(MappingFlagsAt(base + 3 * kPiece).find(" hg "), std::string::npos);
    EXPECT_EQ(MappingFlagsAt(base + 4 * kPiece + 1).find(" hg "), std::string::npos);
    // What was written before the advice is kept; the advised memory fills.
    EXPECT_EQ(bytes[0], 0x3C);
    EXPECT_EQ(bytes[4095], 0x3C);
    std::memset(bytes + kPiece, 0x5A, 2 * kPiece);
    EXPECT_EQ(bytes[3 * kPiece - 1], 0x5A);
    ::munmap(raw, mapped);
}

// Memory about to be filled is mapped at once, its whole pages only: the
// pages cut by either end of the range, and those past it, still wait for a
// first touch, and nothing written before changes.
TEST(LargeBuffer, PagesMappedForWritingAreTheWholePagesOfTheRange) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* const probe = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool kernel_maps_ahead = ::madvise(probe, page, 23 /* MADV_POPULATE_WRITE */) == 0 || errno != EINVAL;
    ::munmap(probe, page);
    if (!kernel_maps_ahead) GTEST_SKIP() << "this kernel maps no pages ahead (before Linux 5.14)";
    constexpr std::size_t kPages = 8;
    void* const raw = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    // Small pages throughout, so that residence is told page by page.
    ::madvise(raw, kPages * page, MADV_NOHUGEPAGE);
    auto* const bytes = static_cast<std::uint8_t*>(raw);
    const auto resident = [&] {
        std::vector<unsigned char> pages(kPages);
        EXPECT_EQ(::mincore(raw, kPages * page, pages.data()), 0);
        std::string map;
        for (const unsigned char flags : pages) map += (flags & 1) != 0 ? 'R' : '.';
        return map;
    };
    ASSERT_EQ(resident(), "........");
    MapPagesForWriting(nullptr, 4 * page);
    MapPagesForWriting(bytes + 1, page - 2);  // within one page: none whole
    MapPagesForWriting(bytes, 0);
    ASSERT_EQ(resident(), "........");
    bytes[page + 10] = 0x3C;  // a page of the range written before
    MapPagesForWriting(bytes + 10, 5 * page - 20);
    EXPECT_EQ(resident(), ".RRR....");
    EXPECT_EQ(bytes[page + 10], 0x3C);
    EXPECT_EQ(bytes[page + 11], 0);
    EXPECT_EQ(bytes[4 * page], 0);
    ::munmap(raw, kPages * page);
}

// A buffer filled in part gives back its pages past what it keeps: they read
// as zeros and take writes again; the pages with kept bytes stay as written.
TEST(LargeBuffer, ReleasedTailReadsAsZerosAndKeepsTheBytesBeforeIt) {
    constexpr std::size_t kBytes = std::size_t{2} << 20;
    constexpr std::size_t kPage = 4096;
    auto* const memory = static_cast<std::uint8_t*>(MapLargeBuffer(kBytes));
    std::memset(memory, 0x77, kBytes);
    ReleaseLargeBufferTail(memory, kBytes, kPage + 100);
    std::vector<unsigned char> resident(kBytes / kPage);
    ASSERT_EQ(::mincore(memory, kBytes, resident.data()), 0);
    EXPECT_EQ(resident[0] & 1, 1);
    EXPECT_EQ(resident[1] & 1, 1) << "the page holding the last kept byte stays";
    EXPECT_EQ(resident[2] & 1, 0);
    EXPECT_EQ(resident.back() & 1, 0);
    EXPECT_EQ(memory[kPage + 99], 0x77);
    EXPECT_EQ(memory[2 * kPage - 1], 0x77);
    EXPECT_EQ(memory[2 * kPage], 0);
    EXPECT_EQ(memory[kBytes - 1], 0);
    ReleaseLargeBufferTail(memory, kBytes, kBytes);  // nothing past the end
    ReleaseLargeBufferTail(nullptr, kBytes, 0);
    std::memset(memory, 0x11, kBytes);
    EXPECT_EQ(memory[kBytes - 1], 0x11);
    UnmapLargeBuffer(memory, kBytes);
}

}  // namespace
}  // namespace pst
