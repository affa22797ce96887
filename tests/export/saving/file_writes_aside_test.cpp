// Files written off the save's thread: handed back in the order they came,
// whole, and removed unnamed when never taken back.
#include "export/saving/file_writes_aside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace pst {
namespace {

TEST(FileWritesAside, HandsTheWritesBackInTheirOrderWhole) {
    testing::ScratchFolder scratch;
    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path(), error);
    ASSERT_TRUE(folder);
    // Large and small ones mixed, so that the two threads finish out of order.
    std::vector<std::string> contents;
    // Every third write is 3 MiB plus i bytes and the rest 10 plus i bytes, each filled with its
    // own letter, so a file swapped with another or cut short shows up.
    for (int i = 0; i < 12; ++i) contents.push_back(std::string(i % 3 == 0 ? (3u << 20) + i : 10u + i, 'a' + i));
    FileWritesAside aside(2);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        std::unique_ptr<DestinationFile> file = folder->BeginFile(std::to_string(i) + ".eml", error);
        ASSERT_TRUE(file);
        std::string copy = contents[i];
        bytes += copy.size();
        aside.Start(std::move(file), std::move(copy));
    }
    EXPECT_EQ(aside.Count(), contents.size());
    EXPECT_EQ(aside.Bytes(), bytes);
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // TakeOldest must return the writes in Start order even when a later small write finishes
        // first; the buffer comes back emptied while size keeps the length written.
        const std::unique_ptr<FileWritesAside::Write> written = aside.TakeOldest();
        EXPECT_FALSE(written->error);
        EXPECT_EQ(written->size, contents[i].size());
        EXPECT_TRUE(written->bytes.empty());
        // The file is given its name only when published, so the name is checked after Publish.
        ASSERT_TRUE(written->file->Publish(true, error)) << error.message();
        EXPECT_EQ(written->file->Name(), std::to_string(i) + ".eml");
        EXPECT_TRUE(testing::ReadAllText(scratch.Path() / written->file->Name()) == contents[i]) << i;
    }
    EXPECT_EQ(aside.Count(), 0u);
    EXPECT_EQ(aside.Bytes(), 0u);
}

TEST(FileWritesAside, WritesNeverTakenBackLeaveNoFile) {
    testing::ScratchFolder scratch;
    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path(), error);
    ASSERT_TRUE(folder);
    {
        // The aside object is destroyed at the end of this block with none of its writes taken
        // back, and its unnamed files must be removed, leaving the folder empty.
        FileWritesAside aside(2);
        for (int i = 0; i < 4; ++i) {
            std::unique_ptr<DestinationFile> file = folder->BeginFile(std::to_string(i) + ".eml", error);
            ASSERT_TRUE(file);
            aside.Start(std::move(file), std::string(1u << 20, 'x'));
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

}  // namespace
}  // namespace pst
