/*
 * Reads the heap-on-node layout from node data. ReadHeapHeader takes the page map offset, client
 * signature and user root from the first 16 bytes. That page map offset feeds ReadHeapPageMap,
 * which lists the first block's allocations and their sizes, and FetchHeapValue, which turns an
 * HNID into the item's byte bounds. Every read is bounds-checked in 64-bit arithmetic before it
 * happens, so 16-bit offsets near the end of the data never reach past it.
 */
#include "engine/ltp/heap_on_node.h"

#include "platform/little_endian.h"

namespace pst {

bool ReadHeapHeader(std::span<const std::uint8_t> data, HeapHeader& header) {
    if (data.size() < 16 || data[2] != kHeapSignature) return false;
    header.page_map = ReadLe16(&data[0]);
    header.client = data[3];
    header.user_root = ReadLe32(&data[4]);
    return true;
}

bool ReadHeapPageMap(std::span<const std::uint8_t> data, std::uint32_t page_map, HeapPageMap& map) {
    const std::uint64_t size = data.size();
    // The two 16-bit counts at page_map must fit before the allocation count is read.
    if (std::uint64_t{page_map} + 4 > size) return false;
    const std::uint32_t allocations = ReadLe16(&data[page_map]);
    // The allocations + 1 offsets follow the 4-byte head: with page_map 100 and 3 allocations, the
    // last offset sits at 110..111, so 112 bytes are needed.
    if (std::uint64_t{page_map} + 2ull * allocations + 6 > size) return false;
    map.offsets.reserve(map.offsets.size() + allocations + 1);
    map.sizes.reserve(map.sizes.size() + allocations + 1);
    for (std::uint32_t i = 0; i <= allocations; ++i) {
        const std::uint32_t offset = ReadLe16(&data[page_map + 4 + 2 * i]);
        // Starts beyond the page map are dropped, so sizes are taken only between the starts that
        // remain.
        if (offset <= page_map) map.offsets.push_back(offset);
    }
    for (std::size_t i = 0; i < map.offsets.size(); ++i) {
        const std::uint32_t here = map.offsets[i];
        if (i + 1 < map.offsets.size()) {
            const std::uint32_t next = map.offsets[i + 1];
            // A start lower than the one before gives size 0 instead of a wrapped difference.
            map.sizes.push_back(next >= here ? next - here : 0);
        } else {
            map.sizes.push_back(page_map >= here ? page_map - here : 0);
        }
    }
    return true;
}

bool FetchHeapValue(std::span<const std::uint8_t> data, std::uint32_t page_map, std::uint32_t hnid,
                    const CDataBlockMap* blocks, std::uint32_t& start, std::uint32_t& end) {
    const std::uint64_t size = data.size();
    // Item index i (1-based) has its start at map_at + 2i + 2 and its end at the next entry. For
    // example, hnid 0x40 gives entry 4, so the bounds are read at map_at + 6 and map_at + 8.
    const std::uint32_t entry = (hnid >> 4) & 0xFFF;  // twice the 1-based item index
    const std::uint32_t block = hnid >> 16;
    if (entry == 0) return false;

    std::uint64_t base = 0;
    std::uint64_t map_at = page_map;
    if (block > 0) {
        if (blocks == nullptr || blocks->starts.size() <= block) return false;
        base = blocks->starts[block];
        if (base + 2 > size) return false;
        // Each later block opens with the offset of its own page map, relative to the block's
        // start, and item offsets are relative to that start too.
        map_at = base + ReadLe16(&data[base]);
    }
    // The end entry is read from map_at + entry + 4 and needs two bytes.
    if (map_at + entry + 4 + 2 > size) return false;
    const std::uint64_t first = base + ReadLe16(&data[map_at + entry + 2]);
    const std::uint64_t last = base + ReadLe16(&data[map_at + entry + 4]);
    // An item of no bytes is an empty value, not a missing one.
    if (first > last || last > size) return false;
    start = static_cast<std::uint32_t>(first);
    end = static_cast<std::uint32_t>(last);
    return true;
}

}  // namespace pst
