// The recovery session of one source file: its reading context (the open
// file and what its header says), the lists the scan fills, the folder table,
// the work folder and the sinks the scan writes into. Items are never cached:
// every listing, opening and saving reads the source file again, through the
// reading functions over the session's context (engine/ndb/reading_context.h).
//
// The session's own operations are spread over one source file per step,
// all in this folder (opening the source, the existing folder tree, the
// scan and its passes, the rebuild, the snapshot); this header declares
// them. What a step reads with lies below, in engine/recovery and lower.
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

#include "engine/items/folder_child_index.h"
#include "engine/ndb/block_guard.h"
#include "engine/recovery/deleted_item_scanner.h"
#include "engine/recovery/folder_table.h"
#include "engine/recovery/found_message_subnodes.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ndb/nbt_entry.h"
#include "engine/ndb/reading_context.h"
#include "engine/ndb/source_header.h"
#include "platform/folder_tree_model.h"
#include "platform/progress_sink.h"
#include "platform/scan_wiring.h"
#include "platform/work_folder.h"

namespace pst {

// The first line of the error text of a source that cannot be opened.
inline constexpr const char* kSourceOpenFailedText = "Unable to open sorce file";

// The names of the standard folders made when a file lacks them.
inline constexpr const char* kStandardTopFolderName = "Top Of Personal Folder";
inline constexpr const char* kStandardDeletedItemsName = "Deleted Items";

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
    // Wires the scan's sinks and abort poll (the tree, the processing lines
    // and bar, the root item the folders go below) in one step; the only way
    // they are set from outside the session.
    void Wire(ScanWiring wiring);
    // What the session is wired to. RunScan and RestoreSnapshot are given
    // the tree they fill, which then takes the wired one's place.
    const ScanWiring& Wiring() const { return wiring_; }
    FolderTreeModel* FolderTree() const { return wiring_.folder_tree; }
    ProgressSink* Progress() const { return wiring_.progress; }
    TreeItem SourceRootItem() const { return wiring_.source_root_item; }
    // True once a scan pass has searched the whole file or a snapshot has
    // restored one: the listings then add the found items, read through the
    // found blocks. Set by the scan, never by its callers.
    bool Scanned() const { return scanned_; }
    // For tests that fill the found lists by hand: what a scan of the whole
    // file leaves set (the found-block fallback and Scanned).
    void MarkScanned() {
        scanned_ = true;
        reader.found_block_fallback = true;
    }

    std::string GetErrorText() const { return last_error_text_; }

    // Whether the file is read with the ANSI layout; otherwise Unicode (the
    // 4K layout is Unicode with the 4K flag). The format kind (1 ANSI, 0
    // Unicode) is kept in the reading context, which the scanner reads too.
    bool IsAnsi() const { return reader.IsAnsi(); }
    void SetAnsi(std::int32_t kind);
    // Sets the 4K flag of the reading context.
    void Set4K(bool is_4k);

    // The crypt method the session's reading is on: the header's at first,
    // then the one its reads of node data learnt last.
    std::uint32_t GetCryptMethod() const { return reader.crypt_method; }

    // The session's private work folder (created on first use, and again when
    // it has gone); empty when it cannot be created. Callers place files in
    // it under names from MakeGuidName.
    std::filesystem::path GetWorkFolder();

    // A fresh GUID in braced upper-case form (38 characters).
    static std::string MakeGuidName();

    // ---- Source file and header (open_source_file.cpp) ----
    // Opens the file read-only and classifies it from its header. False when
    // it cannot be opened (the error text kSourceOpenFailedText, then the
    // file and the system's reason) or cannot be a personal-folder file: it
    // is empty, shorter than a header, or has no header of the format
    // (SourceHeaderRefusal; the error text names the file and why).
    bool OpenSourceFile(const std::filesystem::path& path);
    // Reads from an already open source (a file, or bytes in memory) and
    // classifies it from its header, as OpenSourceFile does.
    void AttachSource(std::unique_ptr<ByteSource> source);

    // ---- Existing folder tree (existing_folder_tree.cpp) ----
    // Reads a folder's properties from its block: the display name (empty
    // when the block yields none), the item count and, when present, the
    // container class. With check_copy (the rebuild's reading of found
    // folders), a block is read only when it still holds its own data
    // (found_copy_check.h).
    std::string ReadFolderProperties(std::uint64_t bid, std::uint64_t offset, std::uint64_t size,
                                     std::string& container_class, std::int32_t& item_count,
                                     bool check_copy = false);
    // Step 1: the folders of the node B-tree into the folder table, the
    // standard folders when missing, and the tree.
    void BuildFolderTree(const std::vector<NbtEntry>& nodes);
    // Shows the whole folder table as a tree below the source's root item:
    // inserts every entry (InsertFolderTable), then expands the root and the
    // top-level folders (ExpandFolderTree).
    void ShowFolderTable();
    long FindTreeItemIndex(TreeItem item) const { return folders.FindTreeItem(item); }
    std::int32_t GetFolderFlagByTreeItem(TreeItem item) const;

    // ---- Scan driver (scan_driver.cpp) ----
    // One scan pass: step 1 (the existing folders), step 2 (the whole-file
    // search for lost and deleted data) and steps 3 to 6 (the rebuild), or,
    // with a snapshot path, the state saved in the snapshot. False when a
    // snapshot cannot be loaded, or when a found list cannot be kept (its
    // temporary file cannot be written): the error text is then the
    // session's, and nothing is thrown.
    bool RunScan(FolderTreeModel* tree, bool search_lost_deleted, const std::filesystem::path& snapshot);
    // Restores a saved scan in one call: tests the snapshot's header (its
    // error texts are ReadSnapshotHeader's), opens the source file it names
    // unless one is open, takes the header's layout, 4K and all-in-one flags
    // and runs the scan from the snapshot, so the tree and the listings are
    // those of the scan that was saved. False, with the error text set, when
    // the header, the source or the body fails.
    bool RestoreSnapshot(FolderTreeModel* tree, const std::filesystem::path& snapshot);

    // ---- Lost-folder rebuild (lost_folder_rebuild.cpp) ----
    // Steps 3 to 6 of the scan: found folders into the table, standard and
    // orphan folders, and the tree rebuilt from the whole table.
    void RebuildLostFolders();
    // What the last search for the subnode trees of the messages found by
    // their own block did.
    SubnodePairingCounts last_subnode_pairing;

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

    // ---- State ----
    bool search_lost_deleted = false;

    bool opened_from_snapshot = false;
    std::vector<NbtEntry> step1_nodes;  // the folder nodes of the node B-tree
    bool all_in_one_mode = false;

    std::filesystem::path temp_root;

    // What the reading functions need: the source file, its layout, crypt
    // method and roots, the found-block fallback, the abort poll (wired by
    // Wire) and the work folder for values kept in subnodes.
    ReadingContext reader;

    std::vector<TreeItem> top_level_items;
    FolderTable folders;

    std::filesystem::path source_path;
    // Reads the file, layout and abort poll of reader (declared before it).
    CDeletedItemScanner scanner;
    CNamedPropMap named_props;

    // Found blocks already read as folder candidates or handed on by a folder
    // enumeration; a scan never empties it.
    BlockGuard read_block_guard;

    // The existing messages of every folder, from one walk of the node
    // B-tree (folder_child_index.h), shared by the listings and the saves.
    // Dropped when a source is attached or closed, when the reading kind or
    // 4K flag changes and when a scan starts (a restored snapshot included).
    FolderChildIndexCache folder_children;

private:
    // Steps 3 to 6's functions (lost_folder_rebuild.cpp) use the steps below
    // that read found folders, add the standard folders and the messages
    // found by their own block.
    friend class LostFolderRebuild;

    // Steps of the session's own operations, called only by them.
    void SetErrorText(std::string text) { last_error_text_ = std::move(text); }
    // Step 1's walk of the node B-tree: every folder node reachable from the
    // root page, breadth-first, each page walked once (CollectFolderNodes).
    void ScanExistingTree(std::vector<NbtEntry>& nodes);
    // Adds the standard top and deleted-items folders when the table holds
    // entries but not them, unless the file uses that NID for a folder of
    // its own (see NidServesAnotherFolder).
    void AddStandardFolders();
    // The display name of a found folder from any recorded copy of its data
    // block not read before; empty when none yields one.
    std::string ReadFoundFolder(std::uint64_t bid_data, std::string& container_class, std::int32_t& item_count);
    // ReadMessagesFromFoundBlocks over the session's scan and folder table
    // (engine/recovery/found_message_blocks.h); returns how many went to the
    // orphan folder.
    std::uint64_t AddMessagesFromFoundBlocks();
    // True when a node record, of the node B-tree or found by the scan,
    // places this NID below another parent than standard_parent: the file
    // (an offline store numbers its folders its own way) uses the NID for an
    // ordinary folder, whose place a synthesised standard folder must not
    // take, nor the messages it holds.
    bool NidServesAnotherFolder(std::uint64_t nid, std::uint64_t standard_parent);
    void InsertFolderTable();
    void ExpandFolderTree();
    // The indices of the entries that start the tree: no parent, or a parent
    // no entry has, in ascending order.
    void CollectRootFolders(std::vector<std::size_t>& roots) const;
    // The folder-table part of the body (SnapshotWriter and SnapshotReader
    // are in engine/session/snapshot_file.h). The writer throws on failure; the
    // reader expects a body that passed CheckSnapshotBody.
    void WriteSnapshotFolders(class SnapshotWriter& out) const;
    bool ReadSnapshotFolders(class SnapshotReader& in, std::string& error);
    bool RunScanSteps(FolderTreeModel* tree, bool search_lost_deleted, const std::filesystem::path& snapshot);
    TreeItem InsertEntry(std::size_t index, TreeItem parent);
    void InsertFolderSubtree(std::size_t index, std::vector<bool>& inserted,
                             const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& children);

    // The sinks and abort poll given by Wire (the poll is read through
    // reader, which keeps a copy).
    ScanWiring wiring_;
    std::string last_error_text_;
    std::unique_ptr<WorkFolder> work_folder_;
    bool scanned_ = false;

    // ReadFoundFolder's lists of one block's copies, kept from call to call:
    // a block that a damaged file repeats has thousands of copies, and fresh
    // lists for every folder would take fresh memory (and its page faults)
    // each time.
    struct FoundCopies {
        std::vector<std::uint64_t> offsets;
        std::vector<std::uint64_t> sizes;
        std::vector<bool> repeats;
    };
    FoundCopies found_copies_;
};

}  // namespace pst
