/*
 * Packs heap items into pages of at most kMaxBlockData bytes and writes them as blocks of a data
 * tree. Allocate appends items to the open page; once an item no longer fits, that page is
 * rendered and added as a block, and the next page starts. Page 0 stays in first_ until Finish,
 * which renders it with the root item into the block the constructor reserved. A rendered page is
 * its header, the item bytes padded to even length, and a page map of item start offsets. Fill
 * levels of finished pages are kept and written into page 0 and into every 128th page from page 8.
 */
#include "writer/heap_writer.h"

#include <algorithm>

#include "platform/little_endian.h"

namespace pst::writer {
namespace {

// Header sizes chosen by HeaderSize: page 0 takes the first one, pages 8, 136, 264 and so on take
// the bitmap one, and all other pages take the short one.
constexpr std::size_t kFirstHeader = 12;   // HNHDR
constexpr std::size_t kPageHeader = 2;     // HNPAGEHDR
constexpr std::size_t kBitmapHeader = 66;  // HNBITMAPHDR
constexpr std::size_t kMaxItemsPerPage = 2047;
constexpr std::uint8_t kHeapSignature = 0xEC;
constexpr std::uint8_t kBTreeHeapType = 0xB5;
constexpr std::uint8_t kFillFull = 0xF;

// The map holds two 2-byte fields, then items + 1 offsets (each item's start plus the end of the
// last); with 3 items this is 4 + 8 = 12 bytes.
std::size_t PageMapSize(std::size_t items) { return 4 + 2 * (items + 1); }

// The fill level of a page from its free bytes.
std::uint8_t FillLevelOfFree(std::size_t free) {
    // The first limit that the free bytes reach gives the level. For example, 3000 free bytes
    // reach 2560 and give level 1, while 5 free bytes reach none and give kFillFull.
    static constexpr std::size_t kLimits[] = {3584, 2560, 2048, 1792, 1536, 1280, 1024, 768,
                                              512,  256,  128,  64,   32,   16,   8};
    for (std::uint8_t level = 0; level < 15; ++level) {
        if (free >= kLimits[level]) return level;
    }
    return kFillFull;
}

}  // namespace

HeapWriter::HeapWriter(DataTreeWriter& tree, std::uint8_t client) : tree_(tree), client_(client) {
    // Reserving the first block keeps page 0 first in the tree even though it is rendered only in
    // Finish.
    tree_.ReserveBlock();  // the first page goes last
}

std::size_t HeapWriter::HeaderSize(std::size_t page) const {
    if (page == 0) return kFirstHeader;
    return page % 128 == 8 ? kBitmapHeader : kPageHeader;
}

bool HeapWriter::Fits(const Page& page, std::size_t index, std::size_t size) const {
    if (page.Count() + 1 > kMaxItemsPerPage) return false;
    const std::size_t data_end = HeaderSize(index) + page.data.size() + size;
    // The data end is rounded up to even because Render pads it, and the map is sized for the item
    // being added.
    return (data_end + 1) / 2 * 2 + PageMapSize(page.Count() + 1) <= kMaxBlockData;
}

std::uint32_t HeapWriter::Allocate(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxHeapItem) throw WriteError("internal error: heap item too large");
    // Page 0 lives in first_ for the whole run; current_ holds only pages from 1 on.
    Page* page = current_index_ == 0 ? &first_ : &current_;
    if (!Fits(*page, current_index_, bytes.size())) {
        if (current_index_ > 0) {
            // The full page is final, so it is rendered and handed to the tree now; page 0 instead
            // waits for Finish.
            const std::vector<std::uint8_t> rendered = Render(current_, current_index_, 0);
            tree_.AddBlock(rendered);
        }
        // Pushed before the index moves on, so fill_levels_[p] always holds page p's level.
        fill_levels_.push_back(FillLevel(current_index_));
        if (current_index_ + 1 > 0xFFFF) throw WriteError("A table is too large for the personal-folder format");
        // The 16-bit check above keeps the page index inside the upper half of a heap identifier.
        ++current_index_;
        current_.data.clear();
        current_.ends.clear();
        page = &current_;
    }
    page->data.insert(page->data.end(), bytes.begin(), bytes.end());
    page->ends.push_back(page->data.size());
    // Count is 1-based after the push, and the low 5 bits stay zero. For example, the third item
    // on page 2 gives (2 << 16) | (3 << 5) = 0x20060.
    return static_cast<std::uint32_t>((current_index_ << 16) | (page->Count() << 5));
}

HeapWriter::Page& HeapWriter::PageOf(std::uint32_t hid) {
    const std::size_t index = hid >> 16;
    if (index == 0) return first_;
    if (index == current_index_) return current_;
    // Pages other than 0 and the open one are already in the tree and can no longer be edited.
    throw WriteError("internal error: heap item already written");
}

void HeapWriter::Replace(std::uint32_t hid, std::span<const std::uint8_t> bytes) {
    Page& page = PageOf(hid);
    // An item field of 0 wraps around to a huge value and is rejected by the check below.
    const std::size_t item = ((hid >> 5) & 0x7FF) - 1;
    if (item >= page.Count()) throw WriteError("internal error: no such heap item");
    const std::size_t start = item == 0 ? 0 : page.ends[item - 1];
    if (page.ends[item] - start != bytes.size()) throw WriteError("internal error: heap item size changed");
    std::copy(bytes.begin(), bytes.end(), page.data.begin() + static_cast<std::ptrdiff_t>(start));
}

std::uint8_t HeapWriter::FillLevel(std::size_t index) const {
    const Page& page = index == 0 ? first_ : current_;
    // The extra byte allows for the padding byte that Render may add after the data.
    const std::size_t used = HeaderSize(index) + page.data.size() + 1 + PageMapSize(page.Count());
    return FillLevelOfFree(used >= kMaxBlockData ? 0 : kMaxBlockData - used);
}

std::vector<std::uint8_t> HeapWriter::Render(const Page& page, std::size_t index, std::uint32_t user_root) const {
    const std::size_t header = HeaderSize(index);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(header + page.data.size() + 1 + PageMapSize(page.Count()));
    bytes.resize(header, 0);
    bytes.insert(bytes.end(), page.data.begin(), page.data.end());
    if (bytes.size() % 2) bytes.push_back(0);
    // The map starts at the padded data end, and this offset goes into the first two bytes of the
    // page.
    const auto page_map = static_cast<std::uint16_t>(bytes.size());
    bytes.resize(bytes.size() + PageMapSize(page.Count()), 0);
    WriteLe16(&bytes[page_map], static_cast<std::uint16_t>(page.Count()));
    // Each item's start, then the end of the last one.
    for (std::size_t i = 0; i <= page.Count(); ++i) {
        // Offsets count from the page start, so the header size is added; i == Count gives the end
        // of the last item.
        const std::size_t start = header + (i == 0 ? 0 : page.ends[i - 1]);
        WriteLe16(&bytes[page_map + 4 + 2 * i], static_cast<std::uint16_t>(start));
    }
    WriteLe16(&bytes[0], page_map);

    // Fill levels: the first page's header covers pages 0 to 7, a bitmap
    // page's header the 128 pages from itself. Pages not written yet count
    // as full, so that nothing is placed on them by their hint.
    auto level_of = [&](std::size_t p) -> std::uint8_t {
        if (p < fill_levels_.size()) return fill_levels_[p];
        if (p == index) return FillLevel(p);
        return kFillFull;
    };
    if (index == 0) {
        bytes[2] = kHeapSignature;
        bytes[3] = client_;
        WriteLe32(&bytes[4], user_root);
        for (std::size_t p = 0; p < 8; ++p) {
            const std::uint8_t level = p < fill_levels_.size() ? fill_levels_[p] : 0;
            // Two levels per byte, with the even page in the low nibble and the odd page in the
            // high one.
            bytes[8 + p / 2] |= static_cast<std::uint8_t>(p % 2 ? level << 4 : level);
        }
    } else if (index % 128 == 8) {
        for (std::size_t p = 0; p < 128; ++p) {
            // When rendered from Allocate, this page's own level is not yet in fill_levels_, so
            // level_of computes it.
            const std::uint8_t level = level_of(index + p);
            bytes[2 + p / 2] |= static_cast<std::uint8_t>(p % 2 ? level << 4 : level);
        }
    }
    return bytes;
}

void HeapWriter::Finish(std::uint32_t user_root) {
    if (current_index_ > 0) {
        fill_levels_.push_back(FillLevel(current_index_));
        tree_.AddBlock(Render(current_, current_index_, 0));
    } else {
        fill_levels_.push_back(FillLevel(0));
    }
    // The first page's fill level is its own at this point.
    fill_levels_[0] = FillLevel(0);
    // Block 0 is the one reserved in the constructor; Finish is meant to run once, after the last
    // Allocate and Replace.
    tree_.FillBlock(0, Render(first_, 0, user_root));
}

BTreeOnHeapRoot WriteBTreeLevels(HeapWriter& heap, std::uint8_t key_size, std::uint8_t data_size,
                                 std::span<const std::uint8_t> records) {
    BTreeOnHeapRoot result;
    // No records yields levels 0 and root 0, and nothing is allocated.
    if (records.empty()) return result;
    // Leaves, then index levels of (first key, child) records, until one
    // item holds a level.
    std::size_t record_size = std::size_t{key_size} + data_size;
    std::vector<std::uint8_t> level(records.begin(), records.end());
    for (;;) {
        // For example, keys of 4 bytes and data of 4 bytes make 8-byte records, so 447 fit per
        // item; 1000 records fill 3 leaf items, whose 3 index records fit in one item, giving
        // levels 1.
        const std::size_t per_item = kMaxHeapItem / record_size;
        const std::size_t count = level.size() / record_size;
        std::vector<std::uint8_t> upper;
        for (std::size_t at = 0; at < count; at += per_item) {
            const std::size_t n = std::min(per_item, count - at);
            // Each chunk is a consecutive slice of sorted records, and its first key becomes the
            // index record pointing to it.
            result.root = heap.Allocate(std::span(level).subspan(at * record_size, n * record_size));
            const auto first = level.begin() + static_cast<std::ptrdiff_t>(at * record_size);
            upper.insert(upper.end(), first, first + key_size);
            std::uint8_t hid_bytes[4];
            WriteLe32(hid_bytes, result.root);
            upper.insert(upper.end(), hid_bytes, hid_bytes + 4);
        }
        // The last item allocated is the only one at this level, so it is the root.
        if (count <= per_item) break;
        level = std::move(upper);
        record_size = std::size_t{key_size} + 4;
        ++result.levels;
    }
    return result;
}

std::vector<std::uint8_t> BTreeOnHeapHeader(std::uint8_t key_size, std::uint8_t data_size,
                                            const BTreeOnHeapRoot& root) {
    // The layout is the type byte, key size, data size and level count, followed by the root's
    // heap identifier as 4 little-endian bytes.
    std::vector<std::uint8_t> header = {kBTreeHeapType, key_size, data_size, root.levels, 0, 0, 0, 0};
    WriteLe32(&header[4], root.root);
    return header;
}

}  // namespace pst::writer
