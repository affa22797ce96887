// Reading one of the item's input files whole, with as few system calls as
// the file allows (open, fstat, read, close): the engine reads three of them
// for every item it writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace pst::engine_process {

// The file's bytes; nothing when it is missing, no regular file, unreadable
// or larger than limit.
std::optional<std::string> ReadEngineInputFile(const std::filesystem::path& path, std::uintmax_t limit);

inline std::span<const std::uint8_t> InputBytes(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace pst::engine_process
