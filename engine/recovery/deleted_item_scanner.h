// The session's lost/deleted scanner: reads the whole source file page by page
// and records the folder and message nodes of every node B-tree leaf page it
// meets, current or stale, in disk-backed lists, and the data blocks whose
// trailers prove genuine on every page that is not a B-tree or map page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/ndb/btree_page.h"
#include "engine/ndb/reading_context.h"
#include "engine/recovery/found_block_lists.h"
#include "engine/recovery/repeated_copy_watch.h"
#include "engine/recovery/scan_view.h"
#include "platform/sorted_temp_records.h"
#include "engine/recovery/spill_list.h"
#include "engine/ndb/nbt_entry.h"
#include "platform/large_buffer.h"
#include "platform/progress_sink.h"

namespace pst {

// The five parallel lists of one node kind: record k of each list describes
// one found node. They are always appended and read together.
struct FoundNodeLists {
    FoundNodeLists(const char* nid, const char* data, const char* sub, const char* parent, const char* flag);

    void Append(std::uint64_t nid_value, std::uint64_t bid_data, std::uint64_t bid_sub,
                std::uint64_t parent_nid, std::uint8_t flag_value);
    void BeginRead();
    // Reads the next node from all five lists; false when none is left.
    bool GetNext(std::uint64_t& nid_value, std::uint64_t& bid_data, std::uint64_t& bid_sub,
                 std::uint64_t& parent_nid, std::uint8_t& flag_value);
    std::uint64_t GetCount() const { return nid.GetCount(); }

    // One found node of the lists, without its parent.
    struct Node {
        std::uint64_t nid = 0;
        std::uint64_t bid_data = 0;
        std::uint64_t bid_sub = 0;
        std::uint8_t flag = 0;
    };
    // A found node as the index by parent keeps it: its parent, the data
    // block it names and its record in the lists, where the rest of it is
    // (NodeAt).
    struct NodeRef {
        std::uint64_t parent = 0;
        std::uint64_t bid_data = 0;
        std::uint64_t record = 0;
    };
    struct ByParentThenRecord {
        bool operator()(const NodeRef& a, const NodeRef& b) const {
            return a.parent != b.parent ? a.parent < b.parent : a.record < b.record;
        }
    };
    using ParentNodes = SortedRecordRange<NodeRef, ByParentThenRecord>;
    // The nodes whose parent is parent_nid, in the order found, each data
    // block once: the first node found that names it. Later nodes naming
    // the same block are older copies of one item (a file keeps stale node
    // pages, and a damaged file may repeat whole regions), which a listing
    // shows once anyway, so they are not kept. A listing of one folder then
    // reads its own nodes instead of the whole lists. The index behind it is
    // made on the first call and made again when nodes were appended since
    // (a further scan, a snapshot): a temporary file of the nodes sorted by
    // parent and order found (24 bytes a distinct (parent, data block) pair
    // on disk, a directory of its pages in memory). It leaves
    // BeginRead/GetNext undisturbed. The range reads the index as it is
    // walked and keeps the index it was given alive. Throws
    // std::system_error when a list's file or the index's cannot be read or
    // written.
    ParentNodes NodesWithParent(std::uint64_t parent_nid);
    // The whole node of a reference NodesWithParent gave, read from the
    // lists (ReadAt: a folder's nodes in order cost a read per chunk).
    // Throws std::system_error when a list's file cannot be read.
    Node NodeAt(const NodeRef& ref);

    CSpillList nid;
    CSpillList data_bid;
    CSpillList sub_bid;
    CSpillList parent;
    CSpillList flag;

private:
    using ParentIndex = SortedTempRecords<NodeRef, ByParentThenRecord>;
    std::uint64_t indexed_count_ = 0;  // the records of the lists the index has taken in
    std::shared_ptr<const ParentIndex> by_parent_;
};

class CDeletedItemScanner {
public:
    // Creates the scanner's lists; throws std::system_error when their
    // temporary files cannot be created. The scanner reads the file, the
    // layout, the reading kind and the abort poll of reader, as they stand
    // when it scans; reader outlives the scanner.
    explicit CDeletedItemScanner(ReadingContext& reader);
    virtual ~CDeletedItemScanner();
    CDeletedItemScanner(const CDeletedItemScanner&) = delete;
    CDeletedItemScanner& operator=(const CDeletedItemScanner&) = delete;

    static constexpr std::uint64_t kChunkSize = 65536;

    // Wired by the scan command.
    ProgressSink* progress = nullptr;

    // The file offset of the page being scanned: set by ScanChunk for each
    // page, read by the orphan block search.
    std::uint64_t current_page_offset = 0;

    FoundNodeLists folders;
    FoundNodeLists messages;
    CFoundBlockLists found_blocks;
    // The BIDs of the found blocks whose data begins as a property context's
    // heap, in the order found: the candidates for messages found by their
    // own block (found_message_blocks.h).
    CSpillList property_context_blocks;
    // The BIDs of the found data blocks whose data begins as a table
    // context's heap, in the order found: where the rebuild reads the
    // hierarchy tables of folders whose own node or block is gone. Kept in a
    // snapshot.
    CSpillList table_context_blocks;
    // The BIDs of the found blocks that begin as subnode blocks (SLBLOCK or
    // SIBLOCK), in the order found: the candidate subnode trees of those
    // messages.
    CSpillList subnode_blocks;
    // The BIDs of the found blocks that begin as data trees (XBLOCK), in the
    // order found: where a found message's property context too large for
    // one block continues.
    CSpillList data_tree_blocks;
    // The subnode trees of the other nodes of node B-tree leaf pages (tables,
    // the name-to-id map, search folders): owned, so never a message's.
    CSpillList other_subnode_trees;
    // The contents tables (NID type 0x0E) of node B-tree leaf pages, each
    // NID with its newest node (the highest data BID): where the rebuild
    // finds a folder's contents table when the node B-tree no longer leads
    // to it. Kept in memory, for at most kMaxFoundContentsTables NIDs, and
    // in a snapshot.
    struct FoundTableNode {
        std::uint64_t bid_data = 0;
        std::uint64_t bid_sub = 0;
        bool operator==(const FoundTableNode&) const = default;
    };
    static constexpr std::size_t kMaxFoundContentsTables = 1 << 16;
    std::unordered_map<std::uint64_t, FoundTableNode> contents_tables;
    // The data BIDs of the found folder nodes: their found copies are marked
    // in found_blocks when they repeat the copy before them, so the rebuild
    // reads each distinct copy of a folder's block once.
    RepeatedCopyWatch folder_block_copies;

    // ---- Whole-file scan (lost_deleted_scan.cpp) ----
    // Reads the whole source file from its first byte to its last in 64 KiB
    // chunks and scans each one. The abort poll is asked before every whole
    // chunk; a stop ends the loop, but the part of the file after the last
    // whole chunk is still scanned. Every 20 whole chunks the progress bar
    // and the detail line show how far the scan has come. Does nothing
    // without an open source file. The abort poll is the reading context's.
    // A chunk the file does not give is skipped. Throws std::system_error
    // when a found list cannot spill to its temporary file; what was found
    // before stays in the lists.
    // The chunks are read ahead on a helper thread while the ones before
    // are checked; a chunk's abort poll comes before it is read, so no chunk
    // is read after a stop. Everything else runs on the caller's thread.
    // At the end the found-block index is packed (CFoundBlockLists::PackIndex).
    void ScanFile();

    // Scans the whole pages of one chunk whose first byte is at offset in the
    // source file (a trailing part shorter than a page is not scanned).
    // Pages are 4096 bytes with the 4K flag, else 512.
    void ScanChunk(const std::uint8_t* buffer, std::uint64_t length, std::uint64_t offset);

    // Classifies one page (at current_page_offset) by its page type: node
    // B-tree pages give their nodes, block B-tree and map pages nothing, and
    // every other page, or one whose type byte is not confirmed by its
    // repeat, goes to the orphan block search. A B-tree or map page whose
    // trailer CRC does not match its bytes (a freed page that blocks were
    // partly written over) also goes to the orphan block search.
    void ScanPage(const std::uint8_t* page, std::uint64_t page_size);

    // Appends the folder (NID type 2) and message (NID type 4) nodes of a
    // node B-tree leaf page (accepted as a found page: PageCheck::Found) to
    // the folder and message lists with the flag 1, skipping a slot equal to
    // the one just before it; the subnode trees of its other nodes go to
    // other_subnode_trees. On 512-byte-layout pages every slot of the entry
    // area is read, whatever cEnt says; on 4K pages cEnt slots. Any other
    // page gives nothing.
    void ScanNbtLeafPage(std::span<const std::uint8_t> page);
    // Keeps a contents table node in contents_tables (the newer of two).
    void NoteContentsTable(const NbtEntry& node);

    // ---- Orphan block search (orphan_block_search.cpp) ----
    // Examines every trailer slot of one page whose first byte is at
    // current_page_offset in the source file, and records the blocks whose
    // trailer proves genuine by its signature or, failing that, by the CRC of
    // the block's data (summed only for a BID a file can have reached). page
    // holds page_size bytes. The slot layout follows the reading context's
    // page rules.
    void ScanBlockTrailers(const std::uint8_t* page, std::uint64_t page_size);

    // True when the cb bytes at ib in the source file have the CRC
    // stored_crc. False when there is no open source file, when cb is 0 or
    // larger than any block, or when the read fails or comes back short.
    bool CheckBlockCrc(std::uint64_t ib, std::uint32_t cb, std::uint32_t stored_crc);

    // The first found block with this BID: its file offset and its data
    // size. False, outputs untouched, when none was found.
    bool FindFoundBlock(std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size);

    // Appends the offset and size of every found block with this BID to the
    // two lists, in the order found; the lists are untouched when there is
    // none. With repeats, also whether each found block's bytes are known to
    // be those of the one before it. Always true.
    bool CollectFoundBlocks(std::uint64_t bid, std::vector<std::uint64_t>& offsets,
                            std::vector<std::uint64_t>& sizes, std::vector<bool>* repeats = nullptr);

    // ---- Message blocks (found_message_blocks.cpp) ----
    // Notes a genuine block of cb bytes at ib in property_context_blocks
    // (table_context_blocks) when its BID is a data block's and its first
    // bytes begin a property (table) context's heap, or in subnode_blocks (data_tree_blocks) when its BID
    // is an internal block's and its first bytes begin a subnode block (a
    // data tree).
    void NotePropertyContextBlock(std::uint64_t ib, std::uint32_t cb, std::uint64_t bid);

private:
    PageRules Rules() const { return reader_.Rules(); }

    // ScanFile's reading and checking of the chunks.
    void ScanFileChunks();

    // Copies the bytes of the file at offset into out: from the scan view
    // when it holds them, else from the file. False when the file does not
    // give them all.
    bool ReadScannedBytes(std::uint64_t offset, std::span<std::uint8_t> out);

    // The CRC test of a candidate block: from the scan view when it holds the
    // block's bytes, else through CheckBlockCrc. The same answer either way.
    bool CandidateCrcMatches(std::uint64_t ib, std::uint32_t cb, std::uint32_t stored_crc);

    // What ScanFile holds of the file, so that the orphan block search can
    // check a candidate block's CRC and read a found block's first bytes
    // without reading the file again. Set while ScanFile runs.
    ScanView* scan_view_ = nullptr;
    // The bytes of the found copy of a watched folder block being compared.
    std::vector<std::uint8_t> copy_bytes_;
    // Held by every read of the source file while ScanFile's helper thread
    // may read too.
    std::mutex source_lock_;
    ReadingContext& reader_;
};

}  // namespace pst
