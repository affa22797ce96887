// The existing messages of every folder, from one walk of the node B-tree.
// The tree is keyed by NID, not by parent, so finding one folder's messages
// reads every page of it (folder_enumeration.h); a listing or a save of many
// folders would read the whole tree once per folder. The index walks it
// once, keeps each message node (NID type 4) with its parent, and hands each
// folder its own: the same messages in the same order as EnumFolderChildren
// gives, with the same damage (a page refused anywhere in the tree).
// The entries sit in a temporary file sorted by parent (24 bytes a message
// on disk; in memory a directory of its pages and one page), so the index
// costs about the same for a thousand messages as for millions.
//
// The session keeps one index (FolderChildIndexCache) for as long as its
// node B-tree stays the same: the same source, root page, layout and size.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/items/item_ref.h"
#include "engine/ndb/reading_context.h"
#include "platform/sorted_temp_records.h"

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

    struct ByParent {
        bool operator()(const Entry& a, const Entry& b) const { return a.parent < b.parent; }
    };
    // One folder's messages, read from the index's file as they are walked.
    using Children = SortedRecordRange<Entry, ByParent>;

    // Walks the tree whose root page is at root once, depth first. A stop
    // request (the context's abort poll, asked before each page and each
    // entry, as the folder enumeration asks it) ends the walk: the index then
    // holds the messages of the entries read so far and is not Complete().
    // Throws std::system_error when the index's temporary file cannot be
    // made, written or read.
    static FolderChildIndex Build(ReadingContext& context, std::uint64_t root);

    // The messages whose parent is folder_nid, in the order their entries
    // stand in the pages. A folder NID with a non-zero high half has none
    // (a parent NID in the file is 32-bit). Reading them throws
    // std::system_error when the index's file cannot be read.
    Children ChildrenOf(std::uint64_t folder_nid) const;
    // The folder of the message node with this NID and data block: 0 when no
    // entry names both (a found copy or an older version of a message).
    std::uint64_t FolderOf(std::uint64_t nid, std::uint64_t bid_data) const;
    // Whether a message of the folder has this data block, or this NID: what
    // the whole-file scan's copies of a folder's messages are checked
    // against. The first call of these three sorts the entries again by NID
    // and by data block, into two more files.
    bool FolderHoldsBlock(std::uint64_t folder_nid, std::uint64_t bid_data) const;
    bool FolderHoldsNode(std::uint64_t folder_nid, std::uint64_t nid) const;

    // Pages of the tree were refused as damaged, so messages may be missing.
    bool PagesDamaged() const { return pages_damaged_; }
    // The walk ran to its end (no stop request ended it).
    bool Complete() const { return complete_; }
    std::size_t MessageCount() const { return static_cast<std::size_t>(entries_->Count()); }
    // The memory the index holds (the directories and cached pages of its
    // files).
    std::size_t MemoryBytes() const;

private:
    // A message node keyed by its NID and data block, for FolderOf.
    struct NodeFolder {
        std::uint32_t nid = 0;
        std::uint32_t parent = 0;
        std::uint64_t bid_data = 0;
    };
    struct ByNode {
        bool operator()(const NodeFolder& a, const NodeFolder& b) const {
            return a.nid != b.nid ? a.nid < b.nid : a.bid_data < b.bid_data;
        }
    };
    struct ByParentThenBlock {
        bool operator()(const NodeFolder& a, const NodeFolder& b) const {
            return a.parent != b.parent ? a.parent < b.parent : a.bid_data < b.bid_data;
        }
    };
    using Entries = SortedTempRecords<Entry, ByParent>;
    using NodeFolders = SortedTempRecords<NodeFolder, ByNode>;
    using FolderBlocks = SortedTempRecords<NodeFolder, ByParentThenBlock>;

    // By parent; in page order within a parent.
    std::shared_ptr<Entries> entries_;
    // By NID and data block, and by parent and data block, made by the
    // first look-up (which may come from several threads).
    struct LookupFiles {
        std::mutex lock;
        std::unique_ptr<NodeFolders> by_node;
        std::unique_ptr<FolderBlocks> by_block;
    };
    // The look-up files, made when missing; the lock is held.
    LookupFiles& Lookups(std::unique_lock<std::mutex>& held) const;
    std::unique_ptr<LookupFiles> lookups_ = std::make_unique<LookupFiles>();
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
