#include "tools/pst_engine/engine_input_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/kept_work_file.h"
#include "support/fixtures.h"

namespace pst::engine_process {
namespace {

namespace fs = std::filesystem;

void PutInputFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Every read through the kept files gives what opening the file afresh
// gives, whatever happened at the name since the read before.
TEST(EngineInputFolders, EachReadGivesWhatAFreshReadOfTheNameGives) {
    testing::ScratchFolder scratch;
    const fs::path folder = scratch.Path() / "slot", path = folder / "EmlFile.Eml";
    fs::create_directory(folder);
    EngineInputFolders inputs;
    KeptWorkFile writer(path);
    const auto both = [&](std::uintmax_t limit = 1000) {
        const auto kept = inputs.Read(folder, "EmlFile.Eml", limit);
        EXPECT_EQ(kept, ReadEngineInputFile(path, limit));
        return kept;
    };
    // Written over in place, longer and shorter.
    ASSERT_TRUE(writer.Rewrite("the first item's message"));
    EXPECT_EQ(both(), "the first item's message");
    ASSERT_TRUE(writer.Rewrite("a longer second message than the first one"));
    EXPECT_EQ(both(), "a longer second message than the first one");
    ASSERT_TRUE(writer.Rewrite("third"));
    EXPECT_EQ(both(), "third");
    ASSERT_TRUE(writer.Rewrite(""));
    EXPECT_EQ(both(), "");
    // Larger than the limit: nothing.
    ASSERT_TRUE(writer.Rewrite("twelve bytes"));
    EXPECT_EQ(both(11), std::nullopt);
    EXPECT_EQ(both(12), "twelve bytes");
    // Another file moved onto the name.
    PutInputFile(folder / "moved", "a file moved onto the name");
    fs::rename(folder / "moved", path);
    EXPECT_EQ(both(), "a file moved onto the name");
    // Gone, then made again.
    fs::remove(path);
    EXPECT_EQ(both(), std::nullopt);
    PutInputFile(path, "made again");
    EXPECT_EQ(both(), "made again");
    // A folder at the name is no input file.
    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(both(), std::nullopt);
}

TEST(EngineInputFolders, AFifoAtTheNameIsRefusedWithoutWaiting) {
    testing::ScratchFolder scratch;
    const fs::path path = scratch.Path() / "11comtextjj.t";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EngineInputFolders inputs;
    EXPECT_EQ(inputs.Read(scratch.Path(), "11comtextjj.t", 1000), std::nullopt);
}

// A work folder removed and made again under the same path is read from
// the new folder; more folders than are kept open are all read rightly.
TEST(EngineInputFolders, FoldersMadeAgainAndManyFoldersInTurn) {
    testing::ScratchFolder scratch;
    EngineInputFolders inputs;
    const fs::path again = scratch.Path() / "again";
    fs::create_directory(again);
    PutInputFile(again / "EmlFile.Eml", "in the first folder");
    EXPECT_EQ(inputs.Read(again, "EmlFile.Eml", 1000), "in the first folder");
    fs::remove_all(again);
    fs::create_directory(again);
    PutInputFile(again / "EmlFile.Eml", "in the folder made again");
    EXPECT_EQ(inputs.Read(again, "EmlFile.Eml", 1000), "in the folder made again");
    EXPECT_EQ(inputs.Read(scratch.Path() / "missing", "EmlFile.Eml", 1000), std::nullopt);

    std::vector<fs::path> folders;
    for (int i = 0; i < 7; ++i) {
        folders.push_back(scratch.Path() / ("slot" + std::to_string(i)));
        fs::create_directory(folders.back());
    }
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < folders.size(); ++i) {
            const std::string text = "round " + std::to_string(round) + " folder " + std::to_string(i);
            PutInputFile(folders[i] / "11comtextjj.tProp", text);
            EXPECT_EQ(inputs.Read(folders[i], "11comtextjj.tProp", 1000), text);
        }
    }
}

}  // namespace
}  // namespace pst::engine_process
