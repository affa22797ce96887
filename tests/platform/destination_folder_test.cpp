#include "platform/destination_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

void TouchDestinationEntry(const fs::path& path, const std::string& text = "x") { std::ofstream(path) << text; }

unsigned DestinationEntryMode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A destination with a link to a folder outside it and a link to a file
// outside it, as someone with write access to the destination could plant.
struct PlantedDestination {
    PlantedDestination() {
        fs::create_directories(outside);
        TouchDestinationEntry(outside / "victim.txt", "precious");
        fs::create_directories(root);
        fs::create_directory_symlink(outside, root / "Inbox");
        fs::create_symlink(outside / "victim.txt", root / "1.eml");
    }
    testing::ScratchFolder scratch;
    fs::path outside = scratch.Path() / "outside";
    fs::path root = scratch.Path() / "dest";
};

TEST(DestinationFolder, ALinkedLevelIsNeverEnteredAndTheNextNameIsMadeBesideIt) {
    PlantedDestination planted;
    std::error_code error;
    auto root = DestinationFolder::Open(planted.root, error);
    ASSERT_TRUE(root) << error.message();
    std::vector<std::string> levels{"Inbox", "Sub"};
    auto sub = root->OpenSubfolder(levels, error);
    ASSERT_TRUE(sub) << error.message();
    EXPECT_EQ(levels, (std::vector<std::string>{"Inbox (2)", "Sub"}));
    EXPECT_EQ(sub->Path(), planted.root / "Inbox (2)" / "Sub");
    EXPECT_TRUE(fs::is_symlink(planted.root / "Inbox"));
    EXPECT_FALSE(fs::exists(planted.outside / "Sub"));
    // A file in the way of a level is passed over too; a second open finds
    // the same folder again.
    TouchDestinationEntry(planted.root / "Sent");
    std::vector<std::string> sent{"Sent"};
    ASSERT_TRUE(root->OpenSubfolder(sent, error));
    EXPECT_EQ(sent, std::vector<std::string>{"Sent (2)"});
    ASSERT_TRUE(root->OpenSubfolder(sent, error));
    EXPECT_EQ(sent, std::vector<std::string>{"Sent (2)"});
    ::umask(022);
    EXPECT_EQ(DestinationEntryMode(planted.root / "Sent (2)"), 0755u);
    std::vector<std::string> dots{".."};
    EXPECT_FALSE(root->OpenSubfolder(dots, error));
}

TEST(DestinationFolder, NewFilesNeverOpenWhatIsThereAndGetTheOutputMode) {
    PlantedDestination planted;
    ::umask(022);
    std::error_code error;
    auto root = DestinationFolder::Open(planted.root, error);
    ASSERT_TRUE(root);
    std::string name = "1.eml";
    const int fd = root->CreateNewFile(name, error);
    ASSERT_GE(fd, 0) << error.message();
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(name, "1 (2).eml");
    EXPECT_EQ(testing::ReadAllText(planted.outside / "victim.txt"), "precious");
    EXPECT_EQ(DestinationEntryMode(planted.root / name), 0644u);
    EXPECT_LT(root->OpenExistingFile("1.eml", error), 0) << "a link is not opened";
    EXPECT_EQ(root->FreeName("1.eml"), "1 (3).eml");
}

TEST(DestinationFolder, AFileGetsItsNameOnlyWhenPublishedAndNeverReplacesOne) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed files" : "hidden names");
        AllowUnnamedFiles(unnamed);
        PlantedDestination planted;
        ::umask(022);
        std::error_code error;
        auto root = DestinationFolder::Open(planted.root, error);
        ASSERT_TRUE(root);
        {
            auto file = root->BeginFile("2.msg", error);
            ASSERT_TRUE(file) << error.message();
            ASSERT_TRUE(file->Write("half", error));
            // Dropped unpublished (a failed write): nothing stays.
        }
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(planted.root)) entries.push_back(entry.path().filename());
        EXPECT_EQ(entries.size(), 2u) << "only the planted links";

        auto exact = root->BeginFile("1.eml", error);
        ASSERT_TRUE(exact);
        ASSERT_TRUE(exact->Write("mine", error));
        EXPECT_FALSE(exact->Publish(false, error));
        EXPECT_EQ(error, std::errc::file_exists);
        EXPECT_EQ(testing::ReadAllText(planted.outside / "victim.txt"), "precious");

        auto numbered = root->BeginFile("1.eml", error);
        ASSERT_TRUE(numbered);
        ASSERT_TRUE(numbered->Write("mine", error));
        ASSERT_TRUE(numbered->Publish(true, error)) << error.message();
        EXPECT_EQ(numbered->Name(), "1 (2).eml");
        EXPECT_EQ(testing::ReadAllText(planted.root / "1 (2).eml"), "mine");
        EXPECT_EQ(DestinationEntryMode(planted.root / "1 (2).eml"), 0644u);
        entries.clear();
        for (const auto& entry : fs::directory_iterator(planted.root)) entries.push_back(entry.path().filename());
        EXPECT_EQ(entries.size(), 3u);
    }
    AllowUnnamedFiles(true);
}

TEST(DestinationFolder, AnExistingFolderBelowIsFoundWithoutFollowingLinks) {
    PlantedDestination planted;
    fs::create_directories(planted.root / "real" / "deeper");
    std::error_code error;
    auto root = DestinationFolder::Open(planted.root, error);
    ASSERT_TRUE(root);
    auto found = root->OpenExistingBelow(planted.root / "real" / "deeper", error);
    ASSERT_TRUE(found) << error.message();
    EXPECT_EQ(found->Path(), planted.root / "real" / "deeper");
    EXPECT_TRUE(root->OpenExistingBelow(planted.root, error));
    EXPECT_FALSE(root->OpenExistingBelow(planted.root / "Inbox", error)) << "a link below the root";
    EXPECT_FALSE(root->OpenExistingBelow(planted.outside, error));
    EXPECT_FALSE(root->OpenExistingBelow(planted.root / ".." / "outside", error));
    EXPECT_FALSE(root->OpenExistingBelow(planted.scratch.Path() / "destination", error)) << "a longer name";
}

TEST(DestinationFolder, OnlyTheHiddenFilesOfAnInterruptedWriteAreRemoved) {
    testing::ScratchFolder scratch;
    const fs::path root_path = scratch.Path() / "dest";
    fs::create_directories(root_path);
    const std::string pending = ".3.msg.{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}";
    TouchDestinationEntry(root_path / pending);
    TouchDestinationEntry(root_path / "3.msg");
    TouchDestinationEntry(root_path / ".3.msg.notaguid");
    TouchDestinationEntry(root_path / ".4.msg.{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}");
    fs::create_symlink(scratch.Path() / "elsewhere", root_path / ".3.msg.{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5E}");
    std::error_code error;
    auto root = DestinationFolder::Open(root_path, error);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->RemovePendingFiles("3.msg"), 1);
    EXPECT_FALSE(fs::exists(root_path / pending));
    for (const char* kept : {"3.msg", ".3.msg.notaguid", ".4.msg.{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}"}) {
        EXPECT_TRUE(fs::exists(root_path / kept)) << kept;
    }
    EXPECT_TRUE(IsPendingFileName(pending, "3.msg"));
    EXPECT_FALSE(IsPendingFileName("3.msg", "3.msg"));
}

TEST(DestinationFolder, NumberedNamesKeepTheExtension) {
    EXPECT_EQ(NumberedName("1.eml", 1), "1.eml");
    EXPECT_EQ(NumberedName("1.eml", 2), "1 (2).eml");
    EXPECT_EQ(NumberedName("Inbox", 3), "Inbox (3)");
    EXPECT_EQ(NumberedName(".hidden", 2), ".hidden (2)");
}

}  // namespace
}  // namespace pst
