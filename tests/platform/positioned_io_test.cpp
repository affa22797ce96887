// Whole ranges read and written at an offset: short reads at the file's
// end, and a write the disk stops part-way (a file size limit here).
#include "platform/positioned_io.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/file_size_limit.h"
#include "support/fixtures.h"

namespace pst {
namespace {

TEST(PositionedIo, ARangeReadsBackWhereItWasWrittenAndTheFileEndIsNoError) {
    testing::ScratchFolder scratch;
    const std::string path = (scratch.Path() / "ranges").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes = "0123456789";
    std::size_t written = 0;
    ASSERT_TRUE(WriteAllAt(fd, bytes.data(), bytes.size(), 100, &written));
    EXPECT_EQ(written, bytes.size());
    std::string back(4, '?');
    ASSERT_TRUE(ReadAllAt(fd, back.data(), back.size(), 103));
    EXPECT_EQ(back, "3456");
    std::string gap(2, '?');
    ASSERT_TRUE(ReadAllAt(fd, gap.data(), gap.size(), 0));
    EXPECT_EQ(gap, std::string(2, '\0'));
    // Past the end: false, and errno 0 tells the end from a failed read.
    errno = EIO;
    EXPECT_FALSE(ReadAllAt(fd, back.data(), back.size(), 108));
    EXPECT_EQ(errno, 0);
    ::close(fd);
    EXPECT_FALSE(ReadAllAt(fd, back.data(), back.size(), 0));
    EXPECT_EQ(errno, EBADF);
}

// A write cut short by the disk says how much reached the file.
TEST(PositionedIo, AWriteStoppedPartWayTellsWhatReachedTheFile) {
    testing::ScratchFolder scratch;
    const std::string path = (scratch.Path() / "limited").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string bytes(10000, 'b');
    std::size_t written = 0;
    {
        const testing::FileSizeLimit limit(4096);
        EXPECT_FALSE(WriteAllAt(fd, bytes.data(), bytes.size(), 1000, &written));
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(written, 3096u);
    ::close(fd);
}

}  // namespace
}  // namespace pst
