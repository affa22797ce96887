// Small synthetic personal-folder files for tests: B-tree pages and blocks
// laid out by hand, so a test shows exactly the structure it is about.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ndb/btree_page.h"
#include "engine/ndb/page_layout.h"
#include "engine/session/pst_recovery.h"

namespace pst::testing {

// A session reading image from memory, without a work folder.
std::unique_ptr<CPstRecovery> SessionOnImage(std::vector<std::uint8_t> image);

// A block's bytes as a file with the crypt method stores them (the key is
// the block's BID, as the cyclic method uses it).
std::vector<std::uint8_t> EncodedBlock(std::vector<std::uint8_t> bytes, std::uint32_t key, std::uint32_t method);

// One B-tree page with the given trailer values and raw entries.
std::vector<std::uint8_t> MakeBTreePage(PageRules rules, std::uint8_t type, std::uint8_t level,
                                        std::uint16_t count, std::uint16_t max_count, std::uint8_t entry_size,
                                        const std::vector<std::uint8_t>& entries);

// Entry encoders for the ANSI (4-byte ids) and Unicode/4K (8-byte ids) layouts.
std::vector<std::uint8_t> IntermediateEntry(PageRules rules, std::uint64_t key, std::uint64_t child_offset);
std::vector<std::uint8_t> BbtLeafEntry(PageRules rules, std::uint64_t bid, std::uint64_t offset, std::uint16_t size);
std::vector<std::uint8_t> NbtLeafEntry(PageRules rules, const NbtEntry& node);

// Heap-on-node data built by hand: items placed after the 12-byte header,
// then the page map. Item i (from 1) has the heap identifier HeapId(i).
std::vector<std::uint8_t> MakeHeap(std::uint8_t client, std::uint32_t user_root,
                                   const std::vector<std::vector<std::uint8_t>>& items);
inline std::uint32_t HeapId(std::uint32_t index, std::uint32_t block = 0) { return (block << 16) | (index << 5); }

// A property context record and a B-tree-on-heap header.
std::vector<std::uint8_t> PcRecord(std::uint16_t id, std::uint16_t type, std::uint32_t value);
std::vector<std::uint8_t> BthHeader(std::uint8_t key_size, std::uint8_t entry_size, std::uint32_t root);

// A property context holding a display name (0x3001), and optionally a
// content count (0x3602) and container class (0x3613): a folder's node data.
std::vector<std::uint8_t> FolderPropertyContext(const std::string& name, const std::string& container_class = "",
                                                int content_count = -1);

// A folder's hierarchy table: a table context with one row per subfolder,
// its row id (0x67F2, the subfolder's NID), display name (0x3001) and
// container class (0x3613, left out when empty).
struct HierarchyRow {
    std::uint32_t nid = 0;
    std::string display_name;
    std::string container_class;
};
// With matrix_in_subnode, the row matrix goes there instead, and the table
// names subnode 0x9F as its matrix.
std::vector<std::uint8_t> HierarchyTableContext(const std::vector<HierarchyRow>& rows,
                                                std::vector<std::uint8_t>* matrix_in_subnode = nullptr);

// A message's node data: a property context holding the message class
// (0x001A), subject (0x0037), sender name (0x0C1A) and message flags (0x0E07).
std::vector<std::uint8_t> MessagePropertyContext(const std::string& message_class, const std::string& subject,
                                                 const std::string& sender_name, std::uint32_t flags = 1);

// A message's node data that is read only in part and gives no header: its
// property context holds a record of a type no reader knows (the message
// flags) and no class, subject, sender or date; with body, a plain-text body
// (0x1000) as well.
std::vector<std::uint8_t> HeaderlessMessagePropertyContext(const std::string& body);

// A file image: a header naming the layout, then blocks and pages placed
// where the test says. Blocks are placed on 64-byte boundaries after the
// header; a block B-tree leaf page over every block added is written by Build.
class SyntheticPst {
public:
    explicit SyntheticPst(PageRules rules);

    // Appends a block's bytes (no trailer) and records it for the block B-tree.
    std::uint64_t AddBlock(std::uint64_t bid, const std::vector<std::uint8_t>& bytes);
    // The same, with a genuine Unicode block trailer after the bytes (its
    // checksum and signature hold).
    std::uint64_t AddBlockWithTrailer(std::uint64_t bid, const std::vector<std::uint8_t>& bytes);
    // Names an existing block again under another BID (a damaged or hostile
    // block B-tree can do so).
    void NameBlock(std::uint64_t bid, std::uint64_t offset, std::uint16_t size) { blocks_[bid] = {offset, size}; }
    // Places a page at the next page boundary and returns its offset.
    std::uint64_t AddPage(const std::vector<std::uint8_t>& page);
    // Writes the block B-tree leaf page(s) and the header's roots; returns the
    // file image. With more blocks than one leaf holds, an intermediate root
    // page is added over several leaves.
    std::vector<std::uint8_t> Build(std::uint64_t nbt_root = 0);

    std::uint64_t BbtRoot() const { return bbt_root_; }

private:
    void Align(std::size_t alignment);

    PageRules rules_;
    std::vector<std::uint8_t> image_;
    std::map<std::uint64_t, std::pair<std::uint64_t, std::uint16_t>> blocks_;
    std::uint64_t bbt_root_ = 0;
};

// A Unicode image: the synthetic header, then blocks with genuine trailers
// and nothing that names them (what the whole-file scan finds on its own).
class TrailerImage {
public:
    TrailerImage();

    void AddBlock(std::uint64_t bid, const std::vector<std::uint8_t>& data);
    std::vector<std::uint8_t> Bytes() const { return bytes_; }
    // The image padded to whole pages: a part shorter than a page is not
    // scanned.
    std::vector<std::uint8_t> PagePaddedBytes() const;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace pst::testing
