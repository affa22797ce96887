// Blocks kept in memory up to a bound and the rest in a temporary file.
#include "export/saving/spilling_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/file_size_limit.h"

namespace pst {
namespace {

// Block k: a recognisable text of its own length.
std::string BlockText(std::size_t k) {
    std::string text;
    for (std::size_t i = 0; i < 50 + (k * 37) % 400; ++i) text.push_back(static_cast<char>('a' + (k + i) % 26));
    return text;
}

// Adds blocks 0 to count - 1, each started with room for reserve bytes;
// gives their texts.
std::vector<std::string> AddBlocks(SpillingBlocks& blocks, std::size_t count, std::size_t reserve) {
    std::vector<std::string> added;
    for (std::size_t k = 0; k < count; ++k) {
        blocks.Start(reserve);
        blocks.Last() = BlockText(k);
        added.push_back(BlockText(k));
    }
    return added;
}

void ExpectBlocks(const SpillingBlocks& blocks, const std::vector<std::string>& want, std::uint64_t seed) {
    ASSERT_EQ(blocks.Count(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(blocks.Read(k), want[k]) << k;
    // Out of order too: each read brings another block back.
    std::mt19937_64 random(seed);
    for (int i = 0; i < 200; ++i) {
        const std::size_t k = random() % want.size();
        EXPECT_EQ(blocks.Read(k), want[k]) << k;
    }
}

TEST(SpillingBlocks, BlocksPastTheBoundGoToTheFileAndReadBackChangedOrNot) {
    SpillingBlocks blocks(1000);
    std::vector<std::string> want;
    for (std::size_t k = 0; k < 300; ++k) {
        blocks.Start(64);
        // Filled in two steps, as a report's rows are.
        const std::string text = BlockText(k);
        blocks.Last() += text.substr(0, 10);
        blocks.Last() += text.substr(10);
        want.push_back(text);
    }
    EXPECT_GT(blocks.SpilledBlocks(), 250u);
    ExpectBlocks(blocks, want, 1);

    // Changes in place, to blocks in the file and in memory, survive other
    // blocks being read in between.
    for (std::size_t k : {std::size_t{0}, std::size_t{150}, std::size_t{151}, std::size_t{299}}) {
        char* bytes = blocks.Change(k);
        bytes[0] = 'X';
        want[k][0] = 'X';
        EXPECT_EQ(blocks.Read((k + 7) % want.size()), want[(k + 7) % want.size()]);
    }
    ExpectBlocks(blocks, want, 2);
    EXPECT_FALSE(blocks.ReadFailed());

    // A copy holds the same blocks; a moved-to one too, the file with it.
    const SpillingBlocks copy = blocks;
    EXPECT_GT(copy.SpilledBlocks(), 250u);
    ExpectBlocks(copy, want, 3);
    SpillingBlocks moved = std::move(blocks);
    ExpectBlocks(moved, want, 4);
    moved.Start(8);
    moved.Last() = "after";
    want.push_back("after");
    ExpectBlocks(moved, want, 5);
}

TEST(SpillingBlocks, WithoutATemporaryFileEverythingStaysInMemory) {
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", "/proc", 1);  // a folder where no file can be made
    SpillingBlocks blocks(100);
    const std::vector<std::string> want = AddBlocks(blocks, 50, 16);
    if (before) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_EQ(blocks.SpilledBlocks(), 0u);
    ExpectBlocks(blocks, want, 6);
}

// The temporary file stops taking blocks part way (a full disk, here a
// file-size limit): what it took reads back from it, the rest
// stays in memory, and a change to a block in the file still reads back.
TEST(SpillingBlocks, AFullDiskKeepsTheBlocksTheFileDidNotTake) {
    const testing::FileSizeLimit limit(20000);
    SpillingBlocks blocks(1000);
    std::vector<std::string> want = AddBlocks(blocks, 200, 64);
    // Some went to the file before it was full, not all.
    EXPECT_GT(blocks.SpilledBlocks(), 0u);
    EXPECT_LT(blocks.SpilledBlocks(), 199u);
    blocks.Change(1)[0] = 'X';
    want[1][0] = 'X';
    for (std::size_t round = 0; round < 2; ++round) {
        for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(blocks.Read(k), want[k]) << "block " << k;
    }
    EXPECT_FALSE(blocks.ReadFailed());
}

}  // namespace
}  // namespace pst
