#include "writer/ndb_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/scarce_room.h"

namespace pst::writer {
namespace {

namespace fs = std::filesystem;
using testing::ScarceRoom;

// Room a commit's own writes ask for is refused as a write is (a full disk
// or a limit on the file's length); going back to a mark before the last
// blocks gives it, and the commit then holds the blocks before the mark.
TEST(NdbWriter, RoomRefusedForACommitIsGivenByARollBack) {
    constexpr std::uint64_t kRoomAfterTheBlocks = 16u << 10;
    constexpr std::uint64_t kCommitBytes = 200u << 10;
    for (const ScarceRoom::Kind kind : {ScarceRoom::Kind::kSmallDisk, ScarceRoom::Kind::kFileSizeLimit}) {
        const bool small_disk = kind == ScarceRoom::Kind::kSmallDisk;
        testing::ScratchFolder scratch;
        ScarceRoom room(kind, scratch.Path(), 4u << 20);
        SCOPED_TRACE(room.Name());
        if (!room.Ready()) continue;
        const fs::path file = room.Folder() / "room.pst";
        NdbWriter writer(file);
        writer.Commit();
        const std::vector<std::uint8_t> data(kMaxBlockData, 0x5A);
        std::vector<NdbMark> marks;  // before each block
        for (int i = 0; i < 60; ++i) {  // about 0.5 MB
            marks.push_back(writer.Mark());
            writer.WriteBlock(data, false);
        }
        writer.FlushBlocks();
        ASSERT_TRUE(room.LeaveRoom(fs::file_size(file), kRoomAfterTheBlocks));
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
