#include "engine/recovery/sorted_block_runs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "support/file_size_limit.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using testing::FileSizeLimit;

// Every block appended, by BID, in recording order: what the runs must give.
class RunsModel {
public:
    void Add(CSortedBlockRuns& runs, const SortedBlock& block) {
        runs.MakeRoom();
        runs.Append(block);
        blocks_[block.bid].push_back(block);
    }

    // Checks every BID recorded and a few never recorded.
    void Check(const CSortedBlockRuns& runs, const char* when) const {
        for (std::uint64_t absent : {std::uint64_t{1}, std::uint64_t{0x123456789}, std::uint64_t{0xFFFFFFFFFFFFFFF0}}) {
            if (blocks_.count(absent) != 0) continue;
            SortedBlock block;
            EXPECT_FALSE(runs.FindFirst(absent, block)) << when;
            std::vector<SortedBlock> all;
            runs.CollectAll(absent, all);
            EXPECT_TRUE(all.empty()) << when;
        }
        for (const auto& [bid, expected] : blocks_) {
            SortedBlock first;
            ASSERT_TRUE(runs.FindFirst(bid, first)) << when << std::hex << " " << bid;
            ASSERT_EQ(Key(first), Key(expected.front())) << when << std::hex << " " << bid;
            std::vector<SortedBlock> all;
            runs.CollectAll(bid, all);
            ASSERT_EQ(all.size(), expected.size()) << when << std::hex << " " << bid;
            for (std::size_t k = 0; k < all.size(); ++k) ASSERT_EQ(Key(all[k]), Key(expected[k])) << when << k;
        }
    }

    std::size_t Blocks() const {
        std::size_t count = 0;
        for (const auto& [bid, blocks] : blocks_) count += blocks.size();
        return count;
    }

private:
    static std::tuple<std::uint64_t, std::uint64_t, std::uint16_t, bool> Key(const SortedBlock& block) {
        return {block.bid, block.offset, block.size, block.repeats_previous};
    }
    std::map<std::uint64_t, std::vector<SortedBlock>> blocks_;
};

// A small buffer and a narrow merge, so that a few thousand blocks make
// many runs and the merge takes several passes. The offsets count the
// blocks appended: copies of a BID in the wrong order show at once.
TEST(SortedBlockRuns, ManyRunsMergeInPassesAndKeepRecordingOrder) {
    CSortedBlockRuns runs(97, 3);
    RunsModel model;
    std::mt19937_64 random(5);
    const std::uint64_t odd_bids[] = {0, ~std::uint64_t{0}, std::uint64_t{1} << 63, 4};
    std::uint64_t appended = 0;
    const auto append = [&](std::uint64_t bid_range, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++appended) {
            const std::uint64_t bid = appended % 211 == 0 ? odd_bids[appended / 211 % 4] : (random() % bid_range) * 4;
            // The 47-bit edge and the largest offsets among the ordinary ones.
            const std::uint64_t offset = appended % 389 == 0 ? ~std::uint64_t{0} - appended
                                         : appended % 389 == 1 ? (std::uint64_t{1} << 47) - 1 + appended % 3
                                                               : appended;
            model.Add(runs, {bid, offset, static_cast<std::uint16_t>(random()), random() % 4 == 0});
        }
    };
    append(700, 3000);
    EXPECT_GT(runs.RunCount(), 27u) << "more runs than three passes of three merge";
    model.Check(runs, "in runs and the buffer");
    ASSERT_TRUE(runs.Merge());
    EXPECT_EQ(runs.RunCount(), 1u);
    EXPECT_EQ(runs.BufferedBlocks(), 0u);
    EXPECT_EQ(runs.StoredBlocks(), model.Blocks());
    model.Check(runs, "merged");
    // Appends after the merge: runs after the merged one, then the buffer.
    append(1500, 400);
    EXPECT_GT(runs.RunCount(), 1u);
    EXPECT_GT(runs.BufferedBlocks(), 0u);
    model.Check(runs, "appended after merging");
    ASSERT_TRUE(runs.Merge());
    model.Check(runs, "merged twice");
    ASSERT_TRUE(runs.Merge());  // nothing new: changes nothing
    EXPECT_EQ(runs.RunCount(), 1u);
    append(3000, 50);  // the buffer alone after the merged run
    EXPECT_EQ(runs.RunCount(), 1u);
    model.Check(runs, "buffer after the merged run");
}

// The runs' files have no name in the temporary folder: a killed process
// leaves nothing there, and the lookups still read them.
TEST(SortedBlockRuns, RunsLeaveNoFileInTheTemporaryFolder) {
    testing::ScratchFolder scratch;
    ::setenv("TMPDIR", scratch.Path().c_str(), 1);
    {
        CSortedBlockRuns runs(50, 2);
        RunsModel model;
        for (std::uint64_t k = 0; k < 400; ++k) model.Add(runs, {(k * 7919) % 300 * 4, k, 64, false});
        EXPECT_GT(runs.RunCount(), 2u);
        EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
        ASSERT_TRUE(runs.Merge());
        EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
        model.Check(runs, "merged in a nameless file");
    }
    ::unsetenv("TMPDIR");
}

// One BID in more copies than a page holds, beside BIDs that begin a page:
// a BID's blocks that cross pages (and runs) come back whole and in order.
TEST(SortedBlockRuns, CopiesOfOneBidAcrossPagesAndRuns) {
    for (const bool merged : {false, true}) {
        CSortedBlockRuns runs(CSortedBlockRuns::kPageRecords * 3 + 5, 4);
        RunsModel model;
        std::uint64_t appended = 0;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t k = 0; k < CSortedBlockRuns::kPageRecords + 7; ++k) {
                model.Add(runs, {0x40, appended++, 1, false});
            }
            for (std::uint64_t bid = 0x10; bid < 0x10 + CSortedBlockRuns::kPageRecords * 4; bid += 4) {
                model.Add(runs, {bid, appended++, 2, false});
            }
        }
        if (merged) {
            ASSERT_TRUE(runs.Merge());
        }
        model.Check(runs, merged ? "merged" : "in runs");
    }
}

TEST(SortedBlockRuns, EmptyAndBufferOnlyAnswer) {
    CSortedBlockRuns runs;
    SortedBlock block;
    EXPECT_FALSE(runs.FindFirst(0, block));
    EXPECT_TRUE(runs.Merge());
    EXPECT_EQ(runs.RunCount(), 0u);
    RunsModel model;
    model.Add(runs, {8, 100, 10, false});
    model.Add(runs, {0, 200, 20, false});
    model.Add(runs, {8, 300, 30, true});
    model.Check(runs, "buffer only");
    ASSERT_TRUE(runs.Merge());
    EXPECT_EQ(runs.RunCount(), 1u) << "the buffer goes to the file";
    EXPECT_EQ(runs.BufferedBlocks(), 0u);
    model.Check(runs, "one small run");
}

// A full disk while a run is written or the runs are merged: the write
// fails, everything answers as before, and once there is room again the
// same calls succeed.
TEST(SortedBlockRuns, AFileThatCannotBeWrittenLeavesEveryAnswer) {
    CSortedBlockRuns runs(CSortedBlockRuns::kPageRecords * 40, 2);
    RunsModel model;
    std::uint64_t appended = 0;
    const auto fill = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++appended) model.Add(runs, {(appended * 7919) % 5000 * 4, appended, 3, false});
    };
    fill(CSortedBlockRuns::kPageRecords * 80);  // one run written, the buffer full
    ASSERT_EQ(runs.RunCount(), 1u);
    {
        // Below what the file holds: no more may be written.
        FileSizeLimit full(4096);
        EXPECT_THROW(runs.MakeRoom(), std::system_error);
        EXPECT_EQ(runs.RunCount(), 1u);
        EXPECT_EQ(runs.BufferedBlocks(), CSortedBlockRuns::kPageRecords * 40);
        EXPECT_FALSE(runs.Merge());
        EXPECT_EQ(runs.RunCount(), 1u);
        model.Check(runs, "after the failed writes");
    }
    fill(1);
    EXPECT_EQ(runs.RunCount(), 2u);
    model.Check(runs, "a run written after the disk had room");
    ASSERT_TRUE(runs.Merge());
    model.Check(runs, "merged after the disk had room");
}

// Lookups on several threads at once (the item-opening workers of a save)
// share the page cache.
TEST(SortedBlockRuns, LookupsOnSeveralThreadsAgree) {
    CSortedBlockRuns runs(1000, 8);
    std::vector<std::uint64_t> first_offset(3000, ~std::uint64_t{0});
    for (std::uint64_t k = 0; k < 20000; ++k) {
        const std::uint64_t bid = (k * 2654435761u) % 3000;
        if (first_offset[bid] == ~std::uint64_t{0}) first_offset[bid] = k;
        runs.MakeRoom();
        runs.Append({bid, k, 1, false});
    }
    ASSERT_TRUE(runs.Merge());
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::uint64_t bid = t; bid < 3000; bid += 1) {
                SortedBlock block;
                if (!runs.FindFirst(bid, block) || block.offset != first_offset[bid]) ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace pst
