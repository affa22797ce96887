// The walks of the node and block B-trees read from the file: WalkBTree for
// step 1's search for folder nodes and the folder enumeration, and its keyed
// form DescendBTree (one path from the root, nothing allocated) for the
// search for a node by its NID and the block lookup, which every item read
// makes. Both follow the rules below.
//
// A walk reads each page at most once (a loop or a shared child in a damaged
// tree is followed once), keeps no recursion (an explicit stack or queue),
// goes no deeper than kMaxBTreeDepth pages, and skips, with everything below
// it, a page that is at or past the end of the file, not aligned to the
// layout's page size, of the other tree's type, or has a trailer the layout
// does not allow. So the work of a walk is bounded by the pages the file holds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "engine/ndb/btree_page.h"
#include "engine/ndb/reading_context.h"

namespace pst {

// The pages one lookup or walk has read, so that a page reached twice (a loop
// or a shared child in a damaged tree) is read once.
using PageSet = std::unordered_set<std::uint64_t>;

// Page levels are 8-bit, so a sound tree is never deeper than 256 pages; a
// path through a damaged tree ends there.
inline constexpr std::size_t kMaxBTreeDepth = 256;

enum class WalkOrder {
    DepthFirst,    // leaves in the order their entries stand in the pages
    BreadthFirst,  // level by level
};

struct BTreeWalk {
    std::uint8_t page_type = kPageTypeNbt;  // kPageTypeNbt or kPageTypeBbt
    // Set: on each intermediate page only the child whose key range can hold
    // the key is followed (the last entry whose key is not above it).
    std::optional<std::uint64_t> key;
    WalkOrder order = WalkOrder::DepthFirst;
    // Pages deeper than this below the root are not read.
    std::size_t max_depth = kMaxBTreeDepth;
    // Ask the context's abort poll before each page; a stop ends the walk.
    bool poll_abort = true;
    // When given, set to true if a stop request ended the walk there.
    bool* stopped = nullptr;
    // Called before each page with the pages taken so far and the pages
    // known (taken and waiting).
    std::function<void(std::size_t taken, std::size_t known)> on_page;
};

// Called for each accepted leaf page; false ends the walk.
using LeafPageVisitor = std::function<bool(std::span<const std::uint8_t> page, const BTreePageInfo& info)>;

// Walks the tree whose root page is at root. visited: the pages this walk has
// read (callers that share it across lookups pass their own). Returns how
// many pages it refused as damaged (past the end, off the page grid, of
// another type, or with a bad trailer); a page met again is not counted.
std::size_t WalkBTree(ReadingContext& context, std::uint64_t root, const BTreeWalk& walk,
                      const LeafPageVisitor& visit_leaf, PageSet& visited);

// The children of an accepted intermediate page that lie below the end of
// the file: all of them in entry order, or, with a key, the one whose range
// can hold it (the last entry whose key is not above it; none when the first
// key is above it).
std::vector<std::uint64_t> SelectChildPages(std::span<const std::uint8_t> page, PageRules rules,
                                            const BTreePageInfo& info, const std::optional<std::uint64_t>& key,
                                            std::uint64_t file_size);

// Reads the page at offset into page (PageReadSize bytes, zero-filled past
// the end of the file); returns the bytes of the page.
std::span<const std::uint8_t> ReadPage(ReadingContext& context, std::uint64_t offset,
                                       std::array<std::uint8_t, 4096>& page);

// The child SelectChildPages gives with a key, found without making a list:
// the last entry whose key is not above key, when it lies below the end of
// the file; 0 when there is none.
std::uint64_t ChildPageForKey(std::span<const std::uint8_t> page, PageRules rules, const BTreePageInfo& info,
                              std::uint64_t key, std::uint64_t file_size);

// A lookup by key: the pages, checks and answer of WalkBTree with walk.key
// set, but a keyed walk follows one page per level, so it keeps the path it
// took instead of a queue and a visited set, and reads each page into one
// buffer on the stack. A lookup allocates nothing. visit_leaf is called with
// the one leaf reached; walk.key and walk.order are not looked at (key is
// given apart) and walk.on_page is not called. visited, when given, serves as WalkBTree's (pages in
// it are not read, pages read are added); without it a page met again on the
// path (a loop in a damaged tree) ends the lookup. Returns the pages refused
// as damaged (0 or 1: a refused page ends the path).
template <typename VisitLeaf>
std::size_t DescendBTree(ReadingContext& context, std::uint64_t root, const BTreeWalk& walk, std::uint64_t key,
                         VisitLeaf&& visit_leaf, PageSet* visited = nullptr) {
    const PageRules rules = context.Rules();
    const std::uint64_t file_size = context.source_file.Size();
    const std::size_t max_depth = std::min(walk.max_depth, kMaxBTreeDepth);
    std::array<std::uint64_t, kMaxBTreeDepth> path;
    std::array<std::uint8_t, 4096> buffer;
    std::uint64_t offset = root;
    for (std::size_t depth = 0; depth < kMaxBTreeDepth; ++depth) {
        if (walk.poll_abort && PollAbort(context.abort_poll)) {
            if (walk.stopped != nullptr) *walk.stopped = true;
            return 0;
        }
        if (offset >= file_size || !IsPageAligned(offset, rules)) return 1;
        if (visited != nullptr) {
            if (!visited->insert(offset).second) return 0;
        } else {
            const auto taken = path.begin() + static_cast<std::ptrdiff_t>(depth);
            if (std::find(path.begin(), taken, offset) != taken) return 0;
            *taken = offset;
        }
        const auto page = ReadPage(context, offset, buffer);
        BTreePageInfo info;
        if (!AcceptBTreePage(page, rules, walk.page_type, PageCheck::Linked, info)) return 1;
        if (info.level == 0) {
            visit_leaf(page, info);
            return 0;
        }
        if (depth + 1 >= max_depth) return 0;
        offset = ChildPageForKey(page, rules, info, key, file_size);
        if (offset == 0) return 0;
    }
    return 0;
}

}  // namespace pst
