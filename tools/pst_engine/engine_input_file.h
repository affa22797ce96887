// Reading one of the item's input files whole, with as few system calls as
// the file allows: the engine reads three of them for every item it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pst::engine_process {

// The file's bytes; nothing when it is missing, no regular file, unreadable
// or larger than limit.
std::optional<std::string> ReadEngineInputFile(const std::filesystem::path& path, std::uintmax_t limit);

// The input files of the last few work folders the program names, each file
// kept open from item to item: the program writes them over in place, so a
// name that still leads to the file held is read again with one `fstatat`
// and one `pread` (where opening, asking its size, reading and closing it
// took four calls); a file that is new at the name is opened anew. What is
// read, refused or missing is as ReadEngineInputFile has it.
class EngineInputFolders {
public:
    EngineInputFolders() = default;
    ~EngineInputFolders();
    EngineInputFolders(const EngineInputFolders&) = delete;
    EngineInputFolders& operator=(const EngineInputFolders&) = delete;

    std::optional<std::string> Read(const std::filesystem::path& folder, const std::string& name, std::uintmax_t limit);

private:
    struct KeptInput {
        std::string name;
        int fd = -1;
        std::uint64_t device = 0, inode = 0;
    };
    struct InputFolder {
        std::filesystem::path path;
        int fd = -1;  // the folder itself, to look its names up from
        std::uint64_t device = 0, inode = 0;
        std::vector<KeptInput> files;
    };
    InputFolder* FolderOf(const std::filesystem::path& folder);
    void Drop(std::size_t index);

    std::vector<InputFolder> folders_;
};

inline std::span<const std::uint8_t> InputBytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace pst::engine_process
