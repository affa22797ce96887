// A strict check of a personal-folder file, the gate for the files our writer
// makes (independent readers check none of this): header checksums, every
// B-tree page's trailer, checksum, key order and levels, every block's
// trailer and checksum, every node's data and subnode references resolving,
// data trees and subnode trees, heap page maps, table contexts' headers (the
// table info and every page of the row index in the heap), and the
// allocation maps and density list against what is reachable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pst {
class ByteSource;
}

namespace pst::testing {

struct PstCheckResult {
    std::vector<std::string> faults;  // one line each, in the order found
    std::uint64_t pages = 0;          // B-tree pages read
    std::uint64_t blocks = 0;         // blocks listed in the block B-tree
    std::uint64_t nodes = 0;          // nodes listed in the node B-tree
    std::uint64_t heaps = 0;          // heaps whose page maps were checked

    bool Passed() const { return faults.empty(); }
};

// Checks the file at path. A file that cannot be opened is one fault.
PstCheckResult CheckPstFile(const std::filesystem::path& path);
// Checks a file already open (or bytes in memory).
PstCheckResult CheckPstSource(ByteSource& source);

}  // namespace pst::testing
