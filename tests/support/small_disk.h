// A small file system of its own (a tmpfs) mounted on a test's folder, so
// that writes fail with "no space left" as on a full disk. Mounting needs
// root; where it cannot be mounted, Mounted() is false and the test skips
// that case.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace pst::testing {

class SmallDisk {
public:
    // Makes the folder and mounts bytes of room on it (a whole number of
    // kibibytes).
    SmallDisk(const std::filesystem::path& folder, std::uintmax_t bytes) : folder_(folder) {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        const std::string options = "size=" + std::to_string(bytes / 1024) + "k";
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

}  // namespace pst::testing
