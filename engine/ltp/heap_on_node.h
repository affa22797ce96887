// The heap-on-node layout: locating heap items by their identifiers. Pure
// functions of the node data; the property and table context parsers that
// use them are in property_context.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/ndb/heap_signature.h"
#include "engine/ndb/subnode_map.h"

namespace pst {

inline constexpr std::uint8_t kClientTableContext = 0x7C;
inline constexpr std::uint8_t kClientPropertyContext = 0xBC;
inline constexpr std::uint8_t kBTreeHeapType = 0xB5;

// The heap header (HNHDR) fields the parsers use.
struct HeapHeader {
    std::uint32_t page_map = 0;   // ibHnpm
    std::uint8_t client = 0;      // bClientSig
    std::uint32_t user_root = 0;  // hidUserRoot
};

// The header of node data; false when it is shorter than 16 bytes or the
// signature is not the heap's.
bool ReadHeapHeader(std::span<const std::uint8_t> data, HeapHeader& header);

// The allocations of the first heap block: the start offsets that are not
// beyond the page map, in order, and each one's size (to the next start, or
// to the page map for the last).
struct HeapPageMap {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> sizes;
};

// Reads cAlloc + 1 rgibAlloc entries of the page map at page_map; false when
// the page map does not fit in the data.
bool ReadHeapPageMap(std::span<const std::uint8_t> data, std::uint32_t page_map, HeapPageMap& map);

// How a 32-bit value reference (HNID) is to be taken.
enum class HnidKind { None, Subnode, Heap };
inline HnidKind ClassifyHnid(std::uint32_t hnid) {
    if (hnid == 0) return HnidKind::None;
    return (hnid & 0xF) == 0xF ? HnidKind::Subnode : HnidKind::Heap;
}

// Locates a heap item: its start and end within the data. Items of the first
// block are found through the heap header's page map; items of block k > 0
// need the block map of the joined data. An item of no bytes (start == end)
// is an empty value. False when it cannot be located.
bool FetchHeapValue(std::span<const std::uint8_t> data, std::uint32_t page_map, std::uint32_t hnid,
                    const CDataBlockMap* blocks, std::uint32_t& start, std::uint32_t& end);

}  // namespace pst
