// Records sorted in a temporary file: the order of std::stable_sort whether
// they fit one run or many, lookups by key at page edges, and the errors of
// the file (none can be made, the disk fills, reading a name the index
// gave after the file went).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sorted_temp_records.h"
#include "support/fixtures.h"
#include "support/small_disk.h"

namespace pst {
namespace {

struct KeyedRecord {
    std::uint32_t key = 0;
    std::uint32_t added = 0;  // the order it was added in
    bool operator==(const KeyedRecord&) const = default;
};
struct ByKey {
    bool operator()(const KeyedRecord& a, const KeyedRecord& b) const { return a.key < b.key; }
};
using Records = SortedTempRecords<KeyedRecord, ByKey>;

std::vector<KeyedRecord> AllOf(const Records& records) {
    std::vector<KeyedRecord> all;
    for (std::uint64_t k = 0; k < records.Count(); ++k) all.push_back(records.Read(k));
    return all;
}

// Keys with many repeats, in a shuffled order.
std::vector<KeyedRecord> ShuffledRecords(std::size_t count, std::uint32_t distinct_keys) {
    std::mt19937 random(7);
    std::vector<KeyedRecord> records(count);
    for (std::size_t k = 0; k < count; ++k) {
        records[k] = {static_cast<std::uint32_t>(random() % distinct_keys) * 2 + 10, static_cast<std::uint32_t>(k)};
    }
    return records;
}

TEST(SortedTempRecords, GivesTheOrderOfAStableSortInOneRunOrMany) {
    const std::vector<KeyedRecord> added = ShuffledRecords(20000, 300);
    std::vector<KeyedRecord> expected = added;
    std::stable_sort(expected.begin(), expected.end(), ByKey{});
    // One run; runs of 7 records (thousands of runs, equal keys in many of
    // them), merged 32 or 2 at a time; runs of a page's worth and one
    // record more.
    const std::pair<std::size_t, std::size_t> runs_and_widths[] = {
        {Records::kRunRecords, Records::kMaxMergedRuns},
        {7, Records::kMaxMergedRuns},
        {7, 2},
        {Records::kPageRecords + 1, 3},
    };
    for (const auto& [run, width] : runs_and_widths) {
        Records records("test records", run, width);
        for (const KeyedRecord& record : added) records.Add(record);
        records.Finish();
        ASSERT_EQ(records.Count(), added.size()) << run << " " << width;
        EXPECT_EQ(AllOf(records), expected) << run << " " << width;
    }
}

// Readers on several threads share a few cached pages, each read whole.
TEST(SortedTempRecords, ReadersOnSeveralThreadsShareTheCachedPages) {
    const std::vector<KeyedRecord> added = ShuffledRecords(30000, 5000);
    std::vector<KeyedRecord> expected = added;
    std::stable_sort(expected.begin(), expected.end(), ByKey{});
    Records records("test records", 4000, 4, 3);
    for (const KeyedRecord& record : added) records.Add(record);
    records.Finish();
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (std::size_t t = 0; t < wrong.size(); ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 random(static_cast<std::uint32_t>(t));
            for (int k = 0; k < 20000; ++k) {
                const std::size_t at = random() % expected.size();
                if (records.Read(at) != expected[at]) ++wrong[t];
                const std::uint32_t key = expected[at].key;
                const std::uint64_t first = records.PartitionPoint([key](const KeyedRecord& r) { return r.key < key; });
                if (first > at || expected[first].key != key || (first > 0 && expected[first - 1].key == key)) ++wrong[t];
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    // The directory (room for twice its pages) and three cached pages.
    EXPECT_LE(records.MemoryBytes(), (2 * (records.Count() / Records::kPageRecords + 1) + 3 * Records::kPageRecords) * sizeof(KeyedRecord));
}

TEST(SortedTempRecords, FindsEachKeysRangeAcrossPageEdges) {
    // Each key repeated so that ranges start and end on and beside the
    // edges of the 16 KiB pages.
    const std::size_t page = Records::kPageRecords;
    std::vector<KeyedRecord> added;
    std::uint32_t key = 100;
    for (const std::size_t repeat : {page - 1, std::size_t{1}, page, page + 1, std::size_t{3}, 2 * page}) {
        for (std::size_t k = 0; k < repeat; ++k) added.push_back({key, static_cast<std::uint32_t>(added.size())});
        key += 10;
    }
    Records records("test records", 5000);
    for (auto it = added.rbegin(); it != added.rend(); ++it) records.Add(*it);
    records.Finish();
    const auto first_at_least = [&](std::uint32_t wanted) {
        return records.PartitionPoint([wanted](const KeyedRecord& record) { return record.key < wanted; });
    };
    std::uint64_t begin = 0;
    for (std::uint32_t wanted = 100; wanted < key; wanted += 10) {
        const std::uint64_t first = first_at_least(wanted);
        const std::uint64_t last = first_at_least(wanted + 1);
        EXPECT_EQ(first, begin) << wanted;
        ASSERT_LT(first, last);
        EXPECT_EQ(records.Read(first).key, wanted);
        EXPECT_EQ(records.Read(last - 1).key, wanted);
        if (last < records.Count()) {
            EXPECT_NE(records.Read(last).key, wanted);
        }
        // Added in reverse: equal keys keep that order.
        if (last - first > 1) {
            EXPECT_GT(records.Read(first).added, records.Read(last - 1).added);
        }
        // A key between two present ones has an empty range there.
        EXPECT_EQ(first_at_least(wanted + 5), last);
        begin = last;
    }
    EXPECT_EQ(first_at_least(0), 0u);
    EXPECT_EQ(first_at_least(key), records.Count());
}

TEST(SortedTempRecords, ARangeReadsItsRecordsAndKeepsTheFile) {
    SortedRecordRange<KeyedRecord, ByKey> range;
    {
        auto records = std::make_shared<Records>("test records", 3);
        for (std::uint32_t k = 0; k < 10; ++k) records->Add({10 - k, k});
        records->Finish();
        range = {records, 2, 5};
    }
    ASSERT_EQ(range.size(), 3u);
    EXPECT_EQ(range[0], (KeyedRecord{3, 7}));
    std::vector<KeyedRecord> walked(range.begin(), range.end());
    EXPECT_EQ(walked, (std::vector<KeyedRecord>{{3, 7}, {4, 6}, {5, 5}}));
    EXPECT_TRUE((SortedRecordRange<KeyedRecord, ByKey>().empty()));
}

TEST(SortedTempRecords, AnEmptyFileFindsNothing) {
    Records records("test records");
    records.Finish();
    EXPECT_EQ(records.Count(), 0u);
    EXPECT_EQ(records.PartitionPoint([](const KeyedRecord&) { return true; }), 0u);
}

TEST(SortedTempRecords, AFolderWhereNoFileCanBeMadeIsAnError) {
    ::setenv("TMPDIR", "/proc", 1);  // a folder where no file can be made
    EXPECT_THROW(Records("test records"), std::system_error);
    ::unsetenv("TMPDIR");
}

TEST(SortedTempRecords, AFullDiskIsAnErrorWhileRecordsAreAddedOrMerged) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    testing::ScratchFolder scratch;
    const testing::SmallDisk small_disk(scratch.Path() / "disk", 64 * 1024);
    if (!small_disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
    ::setenv("TMPDIR", small_disk.Folder().c_str(), 1);
    const std::vector<KeyedRecord> added = ShuffledRecords(40000, 1000);  // 320 KB of records
    {
        // The runs fill the disk while records are added.
        Records records("test records", 1000);
        EXPECT_THROW(
            {
                for (const KeyedRecord& record : added) records.Add(record);
            },
            std::system_error);
    }
    {
        // One run, written when the records are sorted.
        Records records("test records", added.size());
        for (const KeyedRecord& record : added) records.Add(record);
        EXPECT_THROW(records.Finish(), std::system_error);
    }
    {
        // What fits is read back sorted.
        Records records("test records", 1000);
        const std::vector<KeyedRecord> few(added.begin(), added.begin() + 2000);
        for (const KeyedRecord& record : few) records.Add(record);
        records.Finish();
        std::vector<KeyedRecord> expected = few;
        std::stable_sort(expected.begin(), expected.end(), ByKey{});
        EXPECT_EQ(AllOf(records), expected);
    }
    ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

// An index the listing reads keeps its records in memory when the disk
// refuses them: no file can be made, or the disk fills while runs are
// written, while they merge or while the sorted file is written. Every
// answer is the one a file would have given.
TEST(SortedTempRecords, RecordsKeptInMemoryWhenTheDiskRefusesThemAnswerAsTheFileWould) {
    const std::vector<KeyedRecord> added = ShuffledRecords(40000, 1000);  // 320 KB of records
    std::vector<KeyedRecord> expected = added;
    std::stable_sort(expected.begin(), expected.end(), ByKey{});
    const auto sorted_in = [&](const char* temp_folder, std::size_t run_records, std::size_t merged_runs) {
        ::setenv("TMPDIR", temp_folder, 1);
        Records records("test records", run_records, merged_runs, 1, DiskRefusal::kKeepInMemory);
        for (const KeyedRecord& record : added) records.Add(record);
        records.Finish();
        ::unsetenv("TMPDIR");
        EXPECT_EQ(AllOf(records), expected) << temp_folder << ", runs of " << run_records;
        const KeyedRecord probe = expected[expected.size() / 2];
        const std::uint64_t first = records.PartitionPoint([&](const KeyedRecord& r) { return r.key < probe.key; });
        ASSERT_LT(first, expected.size());
        EXPECT_EQ(records.Read(first).key, probe.key);
    };
    sorted_in("/proc", 1000, 4);  // a folder where no file can be made
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    testing::ScratchFolder scratch;
    const testing::SmallDisk small_disk(scratch.Path() / "disk", 64 * 1024);
    if (!small_disk.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted";
    // The disk fills while runs are written, while they are merged into
    // longer ones, and while the one sorted file is written.
    sorted_in(small_disk.Folder().c_str(), 1000, 4);
    sorted_in(small_disk.Folder().c_str(), 1000, Records::kMaxMergedRuns);
    sorted_in(small_disk.Folder().c_str(), added.size(), Records::kMaxMergedRuns);
}

}  // namespace
}  // namespace pst
