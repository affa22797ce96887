/*
 * Resolves the sample files under the PSTR_FIXTURES_DIR folder, reads and writes whole files,
 * makes seeded noisy copies and gives each test its own temporary folder. ScratchFolder::Write
 * stores bytes through WriteAllBytes, so bytes from ReadAllBytes, altered by NoisyCopy, can become
 * a file for one test.
 */
#include "support/fixtures.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace pst::testing {

std::filesystem::path FixturePath(const std::string& name) {
    return std::filesystem::path(PSTR_FIXTURES_DIR) / "pst" / name;
}

std::filesystem::path ExpectedPath(const std::string& name) {
    return std::filesystem::path(PSTR_FIXTURES_DIR) / "expected" / name;
}

const std::vector<std::string>& AllFixtureNames() {
    static const std::vector<std::string> names = {
        "ansi-small.pst", "unicode-dist-list.pst", "unicode-enron.pst",
        "unicode-bad-header-crc.pst", "4k-outlookcom.ost", "unicode-exchange.ost"};
    return names;
}

// The same six names as AllFixtureNames as C strings, with the last two swapped.
const std::vector<const char*>& DamageFixtureNames() {
    static const std::vector<const char*> names = {
        "ansi-small.pst", "unicode-dist-list.pst", "unicode-enron.pst",
        "unicode-bad-header-crc.pst", "unicode-exchange.ost", "4k-outlookcom.ost"};
    return names;
}

std::string FixtureTestName(const std::string& file_name) {
    std::string name = file_name;
    for (char& c : name) {
        // The cast keeps a byte above 127 from reaching isalnum as a negative value;
        // "ansi-small.pst" becomes "ansi_small_pst".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

std::vector<std::uint8_t> NoisyCopy(const std::vector<std::uint8_t>& intact, std::uint64_t page_size, int percent,
                                    std::uint32_t seed) {
    std::vector<std::uint8_t> bytes = intact;
    std::mt19937_64 random(seed);
    // Only whole pages can be hit: bytes past the last full page stay intact, and a file shorter
    // than one page has no pages, which the loop's pages > 0 test guards before the modulo.
    const std::uint64_t pages = bytes.size() / page_size;
    // Rounds up: 10 pages at 15 percent gives (150 + 99) / 100 = 2 pages, and percent 0 gives
    // none.
    const std::uint64_t hit = (pages * static_cast<std::uint64_t>(percent) + 99) / 100;
    for (std::uint64_t n = 0; n < hit && pages > 0; ++n) {
        // mt19937_64 is a fixed standard engine, so a seed yields the same pages and bytes on
        // every machine.
        const std::uint64_t page = random() % pages;
        for (std::uint64_t i = 0; i < page_size; ++i) bytes[page * page_size + i] = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

std::vector<std::uint8_t> ReadAllBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadAllText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // No check here: a file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAllBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check after the write catches both a failed open and a short write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

ScratchFolder::ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pstr-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // The error_code form keeps the destructor from throwing when removal fails.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path ScratchFolder::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto path = path_ / name;
    WriteAllBytes(path, bytes);
    return path;
}

}  // namespace pst::testing
