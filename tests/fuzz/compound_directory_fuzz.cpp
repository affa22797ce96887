// Balancing the sibling trees of a compound file's directory, over any
// bytes: the file held in memory and the same file on disk come out alike
// (or are refused alike), and nothing is read or written outside the bytes.
//
// Input: the file's bytes.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/harness/fuzz_support.h"
#include "writer/compound_directory_tree.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> in_memory(data, data + size);
    std::string memory_error;
    const bool memory_ok = writer::BalanceCompoundDirectory(std::span<std::uint8_t>(in_memory), memory_error);
    FUZZ_CHECK(in_memory.size() == size);
    FUZZ_CHECK(memory_ok || !memory_error.empty());

    fuzz::ScratchFile on_disk(std::span<const std::uint8_t>(data, size));
    std::string file_error;
    const bool file_ok = writer::BalanceCompoundDirectory(on_disk.Path(), file_error);
    FUZZ_CHECK(file_ok == memory_ok);
    if (file_ok) {
        std::ifstream in(on_disk.Path(), std::ios::binary);
        const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        FUZZ_CHECK(written == in_memory);
    }
    return 0;
}
