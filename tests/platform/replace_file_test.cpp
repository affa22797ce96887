#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t EntryCount(const fs::path& folder) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceWorkFile, GivesTheNameANewFileAndLeavesNothingBeside) {
    testing::ScratchFolder scratch;
    const fs::path target = scratch.Path() / "EmlFile.Eml";
    std::ofstream(target) << "old bytes";
    // A reader that still holds the old file keeps its bytes: the new ones
    // go to a file of their own, never into the old one.
    fs::create_hard_link(target, scratch.Path() / "held");

    ASSERT_TRUE(ReplaceWorkFile(target, "new"));
    EXPECT_EQ(Contents(target), "new");
    EXPECT_EQ(Contents(scratch.Path() / "held"), "old bytes");
    EXPECT_EQ(EntryCount(scratch.Path()), 2u);

    ASSERT_TRUE(ReplaceWorkFile(scratch.Path() / "fresh", ""));
    EXPECT_TRUE(fs::is_regular_file(scratch.Path() / "fresh"));
    EXPECT_EQ(Contents(scratch.Path() / "fresh"), "");
}

TEST(ReplaceWorkFile, AFailureLeavesTheTargetAsItWas) {
    testing::ScratchFolder scratch;
    // No folder to write the new file in.
    EXPECT_FALSE(ReplaceWorkFile(scratch.Path() / "missing" / "file", "bytes"));
    EXPECT_FALSE(fs::exists(scratch.Path() / "missing"));
    // A target that cannot be deleted (a folder with a file in it).
    const fs::path target = scratch.Path() / "busy";
    fs::create_directories(target);
    std::ofstream(target / "inside") << "kept";
    EXPECT_FALSE(ReplaceWorkFile(target, "bytes"));
    EXPECT_EQ(Contents(target / "inside"), "kept");
    EXPECT_EQ(EntryCount(scratch.Path()), 1u) << "the new file is not left behind";
}

}  // namespace
}  // namespace pst
