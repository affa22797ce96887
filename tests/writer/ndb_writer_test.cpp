#include "writer/ndb_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/file_size_limit.h"
#include "support/fixtures.h"
#include "support/small_disk.h"

namespace pst::writer {
namespace {

namespace fs = std::filesystem;

// Room a commit's own writes ask for is refused as a write is (a full disk
// or a limit on the file's length); going back to a mark before the last
// blocks gives it, and the commit then holds the blocks before the mark.
TEST(NdbWriter, RoomRefusedForACommitIsGivenByARollBack) {
    constexpr std::uint64_t kRoomAfterTheBlocks = 16u << 10;
    constexpr std::uint64_t kCommitBytes = 200u << 10;
    for (const bool small_disk : {true, false}) {
        SCOPED_TRACE(small_disk ? "small disk" : "file-size limit");
        testing::ScratchFolder scratch;
        fs::path folder = scratch.Path();
        std::optional<testing::SmallDisk> disk;
        if (small_disk) {
            disk.emplace(scratch.Path() / "disk", 4u << 20);
            if (!disk->Mounted()) {
                std::printf("no tmpfs could be mounted: the small disk is skipped\n");
                continue;
            }
            folder = disk->Folder();
        }
        const fs::path file = folder / "room.pst";
        NdbWriter writer(file);
        writer.Commit();
        const std::vector<std::uint8_t> data(kMaxBlockData, 0x5A);
        std::vector<NdbMark> marks;  // before each block
        for (int i = 0; i < 60; ++i) {  // about 0.5 MB
            marks.push_back(writer.Mark());
            writer.WriteBlock(data, false);
        }
        writer.FlushBlocks();
        std::optional<testing::FileSizeLimit> limit;
        if (small_disk) {
            // The rest of the disk taken by another file.
            const std::uintmax_t free = fs::space(folder).available;
            ASSERT_GT(free, kRoomAfterTheBlocks);
            std::ofstream(folder / "filler", std::ios::binary)
                << std::string(static_cast<std::size_t>(free - kRoomAfterTheBlocks), 'x');
        } else {
            limit.emplace(fs::file_size(file) + kRoomAfterTheBlocks);
        }
        try {
            writer.ReserveRoom(kCommitBytes);
            ADD_FAILURE() << "the room was given";
        } catch (const WriteError& error) {
            EXPECT_NE(std::string(error.what()).find("room.pst"), std::string::npos) << error.what();
        }
        EXPECT_TRUE(writer.Broken());
        // The last twenty blocks give back about 160 kB, enough on a small
        // disk; under a limit on the length the commit's map stretch must
        // fit in what was written, so it takes going back further.
        std::size_t keep = marks.size();
        while (keep > 0 && !writer.RoomAfterRollBack(marks[keep - 1], kCommitBytes / 2)) --keep;
        ASSERT_GT(keep, 0u);
        --keep;  // the blocks before that mark
        if (small_disk) {
            EXPECT_GE(keep, 40u);
        } else {
            EXPECT_LT(keep, 40u);
        }
        writer.RollBackTo(marks[keep]);
        EXPECT_FALSE(writer.Broken());
        writer.ReserveRoom(kCommitBytes / 2);
        writer.Commit();
        EXPECT_EQ(writer.BlockCount(), keep);
        EXPECT_EQ(fs::file_size(file), writer.CommittedSize());
    }
}

}  // namespace
}  // namespace pst::writer
