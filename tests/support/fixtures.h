// The shared sample files and scratch copies of them for damaged cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pst::testing {

// ../shared/fixtures/pst/<name>.
std::filesystem::path FixturePath(const std::string& name);
// ../shared/fixtures/expected/<name>.
std::filesystem::path ExpectedPath(const std::string& name);

// The fixtures' file names, in a fixed order.
const std::vector<std::string>& AllFixtureNames();

// The fixtures the damaged-copy tests cut and scatter, in a fixed order.
const std::vector<const char*>& DamageFixtureNames();

std::vector<std::uint8_t> ReadAllBytes(const std::filesystem::path& path);
// A file's bytes as a string; empty when it cannot be read.
std::string ReadAllText(const std::filesystem::path& path);
void WriteAllBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A copy with percent % of its pages (page_size bytes each) overwritten by
// random bytes, chosen by the seed (a page may be hit twice): the same copy
// for the same seed on every machine.
std::vector<std::uint8_t> NoisyCopy(const std::vector<std::uint8_t>& intact, std::uint64_t page_size, int percent,
                                    std::uint32_t seed);

// A test-name suffix for a parameter that is a fixture file name: its
// letters and digits, anything else as '_'.
std::string FixtureTestName(const std::string& file_name);
template <typename Info>
std::string FixtureTestName(const Info& info) { return FixtureTestName(std::string(info.param)); }

// A scratch folder for one test, deleted with the object.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    // Writes bytes to a file in the folder and returns its path.
    std::filesystem::path Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

}  // namespace pst::testing
