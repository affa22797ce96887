// The files an opening noted: deleted by name, folders with what is in
// them, links as links (never what they point to), kept names left, a file
// already gone no failure, and what was never noted left alone.
#include "platform/made_work_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MadeWorkFiles, DeletesWhatWasNotedAndNothingElse) {
    testing::ScratchFolder scratch;
    testing::ScratchFolder outside;
    const fs::path kept_outside = outside.Write("keep.txt", {'k'});
    MadeWorkFiles made;
    made.Note(scratch.Write("body.txt", {1}));
    fs::create_directory(scratch.Path() / "attached");
    scratch.Write("attached/data.bin", {2});
    made.Note(scratch.Path() / "attached");
    fs::create_directory_symlink(outside.Path(), scratch.Path() / "link");
    made.Note(scratch.Path() / "link");
    made.Note(scratch.Path() / "never-made.mht");  // a step that failed before making it
    made.Note(scratch.Write("SavedItem.eml", {3}));
    scratch.Write("foreign.html", {4});
    const std::string keep[] = {"SavedItem.eml"};
    made.DeleteAll(keep);
    EXPECT_TRUE(made.Empty());
    EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"SavedItem.eml", "foreign.html"}));
    EXPECT_TRUE(fs::exists(kept_outside)) << "a link was followed";
}

TEST(MadeWorkFiles, WhatIsStillNotedGoesWithTheObject) {
    testing::ScratchFolder scratch;
    {
        MadeWorkFiles made;
        made.Note(scratch.Write("a.Rtf", {1}));
        made.Note(scratch.Write("b.Bin", {2}));
        scratch.Write("c.html", {3});
    }
    EXPECT_EQ(Entries(scratch.Path()), (std::vector<std::string>{"c.html"}));
}

}  // namespace
}  // namespace pst
