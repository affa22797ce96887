// Reading and writing a whole range of a file at a given offset: the loop
// every file of ours needs around pread and pwrite, which may move fewer
// bytes than asked or be interrupted by a signal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst {

// Reads size bytes at offset into bytes. False when the file ends first
// (errno is then 0) or a read fails (errno says why).
bool ReadAllAt(int fd, void* bytes, std::size_t size, std::uint64_t offset);

// Writes size bytes at offset. False when a write fails: errno says why
// (ENOSPC when the file took no byte of a write). When given, written
// receives how many bytes reached the file, failed or not.
bool WriteAllAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset, std::size_t* written = nullptr);

}  // namespace pst
