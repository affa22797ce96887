// The node database of a new Unicode personal-folder file (512-byte pages,
// permute-encoded blocks): blocks and their trailers, the allocation maps
// placed as the file grows, and, when the file is closed, the block and node
// B-trees, the density list and the header.
//
// The file is written front to back. Blocks go out as they are made; only
// one entry per block and per node (a few tens of bytes) stays in memory
// until the B-trees are written at the end. Each allocation map is completed
// and written back as soon as the file grows past the stretch it covers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace pst::writer {

// The most data one block carries.
inline constexpr std::size_t kMaxBlockData = 8176;

// Block identifiers: bit 1 marks an internal block (data trees and subnode
// trees); identifiers advance by 4.
inline constexpr std::uint64_t kBidInternal = 0x2;

// A failure to write the output (a full disk, a limit of the format); the
// writer that threw it cannot be used any further.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NdbWriter {
public:
    // Creates (or replaces) the file at path. Throws WriteError.
    explicit NdbWriter(const std::filesystem::path& path);
    ~NdbWriter();
    NdbWriter(const NdbWriter&) = delete;
    NdbWriter& operator=(const NdbWriter&) = delete;

    // Writes one block: data blocks are permute-encoded, internal ones are
    // stored as given. Returns its identifier. Throws WriteError.
    std::uint64_t WriteBlock(std::span<const std::uint8_t> data, bool internal);

    // Records a node for the node B-tree.
    void AddNode(std::uint32_t nid, std::uint64_t bid_data, std::uint64_t bid_sub, std::uint32_t parent_nid);

    // The next unused index of a node type (the header keeps one per type).
    void NoteNidIndex(std::uint32_t nid);

    // The bytes the file holds now plus what closing it would add: the
    // B-trees for the blocks and nodes so far and the rest of the current
    // allocation-map stretch.
    std::uint64_t Size() const;

    // Writes the B-trees, the allocation maps, the density list and the
    // header, and closes the file. Throws WriteError.
    void Close();

    bool IsClosed() const { return fd_ < 0; }
    std::size_t BlockCount() const { return blocks_.size(); }
    std::size_t NodeCount() const { return nodes_.size(); }

private:
    struct BlockEntry {
        std::uint64_t bid;
        std::uint64_t offset;
        std::uint16_t size;
    };
    struct NodeEntry {
        std::uint32_t nid;
        std::uint32_t parent;
        std::uint64_t bid_data;
        std::uint64_t bid_sub;
    };
    struct BTreeRef {
        std::uint64_t key;
        std::uint64_t bid;
        std::uint64_t offset;
    };

    // Reserves bytes (a multiple of 64) that do not cross a map page, and
    // marks them allocated; page-aligned when page is set.
    std::uint64_t Allocate(std::uint64_t size, bool page);
    // Moves the end of the file to offset, through any map pages on the way.
    void AdvanceTo(std::uint64_t offset);
    void EnterInterval(std::uint64_t index);
    void FinishInterval();
    void MarkAllocated(std::uint64_t offset, std::uint64_t size);

    void Emit(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Flush();
    void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    std::uint64_t WritePage(std::vector<std::uint8_t>& page, std::uint8_t type, std::uint64_t bid);
    BTreeRef WriteBTree(bool blocks);
    void WriteFreeMaps();
    void WriteDensityList();
    void WriteHeader(const BTreeRef& nbt, const BTreeRef& bbt);

    int fd_ = -1;
    std::filesystem::path path_;
    std::vector<std::uint8_t> buffer_;   // bytes from buffer_start_ not yet written
    std::uint64_t buffer_start_ = 0;
    std::uint64_t end_ = 0;              // the next free byte
    std::uint64_t closed_size_ = 0;

    std::uint64_t next_bid_ = 4;
    std::uint64_t next_page_bid_ = 1;
    std::uint32_t next_nid_index_[32] = {};

    // The allocation map of the stretch being filled.
    std::uint64_t interval_ = 0;
    std::vector<std::uint8_t> amap_;
    // Per finished map stretch: free 64-byte units and the longest free run.
    std::vector<std::uint32_t> free_units_;
    std::vector<std::uint16_t> longest_free_;

    std::vector<BlockEntry> blocks_;
    std::vector<NodeEntry> nodes_;
};

// Where the map pages of stretch index lie: every stretch starts with its
// allocation map page, every eighth with a page map next, and the free maps
// and free page maps at their intervals after those.
struct MapPages {
    std::uint64_t amap = 0;
    std::uint64_t pmap = 0;   // 0: none in this stretch
    std::uint64_t fmap = 0;
    std::uint64_t fpmap = 0;
    std::uint64_t data_start = 0;  // the first byte after the map pages
};
MapPages MapPagesOfInterval(std::uint64_t index);

inline constexpr std::uint64_t kFirstAMapOffset = 0x4400;
inline constexpr std::uint64_t kAMapInterval = 496 * 8 * 64;  // 253,952 bytes
inline constexpr std::uint64_t kDensityListOffset = 0x4200;

}  // namespace pst::writer
