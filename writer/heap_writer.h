// A heap-on-node being written: items allocated into heap pages of up to one
// block each, each page with its page map; the first page (with the heap
// header) is written last so that its header can name the client's root item.
// Also the B-tree-on-heap built over sorted records.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "writer/data_tree_writer.h"

namespace pst::writer {

// The largest heap item.
inline constexpr std::size_t kMaxHeapItem = 3580;

class HeapWriter {
public:
    // client: the client signature (0xBC property context, 0x7C table context).
    HeapWriter(DataTreeWriter& tree, std::uint8_t client);

    // Stores an item (at most kMaxHeapItem bytes) and returns its heap
    // identifier. Throws WriteError when the heap is full.
    std::uint32_t Allocate(std::span<const std::uint8_t> bytes);
    // Replaces the bytes of an item not yet written out (on the first page or
    // the current one) by as many other bytes.
    void Replace(std::uint32_t hid, std::span<const std::uint8_t> bytes);
    // Writes the open pages; the header names user_root.
    void Finish(std::uint32_t user_root);

private:
    // A page's items, their bytes one after the other (one buffer for all
    // of them, kept from page to page).
    struct Page {
        std::vector<std::uint8_t> data;
        std::vector<std::size_t> ends;  // where each item ends in data
        std::size_t Count() const { return ends.size(); }
    };
    std::size_t HeaderSize(std::size_t page) const;
    bool Fits(const Page& page, std::size_t index, std::size_t size) const;
    std::vector<std::uint8_t> Render(const Page& page, std::size_t index, std::uint32_t user_root) const;
    std::uint8_t FillLevel(std::size_t page) const;
    Page& PageOf(std::uint32_t hid);

    DataTreeWriter& tree_;
    std::uint8_t client_;
    Page first_;
    Page current_;
    std::size_t current_index_ = 0;
    std::vector<std::uint8_t> fill_levels_;  // of the pages written so far
};

// The top of a B-tree-on-heap: its index levels above the leaves and the
// item of its top level (0 when it holds no records).
struct BTreeOnHeapRoot {
    std::uint8_t levels = 0;
    std::uint32_t root = 0;
};

// Stores the records (key then data, sorted by key, all of one size) as the
// leaves of a B-tree-on-heap and index levels of (first key, item) records
// above them, until one item holds a level.
BTreeOnHeapRoot WriteBTreeLevels(HeapWriter& heap, std::uint8_t key_size, std::uint8_t data_size,
                                 std::span<const std::uint8_t> records);
// The header item (BTHHEADER) of such a tree.
std::vector<std::uint8_t> BTreeOnHeapHeader(std::uint8_t key_size, std::uint8_t data_size,
                                            const BTreeOnHeapRoot& root);

}  // namespace pst::writer
