// Single pages of the node and block B-trees: every check a page must pass
// (its type and the type's repeat, the trailer's entry counts and sizes, the
// trailer CRC) and the readers of intermediate, node-leaf and block-leaf
// entries. Pure functions of the page bytes. The lookups and walks that read
// pages from the file (engine/ndb/btree_walker.h) and the whole-file scan
// (engine/recovery/deleted_item_scanner.h) both accept pages through
// AcceptBTreePage, each with the PageCheck that fits how it met the page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/page_layout.h"

namespace pst {

// The BTPAGE trailer values of an accepted page.
struct BTreePageInfo {
    std::uint16_t count = 0;      // cEnt
    std::uint16_t max_count = 0;  // cEntMax
    std::uint8_t entry_size = 0;  // cbEnt
    std::uint8_t level = 0;       // cLevel; 0 for a leaf
};

// The page type byte (0x80 block B-tree, 0x81 node B-tree); 0 when the page
// is too short to hold it.
std::uint8_t PageType(std::span<const std::uint8_t> page, PageRules rules);

// Reads the trailer into info and accepts the page when its (cEntMax, cbEnt)
// pair is the one its tree and level allow and cEnt is not above cEntMax.
// A node B-tree leaf (bbt false, level 0) has its own pair; every other page
// the other. Whatever the answer, info holds what the trailer says. A page
// shorter than the layout's trailer is refused.
bool CheckBTreePage(std::span<const std::uint8_t> page, PageRules rules, bool bbt, BTreePageInfo& info);

// Pages start on a multiple of the layout's page size: 512 bytes, or 4096
// with the 4K rules. A walk refuses any other offset.
bool IsPageAligned(std::uint64_t offset, PageRules rules);

// What a caller demands of a B-tree page beyond its type byte and trailer,
// named for how the caller met the page.
enum class PageCheck {
    // Reached through the header's root or a parent page's entry: that link
    // vouches for the page, so its type byte and trailer suffice.
    Linked,
    // Met by reading the file page by page, with nothing pointing to it: the
    // type byte must also be repeated in the byte after it (ptypeRepeat; the
    // 4K layout has no repeat byte, so there the type byte alone counts).
    Found,
};

// The one check of a B-tree page of the expected type (kPageTypeBbt or
// kPageTypeNbt): the type byte (with its repeat as the check asks), then
// CheckBTreePage. info holds what the trailer says whenever the type was
// right.
bool AcceptBTreePage(std::span<const std::uint8_t> page, PageRules rules, std::uint8_t expected_type,
                     PageCheck check, BTreePageInfo& info);

// True when a page met by reading the file page by page is a whole page of
// either B-tree or of the allocation maps: its type byte is confirmed by its
// repeat and its trailer CRC matches. Such a page holds no blocks; any other
// page may. A freed page's space is reused by blocks in 64-byte (512-byte on
// 4K files) units, and a block written over the first part of a stale page
// leaves the old trailer, type and all, behind it: the CRC tells such a page
// from a whole one.
bool IsWholeIndexPage(std::span<const std::uint8_t> page, PageRules rules);

// One intermediate entry (BTENTRY).
struct BTreeChild {
    std::uint64_t key = 0;
    std::uint64_t page_offset = 0;
};

// The entries of an accepted intermediate page, in entry order.
std::vector<BTreeChild> ReadIntermediatePage(std::span<const std::uint8_t> page, PageRules rules,
                                             const BTreePageInfo& info);

// Reads the NBTENTRY at index i of an accepted node B-tree leaf page.
NbtEntry ReadNbtLeafEntry(std::span<const std::uint8_t> page, PageRules rules,
                          const BTreePageInfo& info, std::size_t i);

// A block B-tree leaf entry (BBTENTRY).
struct BbtEntry {
    std::uint64_t bid = 0;
    std::uint64_t offset = 0;
    std::uint16_t size = 0;
};

BbtEntry ReadBbtLeafEntry(std::span<const std::uint8_t> page, PageRules rules,
                          const BTreePageInfo& info, std::size_t i);

}  // namespace pst
