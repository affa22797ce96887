/*
 * Checks OutputFolderFor, which picks the folder a source's output goes into under a destination.
 * It gives a new name per source, numbered when the name is taken, or the destination itself for a
 * single store.
 */
#include "app/logic/save_output_folder.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace pst {
namespace {

TEST(SaveOutputFolder, RepeatedSavesTakeNumberedFolders) {
    testing::ScratchFolder scratch;
    const std::filesystem::path destination = scratch.Path();
    const std::filesystem::path source = "/data/mail/backup.pst";
    const auto first = OutputFolderFor(destination, source, false);
    EXPECT_EQ(first, destination / "backup.pst");
    std::filesystem::create_directory(first);
    // With backup.pst now an existing folder, the next call appends (1).
    const auto second = OutputFolderFor(destination, source, false);
    EXPECT_EQ(second, destination / "backup.pst(1)");
    // A file of the name takes it as well, and so does a dangling link.
    std::ofstream(second).put('x');
    // The link points nowhere yet still occupies (2), so the search goes on to (3).
    std::filesystem::create_symlink(destination / "nowhere", destination / "backup.pst(2)");
    EXPECT_EQ(OutputFolderFor(destination, source, false), destination / "backup.pst(3)");
}

TEST(SaveOutputFolder, ASingleStoreUsesTheDestinationAndOddNamesStayInside) {
    testing::ScratchFolder scratch;
    // With single_store set, the destination itself is returned.
    EXPECT_EQ(OutputFolderFor(scratch.Path(), "/x/a.pst", true), scratch.Path());
    // A source with no usable file name, such as .. or the root, gives an empty path.
    EXPECT_EQ(OutputFolderFor(scratch.Path(), "/x/..", false), std::filesystem::path());
    EXPECT_EQ(OutputFolderFor(scratch.Path(), "/", false), std::filesystem::path());
    // A control byte in the name becomes an underscore, and the result stays a direct child of the
    // destination.
    const auto control = OutputFolderFor(scratch.Path(), std::string("/x/a\x01.pst"), false);
    EXPECT_EQ(control.parent_path(), scratch.Path());
    EXPECT_EQ(control.filename(), "a_.pst");
}

}  // namespace
}  // namespace pst
