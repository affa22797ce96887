// Large buffers mapped on their own and pooled 64 KiB blocks: writable to
// their last byte, distinct while held, and taken again once returned.
#include "platform/large_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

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

}  // namespace
}  // namespace pst
