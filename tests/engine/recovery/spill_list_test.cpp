/*
 * Tests a list of fixed-size records whose size is set at construction (0 and 9 are refused). The
 * list keeps 64 KiB of whole records in memory and writes that buffer to a temporary file when one
 * more record arrives. The tests check where that spill happens and the file's size, sequential
 * reads with BeginRead and GetNext, and lookups by value with Contains and by number with ReadAt,
 * neither of which may move a sequential read. They also check that a folder where no file can be
 * made leaves the list as it was.
 */
#include "engine/recovery/spill_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sys/stat.h>

namespace pst {
namespace {

namespace fs = std::filesystem;

// A failed stat gives 0, so a list that has made no file yet reads as size 0.
std::uint64_t FileSize(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Record i of a list: the low record_size bytes of a pattern unique for i.
std::uint64_t Pattern(std::uint64_t i, std::uint16_t size) {
    // An odd multiplier is a bijection modulo 2^64, so distinct i give distinct 64-bit values; the
    // +1 keeps record 0 from being zero.
    const std::uint64_t value = i * 0x9E3779B97F4A7C15ull + 1;
    // Size 8 is taken apart because shifting 1ull by 64 is undefined behaviour.
    return size == 8 ? value : (value & ((1ull << (8 * size)) - 1));
}

struct SpillCase {
    std::uint16_t record_size;
    std::uint64_t records_in_memory;  // records held before the first spill
};

class SpillBoundary : public ::testing::TestWithParam<SpillCase> {};

TEST_P(SpillBoundary, SpillsExactlyAtTheBufferBoundaryAndIteratesInOrder) {
    const auto [size, in_memory] = GetParam();
    CSpillList list(size, "Test");
    for (std::uint64_t i = 0; i < in_memory; ++i) {
        const std::uint64_t v = i;  // little-endian low bytes
        list.Append(&v);
    }
    EXPECT_EQ(FileSize(list.TempPath()), 0u) << "nothing spilled while the buffer holds it";
    const std::uint64_t extra = 3;
    for (std::uint64_t i = in_memory; i < in_memory + extra; ++i) list.Append(&i);
    // Only whole records fit: with 3-byte records the buffer holds 21845 records, so the first
    // spill writes 65535 bytes, and the three extra records stay in the buffer.
    const std::uint64_t chunk = size * (65536 / size);
    EXPECT_EQ(FileSize(list.TempPath()), chunk);
    EXPECT_EQ(list.GetCount(), in_memory + extra);

    list.BeginRead();
    std::uint64_t value = 0;
    std::uint64_t count = 0;
    const std::uint64_t mask = size == 8 ? ~0ull : ((1ull << (8 * size)) - 1);
    while (true) {
        // Reset before each read so that, for records narrower than 8 bytes, the high bytes
        // compared are zero and not left from the previous value.
        value = 0;
        if (!list.GetNext(&value)) break;
        ASSERT_EQ(value, count & mask) << "record " << count;
        ++count;
    }
    EXPECT_EQ(count, in_memory + extra);
    // Once at the end, further calls keep returning false.
    EXPECT_FALSE(list.GetNext(&value)) << "stays at the end";
    list.BeginRead();
    // The value 99 means a successful read must overwrite it with record 0.
    value = 99;
    ASSERT_TRUE(list.GetNext(&value));
    EXPECT_EQ(value, 0u) << "BeginRead restarts at the first record";
}

// Each case's records_in_memory is 65536 / record_size, the number of whole records in the buffer.
INSTANTIATE_TEST_SUITE_P(Sizes, SpillBoundary,
                         ::testing::Values(SpillCase{1, 65536}, SpillCase{2, 32768},
                                           SpillCase{8, 8192}, SpillCase{3, 21845}));

TEST(SpillList, EmptyList) {
    CSpillList list(8, "Empty");
    std::uint64_t v = 5;
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_FALSE(list.Contains(&v));
    list.BeginRead();
    EXPECT_FALSE(list.GetNext(&v));
    EXPECT_FALSE(list.GetNext(&v));
}

TEST(SpillList, ContainsSeesFileAndBufferAndLaterAppends) {
    CSpillList list(8, "Contains");
    // With 8192 records per chunk, 100000 records give 12 chunks on disk and 1696 in the buffer;
    // probes 8191 and 8192 sit on either side of the first chunk edge.
    const std::uint64_t n = 100000;  // several chunks on disk
    for (std::uint64_t i = 0; i < n; ++i) list.AppendU64(Pattern(i, 8));
    for (std::uint64_t i : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{8191}, std::uint64_t{8192}, std::uint64_t{50000}, n - 1}) {
        const std::uint64_t v = Pattern(i, 8);
        EXPECT_TRUE(list.Contains(&v)) << i;
    }
    const std::uint64_t absent = Pattern(n, 8);
    EXPECT_FALSE(list.Contains(&absent));
    // This record is appended after Contains has already answered for this list.
    list.AppendU64(absent);
    EXPECT_TRUE(list.Contains(&absent)) << "the index follows appends";
    // Enough appends after the index was built to spill again.
    for (std::uint64_t i = n + 1; i < n + 20000; ++i) list.AppendU64(Pattern(i, 8));
    const std::uint64_t late = Pattern(n + 5, 8);
    EXPECT_TRUE(list.Contains(&late));
}

TEST(SpillList, ContainsDoesNotDisturbAnIteration) {
    CSpillList list(2, "Iter");
    // At 32768 records per chunk, the probe 39999 sits in the buffer while the read is still in
    // the first chunk.
    for (std::uint16_t i = 0; i < 40000; ++i) list.Append(&i);
    list.BeginRead();
    std::uint16_t v = 0;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(list.GetNext(&v));
    const std::uint16_t probe = 39999;
    EXPECT_TRUE(list.Contains(&probe));
    ASSERT_TRUE(list.GetNext(&v));
    EXPECT_EQ(v, 100);
}

TEST(SpillList, ContainsInBufferLooksAtWholeRecordsOnly) {
    CSpillList list(2, "Buffer");
    // With 2-byte records the block holds {1,2}, {3,4} and one byte more; {2,3} crosses a record
    // edge and {5,0} would need a byte past the end.
    const std::uint8_t block[] = {1, 2, 3, 4, 5};
    const std::uint8_t hit[] = {3, 4};
    const std::uint8_t straddle[] = {2, 3};
    const std::uint8_t tail[] = {5, 0};
    EXPECT_TRUE(list.ContainsInBuffer(hit, block, sizeof block));
    EXPECT_FALSE(list.ContainsInBuffer(straddle, block, sizeof block));
    EXPECT_FALSE(list.ContainsInBuffer(tail, block, sizeof block));
}

TEST(SpillList, FilesAreMadeByTheFirstSpillDistinctAndRemovedWithTheList) {
    fs::path a_path, b_path;
    {
        CSpillList a(8, "Same");
        CSpillList b(8, "Same");
        for (std::uint64_t i = 0; i < 8192; ++i) a.AppendU64(i);
        EXPECT_TRUE(a.TempPath().empty()) << "a list within its buffer makes no file";
        // The 8193rd record finds the buffer full and makes the file.
        a.AppendU64(8192);
        for (std::uint64_t i = 0; i < 10000; ++i) b.AppendU64(i);
        a_path = a.TempPath();
        b_path = b.TempPath();
        EXPECT_NE(a_path, b_path);
        EXPECT_TRUE(fs::exists(a_path));
        EXPECT_TRUE(fs::exists(b_path));
    }
    EXPECT_FALSE(fs::exists(a_path));
    EXPECT_FALSE(fs::exists(b_path));
}

TEST(SpillList, AFileThatCannotBeMadeFailsTheFirstSpillAndLeavesTheListAsItWas) {
    ::setenv("TMPDIR", "/proc", 1);  // a folder where no file can be made
    CSpillList list(8, "NoRoom");
    ::unsetenv("TMPDIR");  // the folder of the list's making stays its folder
    for (std::uint64_t i = 0; i < 8192; ++i) list.AppendU64(i);
    // The spill fails and the record is not counted, as GetCount shows.
    EXPECT_THROW(list.AppendU64(8192), std::system_error);
    EXPECT_THROW(list.MakeRoom(), std::system_error);
    EXPECT_TRUE(list.TempPath().empty());
    EXPECT_EQ(list.GetCount(), 8192u);
    // Read as a little-endian number these bytes are 8191, the last record appended.
    EXPECT_TRUE(list.Contains(std::array<std::uint8_t, 8>{0xFF, 0x1F}.data()));
    list.BeginRead();
    std::uint64_t value = 0, expected = 0;
    while (list.GetNext(&value)) ASSERT_EQ(value, expected++);
    EXPECT_EQ(expected, 8192u);
    EXPECT_THROW(CSpillList(0, "Bad"), std::invalid_argument);
    EXPECT_THROW(CSpillList(9, "Bad"), std::invalid_argument);
}

TEST(SpillList, ManyContainsOnManyRecordsStayFast) {
    // A million lookups on a million records: linear re-reading would take
    // hours; the index answers at once. No timing is asserted here.
    CSpillList list(8, "Big");
    const std::uint64_t n = 1000000;
    for (std::uint64_t i = 0; i < n; ++i) list.AppendU64(i * 3);
    std::uint64_t hits = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t v = i;
        hits += list.Contains(&v) ? 1 : 0;
    }
    // The multiples of 3 below n number (n + 2) / 3, here 333334.
    EXPECT_EQ(hits, (n + 2) / 3);
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

class SpillReadAt : public ::testing::TestWithParam<SpillCase> {};

// Records read by number, from the file and from the write buffer, in order
// and out of order, leave a sequential read where it was.
TEST_P(SpillReadAt, GivesEveryRecordByItsNumberWithoutDisturbingGetNext) {
    const auto [size, in_memory] = GetParam();
    CSpillList list(size, "Test");
    // With 8-byte records, 16387 records give chunks 0 to 8191 and 8192 to 16383 on disk and three
    // records in the buffer.
    const std::uint64_t count = 2 * in_memory + 3;  // two spilled chunks and a partial buffer
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t v = Pattern(i, size);
        list.Append(&v);
    }
    list.BeginRead();
    std::uint64_t first = 0;
    ASSERT_TRUE(list.GetNext(&first));
    // Both ends, both sides of the first chunk edge, the first buffered record (2 * in_memory) and
    // a middle record, out of order.
    for (const std::uint64_t i : {std::uint64_t{0}, count - 1, in_memory, in_memory - 1, std::uint64_t{1},
                                  2 * in_memory, count / 2}) {
        std::uint64_t got = 0;
        ASSERT_TRUE(list.ReadAt(i, &got)) << i;
        EXPECT_EQ(got, Pattern(i, size)) << i;
    }
    std::uint64_t got = 0;
    // count is one past the last record.
    EXPECT_FALSE(list.ReadAt(count, &got));
    // The sequential read resumes at record 1, where the single GetNext above left it.
    for (std::uint64_t i = 1; i < count; ++i) {
        std::uint64_t next = 0;
        ASSERT_TRUE(list.GetNext(&next));
        ASSERT_EQ(next, Pattern(i, size)) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SpillReadAt,
                         ::testing::Values(SpillCase{8, 8192}, SpillCase{2, 32768}, SpillCase{1, 65536},
                                           SpillCase{3, 21845}));

}  // namespace
}  // namespace pst
