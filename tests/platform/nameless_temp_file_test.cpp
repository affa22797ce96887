#include "platform/nameless_temp_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/positioned_io.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

// Sets TMPDIR for the scope and puts back what was there.
class TmpDirFor {
public:
    explicit TmpDirFor(const std::string& folder) {
        if (const char* before = std::getenv("TMPDIR")) saved_ = before, had_ = true;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TmpDirFor() {
        if (had_) {
            ::setenv("TMPDIR", saved_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    std::string saved_;
    bool had_ = false;
};

// Where the descriptor's file lies, as the kernel names it.
std::string LinkOf(int fd) {
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

TEST(NamelessTempFile, LiesInTheTemporaryFolderAndLeavesNoName) {
    testing::ScratchFolder scratch;
    const TmpDirFor tmpdir(scratch.Path().string());
    const int fd = OpenNamelessTempFile();
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(LinkOf(fd).rfind(scratch.Path().string() + "/", 0), 0u) << LinkOf(fd);
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
    const std::string text = "written and read back";
    ASSERT_TRUE(WriteAllAt(fd, text.data(), text.size(), 4096));
    std::string back(text.size(), '\0');
    ASSERT_TRUE(ReadAllAt(fd, back.data(), back.size(), 4096));
    EXPECT_EQ(back, text);
    ::close(fd);
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

// A TMPDIR that names no folder means /tmp, as for the work folders; one
// where no file can be made is an error.
TEST(NamelessTempFile, FollowsTheProgramsTemporaryFolder) {
    {
        const TmpDirFor tmpdir("/nonexistent-folder-for-nameless-files");
        const int fd = OpenNamelessTempFile();
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(LinkOf(fd).rfind("/tmp/", 0), 0u) << LinkOf(fd);
        ::close(fd);
    }
    {
        const TmpDirFor tmpdir("/proc");
        errno = 0;
        EXPECT_EQ(OpenNamelessTempFile(), -1);
        EXPECT_NE(errno, 0);
    }
}

}  // namespace
}  // namespace pst
