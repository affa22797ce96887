// What the fuzz targets share: the process's private scratch folder (every
// temporary file the engine makes goes there, and each iteration must leave
// it empty), sessions over file images held in memory, and file images built
// from a fuzz input.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/btree_walker.h"
#include "engine/session/pst_recovery.h"
#include "fuzz/harness/fuzz_input.h"

namespace pst::fuzz {

// Stops the run with a message when a property every input must keep fails;
// libFuzzer reports the abort as a crash and saves the input.
[[noreturn]] void Fail(const char* what, const char* file, int line);
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::pst::fuzz::Fail(#condition, __FILE__, __LINE__))

// The process's private scratch folder: made with mkdtemp below the system
// temporary folder on first use, named by TMPDIR from then on (so the
// scanner's list files land in it too) and removed when the process exits.
const std::filesystem::path& ScratchFolder();

// Fails when the scratch folder holds anything: a session, a property bag or
// a snapshot must take every file it made with it.
void ExpectScratchEmpty();

// A new file in the scratch folder holding bytes, removed with the object.
class ScratchFile {
public:
    explicit ScratchFile(std::span<const std::uint8_t> bytes);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A session whose work folder goes below the scratch folder, reading the
// image from memory (its header classified as OpenSourceFile does).
std::unique_ptr<CPstRecovery> OpenImage(std::vector<std::uint8_t> image);

// A file image taken from a fuzz input, and what was put into it.
//
// The first byte says how the image is made:
//   bits 0-1  layout of a built image: 0 ANSI, 1 Unicode, 2 4K, 3 Unicode
//   bit 2     raw: the rest of the input is the file image as it is
//   bits 3-4  the crypt method a built image's header names
// A built image is a header naming the layout, then (read from the input)
//   one byte: the number of nodes of a node B-tree leaf page, then
//   the nodes, 16 bytes each: NID, data BID, subnode BID, parent NID (32-bit)
//   blocks up to the end of the input: BID (32-bit), length (16-bit), bytes
// laid out with a block B-tree leaf page over the blocks and the node page as
// the node B-tree root, so that every block and node given can be found.
struct FuzzImage {
    std::vector<std::uint8_t> bytes;
    bool raw = false;
    PageRules rules = PageRules::Unicode;
    std::vector<NbtEntry> nodes;        // the nodes of a built image
    std::vector<std::uint64_t> bids;    // the blocks of a built image, in input order
};
FuzzImage ImageFromInput(FuzzInput& input);

// Writes a built image's description (the inverse of ImageFromInput), for
// the seed maker.
struct ImageBlock {
    std::uint32_t bid = 0;
    std::vector<std::uint8_t> bytes;
};
std::vector<std::uint8_t> DescribeImage(PageRules rules, std::uint32_t crypt_method, const std::vector<NbtEntry>& nodes,
                                        const std::vector<ImageBlock>& blocks);
// The description of a raw image.
std::vector<std::uint8_t> DescribeRawImage(std::span<const std::uint8_t> image);

// The first entries of the node and block B-trees of a session's image, at
// most limit of each (a damaged tree ends early).
std::vector<NbtEntry> SomeNodes(CPstRecovery& session, std::size_t limit);
std::vector<std::uint64_t> SomeBlockIds(CPstRecovery& session, std::size_t limit);
// The file offsets of the pages of the B-tree whose root page is at root
// (bbt: the block B-tree), breadth first, each once; a bounded walk that
// skips pages failing their check.
std::vector<std::uint64_t> SomeTreePages(CPstRecovery& session, std::uint64_t root, bool bbt);

}  // namespace pst::fuzz
