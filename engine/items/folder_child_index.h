// The existing messages of every folder, from one walk of the node B-tree.
// The tree is keyed by NID, not by parent, so finding one folder's messages
// reads every page of it (folder_enumeration.h); a listing or a save of many
// folders would read the whole tree once per folder. The index walks it
// once, keeps each message node (NID type 4) with its parent, and hands each
// folder its own: the same messages in the same order as EnumFolderChildren
// gives, with the same damage (a page refused anywhere in the tree).
//
// The session keeps one index (FolderChildIndexCache) for as long as its
// node B-tree stays the same: the same source, root page, layout and size.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/items/item_ref.h"
#include "engine/ndb/reading_context.h"

namespace pst {

class ByteSource;

class FolderChildIndex {
public:
    // One message node: 24 bytes (NIDs are 32-bit in every layout).
    struct Entry {
        std::uint32_t parent = 0;
        std::uint32_t nid = 0;
        std::uint64_t bid_data = 0;
        std::uint64_t bid_sub = 0;

        // The item as a folder enumeration hands it on (an existing one).
        ItemRef Ref() const { return {{NodeId{nid}, BlockId{bid_data}, BlockId{bid_sub}}, 0}; }
    };

    // Walks the tree whose root page is at root once, depth first. A stop
    // request (the context's abort poll, asked before each page and each
    // entry, as the folder enumeration asks it) ends the walk: the index then
    // holds the messages of the entries read so far and is not Complete().
    static FolderChildIndex Build(ReadingContext& context, std::uint64_t root);

    // The messages whose parent is folder_nid, in the order their entries
    // stand in the pages. A folder NID with a non-zero high half has none
    // (a parent NID in the file is 32-bit).
    std::span<const Entry> ChildrenOf(std::uint64_t folder_nid) const;
    // The folder of the message node with this NID and data block: 0 when no
    // entry names both (a found copy or an older version of a message).
    std::uint64_t FolderOf(std::uint64_t nid, std::uint64_t bid_data) const;

    // Pages of the tree were refused as damaged, so messages may be missing.
    bool PagesDamaged() const { return pages_damaged_; }
    // The walk ran to its end (no stop request ended it).
    bool Complete() const { return complete_; }
    std::size_t MessageCount() const { return entries_.size(); }
    // The memory the index holds (its entries).
    std::size_t MemoryBytes() const { return entries_.capacity() * sizeof(Entry); }

private:
    std::vector<Entry> entries_;  // by parent; in page order within a parent
    bool pages_damaged_ = false;
    bool complete_ = true;
};

// The index of a session's node B-tree, made by the first listing or save
// that asks for it and kept while the tree it was made from is the one the
// reading context names. The session drops it whenever it attaches or
// closes a source, changes its reading kind or runs a scan; besides, every
// Get compares the context's source, size, root, reading kind and 4K flag
// with the ones the index was made from, so a context changed behind the
// session's back gets a fresh walk.
class FolderChildIndexCache {
public:
    // The kept index, or a new walk of context.nbt_root. A walk that a stop
    // request ended is handed out but not kept. The shared index stays valid
    // for its holder even when the cache drops it meanwhile (a listing run
    // from inside a save's abort poll, say).
    std::shared_ptr<const FolderChildIndex> Get(ReadingContext& context);
    void Drop();
    bool Holds() const { return index_ != nullptr; }

private:
    struct TreeKey {
        const ByteSource* source = nullptr;
        std::uint64_t size = 0;
        std::uint64_t root = 0;
        std::int32_t format_kind = 0;
        bool is_4k = false;

        bool operator==(const TreeKey&) const = default;
    };
    static TreeKey KeyOf(ReadingContext& context);

    std::shared_ptr<const FolderChildIndex> index_;
    TreeKey key_;
    // Counts the drops, so that a walk during which the cache was dropped
    // (its abort poll ran a new source's scan) is not kept.
    std::uint64_t drops_ = 0;
};

}  // namespace pst
