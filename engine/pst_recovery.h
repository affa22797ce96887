// The recovery session of one source file: the open file and what its header
// says, the lists the scan fills, the folder table and the sinks the engine
// writes into. Items are never cached: every listing, opening and saving
// reads the source file again.
//
// The session's operations are spread over one source file per concept
// (opening the source, B-tree lookups, block reading, the scan, ...); this
// header declares them all.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/attachment_lists.h"
#include "engine/block_guard.h"
#include "engine/btree_page.h"
#include "engine/deleted_item_scanner.h"
#include "engine/folder_table.h"
#include "engine/heap_on_node.h"
#include "engine/named_prop_map.h"
#include "engine/item_ref.h"
#include "engine/nbt_entry.h"
#include "engine/property_bag.h"
#include "engine/source_file.h"
#include "engine/source_header.h"
#include "engine/subnode_map.h"
#include "platform/byte_sink.h"
#include "platform/abort_poll.h"
#include "platform/folder_tree_model.h"
#include "platform/progress_sink.h"
#include "platform/work_folder.h"

namespace pst {

// The pages one lookup or walk has read, so that a page reached twice (a loop
// or a shared child in a damaged tree) is read once.
using PageSet = std::unordered_set<std::uint64_t>;
// The pages a walk has still to read, taken from the front.
using PageQueue = std::deque<std::uint64_t>;

class CPstRecovery {
public:
    // temp_root: the folder under which the session makes its private work
    // folder; empty for the system temporary folder. The root itself is
    // never deleted by the session, only the work folder it made.
    explicit CPstRecovery(std::filesystem::path temp_root);
    virtual ~CPstRecovery();
    CPstRecovery(const CPstRecovery&) = delete;
    CPstRecovery& operator=(const CPstRecovery&) = delete;

    // ---- Session (recovery_session.cpp) ----
    void SetErrorText(std::string text) { last_error_text = std::move(text); }
    std::string GetErrorText() const { return last_error_text; }

    // 1 for the ANSI layout, 0 for Unicode (the 4K layout is Unicode with the
    // 4K flag). SetAnsi mirrors the value into the scanner.
    std::int32_t IsAnsi() const { return format_kind; }
    void SetAnsi(std::int32_t kind);
    // Sets the 4K flag of the session and of its scanner together.
    void Set4K(bool is_4k);

    std::uint32_t GetCryptMethod() const { return crypt_method; }
    void SetCryptMethod(std::uint32_t method) { crypt_method = method; }

    // The session's private work folder (created on first use, and again when
    // it has gone); empty when it cannot be created. Callers place files in
    // it under names from MakeGuidName.
    std::filesystem::path GetWorkFolder();

    // A fresh GUID in braced upper-case form (38 characters).
    static std::string MakeGuidName();

    // ---- Source file and header (open_source_file.cpp) ----
    // Opens the file read-only and classifies it from its header. False, with
    // the error text "Unable to open sorce file", when it cannot be opened.
    bool OpenSourceFile(const std::filesystem::path& path);
    // Reads from an already open source (a file, or bytes in memory) and
    // classifies it from its header, as OpenSourceFile does.
    void AttachSource(std::unique_ptr<ByteSource> source);

    // ---- B-tree pages and lookups (btree_lookup.cpp) ----
    // The page rules of the current reading kind and 4K flag.
    PageRules Rules() const { return ChoosePageRules(format_kind == 1, is_4k); }
    // Reads the page at offset into page (PageReadSize bytes, zero-filled past
    // the end of the file); returns the bytes of the page.
    std::span<const std::uint8_t> ReadPage(std::uint64_t offset, std::array<std::uint8_t, 4096>& page);
    // Checks a page's trailer; with the 4K rules the values also go to the
    // session's 4K trailer fields.
    bool CheckBTPage(std::span<const std::uint8_t> page, bool bbt, BTreePageInfo& info);
    // Appends key and child offset of every entry whose child lies below the
    // end of the file.
    void ReadIntermediateEntries(std::span<const std::uint8_t> page, const BTreePageInfo& info,
                                 std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& children);
    // Find mode: the child of the last entry whose key is not above key (0 when
    // there is none). Collect mode: appends every child and key and gives the
    // last child.
    std::uint64_t CollectNbtChildren(std::span<const std::uint8_t> page, const BTreePageInfo& info,
                                     std::uint64_t key, bool find, std::vector<std::uint64_t>* children,
                                     std::vector<std::uint64_t>* keys);
    // Appends the folder nodes (NID type 2) of a node B-tree leaf page.
    void ReadNbtLeafFolders(std::span<const std::uint8_t> page, const BTreePageInfo& info,
                            std::vector<NbtEntry>& nodes);
    // One node B-tree page of step 1: leaf folders go to nodes, an
    // intermediate page's children to the page queue.
    void WalkNbt(std::uint64_t page_offset, PageQueue& pages, std::vector<NbtEntry>& nodes);
    bool FindInBbtLeaf(std::span<const std::uint8_t> page, const BTreePageInfo& info, std::uint64_t bid,
                       std::uint64_t& offset, std::uint64_t& size);
    bool SearchBbtPage(std::uint64_t page_offset, std::uint64_t bid, std::uint64_t& offset,
                       std::uint64_t& size, PageSet& visited, PageQueue& pages);
    // Finds a block's file offset and size by its BID, from the page at start
    // (the block B-tree root); while the found-block fallback is on, a block
    // the tree cannot give is taken from the blocks the whole-file scan found.
    // False, outputs untouched, when it is not found.
    bool FindBlock(std::uint64_t start, std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size,
                   PageSet& visited);
    bool FindBlock(std::uint64_t bid, std::uint64_t& offset, std::uint64_t& size);

    // ---- Blocks and data trees (block_reader.cpp) ----
    // Reads the block of a BID as stored: found through the block B-tree (or
    // the found blocks), at most 64 KiB, starting below the end of the file.
    // False when it cannot be read.
    bool ReadBlock(std::uint64_t bid, std::vector<std::uint8_t>& bytes);
    // Appends one data block, decoded with the session's crypt method or,
    // without one, inflated when zlib-compressed.
    void ReadDataBlock(std::uint64_t bid, ByteSink& out);
    // Appends the data of the data tree (XBLOCK/XXBLOCK) rooted at the BID, or
    // of the single block when it is no tree. Each block is read at most once
    // per tree: a block the tree names again (a loop, or a damaged tree that
    // lists a block twice) adds nothing, so the output cannot grow beyond the
    // blocks the file holds.
    void ReadXBlockTree(std::uint64_t bid, ByteSink& out);
    // Turns a node's first block, as read, into the node's data: inflates it,
    // or detects the file's real encoding from the heap signature and decodes
    // it (changing the session's crypt method), or joins the data blocks of a
    // multi-block node, recording where each starts in map (a block the tree
    // names more than once is joined once).
    void ReadNodeData(std::vector<std::uint8_t>& data, std::uint64_t bid, CDataBlockMap* map);

    // ---- Subnode trees (subnode_reader.cpp) ----
    // Appends the subnodes of the tree named by bid_sub (nothing for 0 or an
    // unreadable block), following the child blocks of an index block.
    void ReadSubnodeTree(std::uint64_t bid_sub, CSubnodeMap& map);
    // Appends the entries of one subnode block; an index block's children are
    // read and followed up to a bounded depth.
    void ParseSubnodeBlock(std::span<const std::uint8_t> block, CSubnodeMap& map);
    // Appends the data of subnode nid and gives its own subnode-tree BID;
    // false, nothing changed, when the map has no such subnode.
    bool ReadSubnodeData(std::uint32_t nid, const CSubnodeMap& map, ByteSink& out, std::uint64_t& bid_sub);

    // ---- Heap-on-node and contexts (property_context.cpp) ----
    // Reads a node's data: its first block through ReadNodeData. False when
    // the first block cannot be read.
    bool ReadNode(std::uint64_t bid_data, std::vector<std::uint8_t>& data, CDataBlockMap* map);
    // Reads the property context of a node into bag; nothing when the node's
    // first block cannot be read.
    void ReadPropertyContext(std::uint64_t bid_data, CPropertyBag& bag, const CSubnodeMap& subnodes,
                             CDataBlockMap& blocks);
    // Parses node data: a property context fills bag; a table context (only
    // with table and rows given) appends one bag per row. With headers_only,
    // values kept in subnodes are skipped except the transport headers. In a
    // table, a heap item or subnode named by more than one cell is the value
    // of the first of them only.
    void ParseHeapOnNode(std::span<const std::uint8_t> data, CPropertyBag& bag, const CSubnodeMap& subnodes,
                         std::vector<CPropertyBag>* rows, const CDataBlockMap* blocks, bool headers_only,
                         bool table);

    // ---- Existing folder tree (existing_folder_tree.cpp) ----
    // Reads a folder's properties from its block: the display name (empty
    // when the block yields none), the item count and, when present, the
    // container class.
    std::string ReadFolderProperties(std::uint64_t bid, std::uint64_t offset, std::uint64_t size,
                                     std::string& container_class, std::int32_t& item_count);
    // Step 1: the folders of the node B-tree into the folder table, the
    // standard folders when missing, and the tree.
    void BuildFolderTree(const std::vector<NbtEntry>& nodes);
    // Adds the standard top and deleted-items folders when the table holds
    // entries but not them.
    void AddStandardFolders();
    // Shows the whole folder table as a tree below the source's root item:
    // inserts every entry, then expands the root and the top-level folders.
    void ShowFolderTable();
    void InsertFolderTable();
    void ExpandFolderTree();
    // The indices of the entries that start the tree: no parent, or a parent
    // no entry has, in ascending order.
    void CollectRootFolders(std::vector<std::size_t>& roots) const;
    long FindTreeItemIndex(TreeItem item) const { return folders.FindTreeItem(item); }
    std::int32_t GetFolderFlagByTreeItem(TreeItem item) const;

    // ---- Scan driver (scan_driver.cpp) ----
    // One scan pass: step 1 (the existing folders), step 2 (the whole-file
    // search for lost and deleted data) and steps 3 to 6 (the rebuild), or,
    // with a snapshot path, the state saved in the snapshot. False only when
    // a snapshot cannot be loaded; its error text is then the session's.
    bool RunScan(FolderTreeModel* tree, bool search_lost_deleted, const std::filesystem::path& snapshot);
    // Step 1's walk of the node B-tree: every folder node reachable from the
    // root page, breadth-first, each page walked once.
    void ScanExistingTree(std::vector<NbtEntry>& nodes);

    // ---- Lost-folder rebuild (lost_folder_rebuild.cpp) ----
    // Steps 3 to 6 of the scan: found folders into the table, standard and
    // orphan folders, and the tree rebuilt from the whole table.
    void RebuildLostFolders();
    // The display name of a found folder from any recorded copy of its data
    // block not read before; empty when none yields one.
    std::string ReadFoundFolder(std::uint64_t bid_data, std::string& container_class, std::int32_t& item_count);

    // ---- Named-property map (named_prop_map.cpp) ----
    // Reads the name-to-id map node (NID 0x61) and appends its numeric
    // entries to named_props. A missing node, unreadable blocks or missing
    // streams leave the map as it was. Entries are appended again on every
    // call; lookups answer from the first match, so repeats change nothing.
    void LoadNamedPropMap();
    // Turns each whole 8-byte entry of the entry stream into an AddEntry call
    // of named_props, naming its set from guid_texts (the stream's GUIDs, the
    // first of which has GUID index 3); a shorter remainder is ignored.
    void ParseNameIdEntries(std::span<const std::uint8_t> bytes, const std::vector<std::string>& guid_texts);
    // Finds a node by its NID in the node B-tree from the page at root,
    // descending into the one child whose key range holds the NID. Gives the
    // node's data and subnode BIDs (the later entry when a leaf names the NID
    // twice); false with both 0 when it is not found.
    bool FindNodeInNbt(std::uint64_t root, std::uint64_t nid, std::uint64_t& bid_data, std::uint64_t& bid_sub);

    // ---- Snapshot file (snapshot_file.cpp) ----
    // Writes the session's scan result to a snapshot file: the header (source
    // path, temp root, source size, format kind, 4K and all-in-one flags), the
    // step-1 nodes, the scanner's found lists and the folder table. The file
    // appears under path only when it was written whole. False, with the
    // error text set, when it cannot be written or a path or name does not
    // fit its field.
    bool SaveSnapshot(const std::filesystem::path& path);
    // Appends a snapshot's body to the step-1 nodes, the scanner's found lists
    // and the folder table (the header is tested by ReadSnapshotHeader before
    // the session is made). The whole body is checked before anything is
    // stored; false, with the error text set, when the file cannot be opened
    // or is damaged. The session then makes its own work folder at once; a
    // temp root that does not exist is dropped (the work folder goes to the
    // system temporary folder), so no folder named in a snapshot is created.
    bool LoadSnapshot(const std::filesystem::path& path);
    // The folder-table part of the body (SnapshotWriter and SnapshotReader
    // are in engine/snapshot_file.h). The writer throws on failure; the
    // reader expects a body that passed CheckSnapshotBody.
    void WriteSnapshotFolders(class SnapshotWriter& out) const;
    bool ReadSnapshotFolders(class SnapshotReader& in, std::string& error);

    // ---- Folder enumeration and attachments (folder_enumeration.cpp, attachment_reader.cpp) ----
    // Walks the node B-tree from the page at page_offset (callers pass the
    // root), reading each page at most once per walk (visited: the pages this
    // walk has read; callers pass a new, empty set).
    // Enumerate mode (find false): hands every message (NID type 4) whose
    // parent is target_nid to ProcessItem with status 0, depth first in the
    // order the entries stand in their pages; while the found-block fallback
    // is on, each message's data BID goes to the listed-block guard first.
    // Find mode: sets out_bid_data and out_bid_sub from the node target_nid
    // when the leaf page that can hold it is reached (both 0 when that page
    // lacks it); untouched when no leaf page is reached, so callers set them
    // to 0 before the walk. A target whose high half is not 0 matches nothing.
    // Damaged pages are skipped with everything below them; a stop request
    // (abort_poll) ends the walk at the next poll.
    void EnumFolderChildren(std::uint64_t page_offset, std::uint64_t target_nid, bool find,
                            std::uint64_t& out_bid_data, std::uint64_t& out_bid_sub, PageSet& visited);
    // The entries of one accepted node B-tree leaf page, for EnumFolderChildren.
    void ParseLeafEntries(std::span<const std::uint8_t> page, const BTreePageInfo& info, std::uint64_t target_nid,
                          bool find, std::uint64_t& out_bid_data, std::uint64_t& out_bid_sub);
    // Hands one item of a folder on to item_consumer (nothing when none is set).
    void ProcessItem(const ItemRef& item);

    // Reads attachment object attachment_id (a subnode of the message whose
    // subnode map is message_subnodes) into a new file in the work folder and
    // returns its path; empty when the attachment has no name or no data, or
    // is an attached message. file_name: filled from the attachment's names
    // when empty on entry (display name, long file name, file name), kept as
    // the file gives it; the data file's own name is a safe form of it, made
    // unique in the work folder. mime_tag and content_id are set once the
    // attachment has a name. An attached message gets ".eml" appended to its
    // name and is appended, parsed, to attached_messages.
    std::filesystem::path ReadAttachment(std::uint64_t attachment_id, std::string& file_name,
                                         const CSubnodeMap& message_subnodes, std::string& mime_tag,
                                         std::string& content_id, std::vector<AttachedMessage>& attached_messages);

    // ---- State ----
    // Which items a save takes: 1 all, 2 all but deleted, 3 deleted only.
    std::int32_t save_deleted_mode = 1;
    bool search_lost_deleted = false;
    bool is_4k = false;

    // The 4K-layout B-tree trailer of the page checked last.
    std::uint16_t trailer_4k_count = 0;
    std::uint16_t trailer_4k_max = 0;
    std::uint8_t trailer_4k_entry_size = 0;
    std::uint8_t trailer_4k_level = 0;

    bool opened_from_snapshot = false;
    std::vector<NbtEntry> step1_nodes;  // the folder nodes of the node B-tree
    bool all_in_one_mode = false;

    std::filesystem::path temp_root;
    std::string last_error_text;
    std::int32_t format_kind = 0;       // 1 ANSI, 0 Unicode
    std::uint32_t crypt_method = 0;     // 0 none, 1 permute, 2 cyclic
    CSourceFileHandle source_file;
    std::uint64_t bbt_root = 0;         // file offset of the block B-tree root page
    std::uint64_t nbt_root = 0;         // file offset of the node B-tree root page

    // Sinks wired by the scan command.
    ProgressSink* progress = nullptr;
    AbortPollFn abort_poll;
    FolderTreeModel* folder_tree = nullptr;
    TreeItem source_root_item = kNoTreeItem;
    TreeItem checked_root_item = kNoTreeItem;
    std::vector<TreeItem> top_level_items;
    FolderTable folders;

    std::filesystem::path source_path;
    CDeletedItemScanner scanner;
    CNamedPropMap named_props;

    // While set, block lookups that the block B-tree cannot answer are
    // answered from the blocks found by the whole-file scan.
    bool found_block_fallback = false;
    // The data BIDs of the messages the current folder enumeration has handed
    // on; emptied when the next enumeration starts.
    BlockGuard listed_block_guard;
    // Found blocks already read as folder candidates or handed on by a folder
    // enumeration; a scan never empties it.
    BlockGuard read_block_guard;
    // What ProcessItem does with each item a folder enumeration hands on.
    ItemConsumer item_consumer;

    std::int32_t row_count = 0;
    std::int32_t unread_row_count = 0;
    // The start (FILETIME) of the calendar item rendered last; the calendar
    // planner places the item by it.
    std::uint64_t appointment_start = 0;

    // Set while the session lists or views a folder's items (an item list is
    // attached), clear while it saves them. Item renderers write their texts
    // in the viewing style while it is set and in the saving style otherwise.
    bool item_list_attached = false;

private:
    // Detects the encoding of a node's first block from the heap signature
    // (0xEC at byte 2) and decodes it in place; false when none fits.
    void ParsePropertyContext(std::span<const std::uint8_t> data, const HeapHeader& header,
                              const HeapPageMap& page_map, CPropertyBag& bag, const CSubnodeMap& subnodes,
                              const CDataBlockMap* blocks, bool headers_only);
    void ParseTableContext(std::span<const std::uint8_t> data, const HeapHeader& header,
                           const HeapPageMap& page_map, const CSubnodeMap& subnodes,
                           std::vector<CPropertyBag>& rows);
    // Copies a subnode's data into a new ".Bin" file of the work folder; the
    // path, or nothing when the subnode is absent, empty or no file can be made.
    std::optional<std::filesystem::path> CopySubnodeToFile(std::uint32_t nid, const CSubnodeMap& subnodes);
    TreeItem InsertEntry(std::size_t index, TreeItem parent);
    void InsertFolderSubtree(std::size_t index, std::vector<bool>& inserted,
                             const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& children);
    bool DetectNodeEncoding(std::vector<std::uint8_t>& data, std::uint32_t key);
    void ReadXBlockTree(std::uint64_t bid, ByteSink& out, int depth, PageSet& read);
    void WalkTreeEntries(std::span<const std::uint8_t> tree, ByteSink& out, int depth, bool stop_on_error,
                         PageSet& read);
    void ParseSubnodeBlock(std::span<const std::uint8_t> block, CSubnodeMap& map, int depth, PageSet& visited);

    std::unique_ptr<WorkFolder> work_folder_;
};

}  // namespace pst
