// The byte layout of pages and block trailers in the three layouts of the
// format, written once for every reader: the B-tree lookups, the folder
// enumeration, the whole-file scanner and the orphan block search.
//
// Which rules apply follows one choice everywhere: the ANSI rules when the
// session reads the file as ANSI (even on 4096-byte pages, one of the scan
// retries), else the 4K rules when the 4K flag is set, else the Unicode rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/ndb/node_ids.h"

namespace pst {

enum class PageRules { Ansi, Unicode, FourK };

inline PageRules ChoosePageRules(bool ansi, bool is_4k) {
    if (ansi) return PageRules::Ansi;
    return is_4k ? PageRules::FourK : PageRules::Unicode;
}

// Bytes read for one page: 4096 with the 4K flag (whatever the rules), else 512.
inline std::size_t PageReadSize(bool is_4k) { return is_4k ? 4096 : 512; }

inline constexpr std::uint8_t kPageTypeBbt = 0x80;
inline constexpr std::uint8_t kPageTypeNbt = 0x81;
inline constexpr std::uint8_t kPageTypeFreeMap = 0x82;
inline constexpr std::uint8_t kPageTypePageMap = 0x83;
inline constexpr std::uint8_t kPageTypeAllocMap = 0x84;
inline constexpr std::uint8_t kPageTypeFreePageMap = 0x85;
inline constexpr std::uint8_t kPageTypeDensityList = 0x86;

// The B-tree page trailer (BTPAGE) of one layout.
struct BTreePageLayout {
    std::size_t type_offset;      // ptype
    std::size_t count_offset;     // cEnt
    std::size_t max_offset;       // cEntMax
    std::size_t entry_size_offset;  // cbEnt
    std::size_t level_offset;     // cLevel
    bool wide_counts;             // cEnt and cEntMax are 16-bit (4K) rather than 8-bit
    // The accepted (cEntMax, cbEnt) pairs.
    std::uint16_t nbt_leaf_max;
    std::uint8_t nbt_leaf_entry_size;
    std::uint16_t other_max;      // BBT leaves and intermediate pages of either tree
    std::uint8_t other_entry_size;
    std::size_t id_size;          // 4 (ANSI) or 8 bytes per key, BID or offset
};

inline constexpr BTreePageLayout kAnsiBTreePage{500, 496, 497, 498, 499, false, 31, 16, 41, 12, 4};
inline constexpr BTreePageLayout kUnicodeBTreePage{496, 488, 489, 490, 491, false, 15, 32, 20, 24, 8};
inline constexpr BTreePageLayout kFourKBTreePage{4072, 4056, 4058, 4060, 4061, true, 126, 32, 169, 24, 8};

inline const BTreePageLayout& BTreePageLayoutFor(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return kAnsiBTreePage;
        case PageRules::Unicode: return kUnicodeBTreePage;
        case PageRules::FourK: break;
    }
    return kFourKBTreePage;
}

// The page trailer (PAGETRAILER) that ends every page begins at the B-tree
// layout's type_offset (ptype, then its repeat and wSig); its dwCRC is the CRC
// of the page's bytes before the trailer.
inline std::size_t PageCrcOffset(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return 508;
        case PageRules::Unicode: return 500;
        case PageRules::FourK: break;
    }
    return 4076;
}

// The trailer (BLOCKTRAILER) at the end of a block, as the orphan block search
// reads it within one slot: offsets are from the start of the slot, and the
// trailer ends the slot.
struct BlockTrailerLayout {
    std::size_t slot_size;
    std::size_t cb_offset;
    std::size_t sig_offset;
    std::size_t crc_offset;
    std::size_t bid_offset;
    bool wide_bid;               // 64-bit bid
    std::size_t trailer_length;  // bytes the trailer adds to a block
};

inline constexpr BlockTrailerLayout kAnsiBlockTrailer{64, 52, 54, 60, 56, false, 12};
inline constexpr BlockTrailerLayout kUnicodeBlockTrailer{64, 48, 50, 52, 56, true, 16};
inline constexpr BlockTrailerLayout kFourKBlockTrailer{512, 488, 490, 492, 496, true, 24};

inline const BlockTrailerLayout& BlockTrailerLayoutFor(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return kAnsiBlockTrailer;
        case PageRules::Unicode: return kUnicodeBlockTrailer;
        case PageRules::FourK: break;
    }
    return kFourKBlockTrailer;
}

// Identifier fields of a 32-bit NID or heap identifier (the node types are in
// node_ids.h).
inline std::uint32_t NidType(std::uint32_t value) { return value & 0x1F; }
inline std::uint32_t HidBlockIndex(std::uint32_t value) { return value >> 16; }

// The largest block any reader takes.
inline constexpr std::size_t kMaxBlockSize = 0x10000;

// The most data one block holds in a layout, inflated or not: a block fills
// at most 8 KiB (64 KiB in the 4K layout) with its trailer.
inline std::size_t MaxBlockDataSize(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return 8192 - 12;
        case PageRules::Unicode: return 8192 - 16;
        case PageRules::FourK: break;
    }
    return 65536 - 24;
}

}  // namespace pst
