// Where a test's file runs out of room after a point the test chooses: on a
// small disk of its own (a tmpfs, where the test may mount one; writes then
// fail with "no space left") or under a limit on the length of files (any
// test; writes fail with "file too large").
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/file_size_limit.h"
#include "support/small_disk.h"

namespace pst::testing {

class ScarceRoom {
public:
    enum class Kind { kSmallDisk, kFileSizeLimit };

    // The small disk is mounted on scratch/"disk" with disk_bytes of room.
    ScarceRoom(Kind kind, const std::filesystem::path& scratch, std::uintmax_t disk_bytes)
        : kind_(kind), folder_(scratch) {
        if (kind_ != Kind::kSmallDisk) return;
        disk_.emplace(scratch / "disk", disk_bytes);
        folder_ = disk_->Folder();
        if (!disk_->Mounted()) std::printf("no tmpfs could be mounted: the small disk is skipped\n");
    }

    const char* Name() const { return kind_ == Kind::kSmallDisk ? "small disk" : "file-size limit"; }
    // False when the small disk could not be mounted: the case is skipped.
    bool Ready() const { return kind_ != Kind::kSmallDisk || disk_->Mounted(); }
    // Where the test's files go.
    const std::filesystem::path& Folder() const { return folder_; }

    // From now on a file that is file_size long has room for bytes more:
    // the rest of the disk is taken by another file, or files may not grow
    // past file_size + bytes. False when the disk has less room already.
    bool LeaveRoom(std::uintmax_t file_size, std::uintmax_t bytes) {
        if (kind_ == Kind::kFileSizeLimit) {
            limit_.emplace(file_size + bytes);
            return true;
        }
        const std::uintmax_t free = std::filesystem::space(folder_).available;
        if (free <= bytes) return false;
        std::ofstream(folder_ / "filler", std::ios::binary) << std::string(static_cast<std::size_t>(free - bytes), 'x');
        return true;
    }

private:
    Kind kind_;
    std::filesystem::path folder_;
    std::optional<SmallDisk> disk_;
    std::optional<FileSizeLimit> limit_;
};

}  // namespace pst::testing
