// Steps 3 to 6 of the scan: the folders and messages the whole-file scan
// found become folders of the table (found folders, orphan folders for
// messages whose parent is gone) and the tree is rebuilt from the table.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/recovery/found_hierarchy_rows.h"
#include "engine/recovery/found_row_matrices.h"
#include "engine/recovery/found_message_blocks.h"
#include "engine/session/pst_recovery.h"

namespace pst {

// The session's own steps the rebuild's functions below take part of their
// work from: reading a found folder's copies, adding the standard folders
// and the messages found by their own block. The session keeps them
// private; this class is its friend.
class LostFolderRebuild {
public:
    static std::uint64_t AddMessagesFromFoundBlocks(CPstRecovery& session) {
        return session.AddMessagesFromFoundBlocks();
    }
    static std::string ReadFoundFolder(CPstRecovery& session, std::uint64_t bid_data, std::string& container_class,
                                       std::int32_t& item_count) {
        return session.ReadFoundFolder(bid_data, container_class, item_count);
    }
    static void AddStandardFolders(CPstRecovery& session) { session.AddStandardFolders(); }
};

namespace {

int Percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 0 : static_cast<int>(done * 100 / total);
}

// The raw mode: every found message goes into one folder, "All Emails".
void RebuildAllInOne(CPstRecovery& session) {
    LostFolderRebuild::AddMessagesFromFoundBlocks(session);
    if (session.scanner.messages.parent.GetCount() == 0 || session.FolderTree() == nullptr) return;
    FolderTreeModel& tree = *session.FolderTree();
    const int image = FolderTypeFromClass("IPF.NOTE");
    const TreeItem item = tree.InsertItem(session.SourceRootItem(), "All Emails", image, image, true);
    session.folders.Append({"All Emails", "IPF.NOTE", kNidOrphanFolders, 0, 0, item});
    if (session.SourceRootItem() != kTreeRoot) tree.Expand(session.SourceRootItem());
}

// A found folder whose node was found but no block of which can be read.
struct UnnamedFolder {
    std::uint64_t nid, parent;
};

// The found folder nodes, and for each NID its records newest block first.
struct FoundFolderRecords {
    struct Record {
        std::uint64_t nid, bid_data, parent;
    };
    std::vector<Record> records;                                // in the order they were found
    std::vector<std::size_t> by_nid;                            // indices, by NID, newest block first
    std::unordered_map<std::uint64_t, std::size_t> first_of_nid;  // NID -> its first place in by_nid

    explicit FoundFolderRecords(FoundNodeLists& found) {
        records.reserve(static_cast<std::size_t>(found.GetCount()));
        found.BeginRead();
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        while (found.GetNext(nid, bid_data, bid_sub, parent, flag)) records.push_back({nid, bid_data, parent});
        by_nid.resize(records.size());
        for (std::size_t i = 0; i < by_nid.size(); ++i) by_nid[i] = i;
        std::stable_sort(by_nid.begin(), by_nid.end(), [&](std::size_t a, std::size_t b) {
            if (records[a].nid != records[b].nid) return records[a].nid < records[b].nid;
            return records[a].bid_data > records[b].bid_data;
        });
        for (std::size_t i = 0; i < by_nid.size(); ++i) first_of_nid.try_emplace(records[by_nid[i]].nid, i);
    }
};

void ShowFoundFolderProgress(ProgressSink* progress, std::uint64_t k, std::uint64_t total) {
    if (!progress) return;
    char text[64];
    std::snprintf(text, sizeof text, "Processing : %llu of %llu", static_cast<unsigned long long>(k),
                  static_cast<unsigned long long>(total));
    progress->SetDetailLine(text);
    progress->SetPercent(Percent(k, total));
}

// Step 3: found folders. A folder's node may be found many times: in the
// current node B-tree page and in stale copies of older pages, which name
// older blocks of the folder (BIDs only grow, so the highest is the
// newest). Each folder is read from its newest block that still gives a
// name, and placed under the parent its node names beside that block.
// Returns the folders whose node was found but no block of which can be
// read, in the order their nodes were found: what they held is shown under
// a neutral name.
std::vector<UnnamedFolder> AddFoundFolders(CPstRecovery& session) {
    std::vector<UnnamedFolder> unnamed_folders;
    const FoundFolderRecords found(session.scanner.folders);
    const auto& records = found.records;
    const auto& by_nid = found.by_nid;
    std::unordered_set<std::uint64_t> added_nids, tried_bids;
    const std::uint64_t total = records.size();
    for (std::uint64_t k = 1; k <= total; ++k) {
        if (PollAbort(session.reader.abort_poll)) break;
        ShowFoundFolderProgress(session.Progress(), k, total);
        std::uint64_t nid = records[k - 1].nid;
        if (added_nids.count(nid) || session.folders.HasNid(nid)) continue;
        const std::size_t first = found.first_of_nid.at(nid);
        std::string container_class, name;
        std::int32_t item_count = 0;
        std::uint64_t parent = 0;
        bool tried_any = false;
        for (std::size_t at = first; at < by_nid.size() && records[by_nid[at]].nid == nid; ++at) {
            const FoundFolderRecords::Record& record = records[by_nid[at]];
            if (!tried_bids.insert(record.bid_data).second) continue;
            tried_any = true;
            container_class = "IPF.NOTE";
            name = LostFolderRebuild::ReadFoundFolder(session, record.bid_data, container_class, item_count);
            if (PollAbort(session.reader.abort_poll)) break;
            if (!name.empty()) {
                parent = record.parent;
                break;
            }
        }
        added_nids.insert(nid);
        if (name.empty()) {
            // Remembered once its records are all tried; a later record
            // of it is skipped like those of an added folder.
            if (tried_any) unnamed_folders.push_back({nid, records[by_nid[first]].parent});
            continue;
        }
        if (item_count == 0 && session.scanner.messages.parent.Contains(&nid)) item_count = 1;
        if (session.Progress()) session.Progress()->SetDetailLine(name);
        if (nid == kNidRootFolder || parent == kNidRootFolder) parent = 0;
        if (nid == parent) continue;
        session.folders.Append({std::move(name), std::move(container_class), nid, parent, item_count, kNoTreeItem});
    }
    return unnamed_folders;
}

// The names "Orphan Folder_1", "Orphan Folder_2", ... in the order given.
class OrphanFolderNames {
public:
    std::string Next() {
        char name[48];
        std::snprintf(name, sizeof name, "Orphan Folder_%d", next_++);
        return std::string(name);
    }

private:
    int next_ = 1;
};

// What a folder the rebuild adds for a NID it has no block of is called and
// where it goes: its row in its parent's hierarchy table, found by its
// block, gives its own name and class; failing that, the neutral name. The
// tables are read once per rebuild, on the first question.
class LostFolderNaming {
public:
    explicit LostFolderNaming(CPstRecovery& session) : session_(session) {}

    struct Naming {
        std::string display_name;
        std::string container_class;
        std::uint64_t parent = 0;
    };

    // The name, class and parent of the folder nid, which its node or its
    // messages place below parent. A folder a table names whose place is
    // the orphan folder goes below the parent of a sibling of that table
    // that the folder table holds.
    Naming Name(std::uint64_t nid, std::uint64_t parent) {
        if (std::optional<Naming> named = FromTable(nid, parent, parent == kNidOrphanFolders)) return *std::move(named);
        return {names_.Next(), "IPF.NOTE", parent};
    }

    // The name and class of the folder nid from the table that names it,
    // below parent, or with by_siblings below the parent of a sibling of
    // that table the folder table holds when there is one; nothing when no
    // table names it.
    std::optional<Naming> FromTable(std::uint64_t nid, std::uint64_t parent, bool by_siblings) {
        const FoundHierarchyRows& rows = Rows();
        const FoundHierarchyRows::Row* row = rows.Find(nid);
        if (row == nullptr) return std::nullopt;
        Naming naming{row->display_name, ClassOf(row->container_class), parent};
        if (!by_siblings) return naming;
        for (const std::uint64_t sibling : rows.Siblings(*row)) {
            const long at = sibling == nid ? -1 : session_.folders.FirstWithNid(sibling);
            if (at < 0) continue;
            const std::uint64_t sibling_parent = session_.folders[static_cast<std::size_t>(at)].parent_nid;
            // Never below itself.
            if (sibling_parent != nid) naming.parent = sibling_parent;
            break;
        }
        return naming;
    }

    // The rows of the hierarchy tables found by their blocks, read on the
    // first call.
    const FoundHierarchyRows& Rows() {
        if (!rows_) {
            // Every table the scan found is read, one after another; most
            // lie side by side.
            const NearbyReads nearby(session_.reader.source_file);
            FoundRowMatrices matrices(session_.reader, session_.scanner.found_blocks);
            rows_ = FoundHierarchyRows::Read(session_.reader, session_.scanner.table_context_blocks, &matrices);
        }
        return *rows_;
    }
    bool HasReadTables() const { return rows_.has_value(); }

    // A row without a class names a mail folder.
    static std::string ClassOf(const std::string& container_class) {
        return container_class.empty() ? "IPF.NOTE" : container_class;
    }

private:
    CPstRecovery& session_;
    OrphanFolderNames names_;
    std::optional<FoundHierarchyRows> rows_;
};

// The standard top and deleted-items folders, when the table lacks them: a
// hierarchy table that names the NID gives the folder its own name, class
// and place (an offline store numbers its folders its own way, and may use
// the top's NID for its calendar), else they are made as always.
// The step before the scan made them already when the node B-tree lacked
// them: such a stand-in is named again.
void AddStandardFoldersOfTables(CPstRecovery& session, LostFolderNaming& naming) {
    if (session.folders.Empty()) return;
    struct Standard {
        std::uint64_t nid;
        std::uint64_t parent;
        const char* stand_in_name;
    };
    for (const Standard& standard : {Standard{kNidTopFolder, 0, kStandardTopFolderName},
                                     Standard{kNidDeletedItems, kNidTopFolder, kStandardDeletedItemsName}}) {
        const long at = session.folders.FirstWithNid(standard.nid);
        const bool stand_in = at >= 0 && session.folders[static_cast<std::size_t>(at)].display_name == standard.stand_in_name &&
                              session.folders[static_cast<std::size_t>(at)].parent_nid == standard.parent;
        if (at >= 0 && !stand_in) continue;
        std::optional<LostFolderNaming::Naming> named = naming.FromTable(standard.nid, standard.parent, true);
        if (!named) continue;
        if (named->parent == kNidRootFolder) named->parent = 0;
        FolderEntry entry{std::move(named->display_name), std::move(named->container_class), standard.nid,
                          named->parent, 0, kNoTreeItem};
        if (stand_in) {
            FolderEntry& shown = session.folders[static_cast<std::size_t>(at)];
            entry.item_count = shown.item_count;
            entry.tree_item = shown.tree_item;
            shown = std::move(entry);
        } else {
            session.folders.Append(std::move(entry));
        }
    }
    LostFolderRebuild::AddStandardFolders(session);
}

// A found folder whose own name no block gives keeps its place under the
// neutral name when folders or messages found name it as their parent.
void AddUnnamedFoundFolders(CPstRecovery& session, const std::vector<UnnamedFolder>& unnamed_folders,
                            LostFolderNaming& naming) {
    FolderTable& folders = session.folders;
    std::unordered_set<std::uint64_t> named_parents;
    for (const FolderEntry& entry : folders.Entries()) named_parents.insert(entry.parent_nid);
    for (const UnnamedFolder& folder : unnamed_folders) {
        // The file's root folder has no name of its own; its children
        // are roots.
        if (folder.nid == kNidRootFolder || folders.HasNid(folder.nid)) continue;
        std::uint64_t nid = folder.nid;
        const bool holds_messages = session.scanner.messages.parent.Contains(&nid);
        if (!holds_messages && !named_parents.count(folder.nid)) continue;
        const std::uint64_t parent = folder.parent == kNidRootFolder || folder.parent == folder.nid ? 0 : folder.parent;
        LostFolderNaming::Naming named = naming.Name(folder.nid, parent);
        folders.Append({std::move(named.display_name), std::move(named.container_class), folder.nid, named.parent,
                        holds_messages ? 10 : 0, kNoTreeItem});
    }
}

// True when the node B-tree holds the message node as found: an existing
// message, not a stale record of one.
bool IsExistingMessage(CPstRecovery& session, std::uint64_t nid, std::uint64_t bid_data) {
    std::uint64_t existing_data = 0, existing_sub = 0;
    return FindNodeInNbt(session.reader, session.reader.nbt_root, nid, existing_data, existing_sub).IsFound() &&
           existing_data == bid_data;
}

// A folder below the orphan folder for every parent that found messages
// name but the table lacks, when such a message still has its properties
// or is an existing message (one whose block cannot be read is then listed
// there as an unreadable item, not shown nowhere). Returns how many of them went below the orphan folder.
// The folders a hierarchy table places elsewhere go to placed_elsewhere,
// appended after the orphan folder's fate is known: they must not be taken
// for it when it is dropped again.
std::size_t AddOrphanFoldersOfMessages(CPstRecovery& session, LostFolderNaming& naming,
                                       std::vector<FolderEntry>& placed_elsewhere) {
    std::size_t below_orphans = 0;
    std::unordered_set<std::uint64_t> elsewhere;
    CDeletedItemScanner& scanner = session.scanner;
    std::unordered_set<std::uint64_t> tried_bids;
    const std::uint64_t total = scanner.messages.GetCount();
    scanner.messages.BeginRead();
    std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
    std::uint8_t flag = 0;
    for (std::uint64_t read = 1; scanner.messages.GetNext(nid, bid_data, bid_sub, parent, flag); ++read) {
        if (PollAbort(session.reader.abort_poll)) break;
        if (session.Progress()) session.Progress()->SetPercent(Percent(read, total));
        if (parent == 0 || session.folders.HasNid(parent) || elsewhere.count(parent) != 0 ||
            !tried_bids.insert(bid_data).second) {
            continue;
        }
        std::vector<std::uint8_t> data;
        // What a damaged node gives is still looked at: its first block
        // may show the heap signature.
        (void)ReadNode(session.reader, bid_data, data, nullptr);
        if ((data.size() > 2 && data[2] == kHeapSignature) || IsExistingMessage(session, nid, bid_data)) {
            LostFolderNaming::Naming named = naming.Name(parent, kNidOrphanFolders);
            FolderEntry entry{std::move(named.display_name), std::move(named.container_class), parent, named.parent,
                              10, kNoTreeItem};
            if (named.parent == kNidOrphanFolders) {
                ++below_orphans;
                session.folders.Append(std::move(entry));
            } else {
                elsewhere.insert(parent);
                placed_elsewhere.push_back(std::move(entry));
            }
        }
    }
    return below_orphans;
}

// Step 4: folders for what found folders and messages name but the table
// lacks, and the orphan folder above them.
void AddOrphanFolders(CPstRecovery& session, const std::vector<UnnamedFolder>& unnamed_folders,
                      bool lists_orphans, LostFolderNaming& naming) {
    AddUnnamedFoundFolders(session, unnamed_folders, naming);
    const bool had_orphan_folder = session.folders.HasNid(kNidOrphanFolders);
    session.folders.Append({"Orphan Folder(s)", "IPF.NOTE", kNidOrphanFolders, 0, 0, kNoTreeItem});
    std::vector<FolderEntry> placed_elsewhere;
    const std::size_t below_orphans = AddOrphanFoldersOfMessages(session, naming, placed_elsewhere);
    // The orphan folder stays while it has orphan folders below it, or
    // messages of its own that no earlier pass gave it a place for.
    if (below_orphans == 0 && (had_orphan_folder || !lists_orphans)) session.folders.PopBack();
    for (FolderEntry& entry : placed_elsewhere) session.folders.Append(std::move(entry));
}

// True when following parents up from nid through the folder table reaches
// target (a loop the file's parents make ends the walk).
bool ParentsReach(const FolderTable& folders, std::uint64_t nid, std::uint64_t target) {
    for (std::size_t steps = 0; nid != 0 && steps <= folders.Size(); ++steps) {
        if (nid == target) return true;
        const long at = folders.FirstWithNid(nid);
        if (at < 0) return false;
        nid = folders[static_cast<std::size_t>(at)].parent_nid;
    }
    return false;
}

// The parent a folder that only a found hierarchy row names goes below: the
// one its own node names, else the one the siblings of its table that the
// folder table holds share; nothing when it has neither, when they
// disagree, or when that is the folder itself or the orphan folder.
std::optional<std::uint64_t> PlaceOfAFoundRow(const FolderTable& folders, const FoundHierarchyRows& rows,
                                              const FoundHierarchyRows::Row& row, std::uint64_t nid,
                                              std::optional<std::uint64_t> node_parent) {
    std::optional<std::uint64_t> sibling_parent;
    for (const std::uint64_t sibling : rows.Siblings(row)) {
        const long at = sibling == nid ? -1 : folders.FirstWithNid(sibling);
        if (at < 0) continue;
        const std::uint64_t parent = folders[static_cast<std::size_t>(at)].parent_nid;
        if (sibling_parent && *sibling_parent != parent) return std::nullopt;
        sibling_parent = parent;
    }
    if (node_parent && sibling_parent && *node_parent != *sibling_parent) return std::nullopt;
    const std::optional<std::uint64_t> parent = node_parent ? node_parent : sibling_parent;
    if (!parent || *parent == nid || *parent == kNidOrphanFolders) return std::nullopt;
    return parent;
}

// The folders the rebuild adds from hierarchy rows alone, each with its
// parent, and then adds below listed folders: a folder whose parent is
// another of them follows it; a chain of parents that reaches no listed
// folder (a loop the file's parents make) adds none.
class FoldersOfRows {
public:
    explicit FoldersOfRows(const FolderTable& folders) {
        for (const FolderEntry& entry : folders.Entries()) named_parents_.insert(entry.parent_nid);
    }

    bool Has(std::uint64_t nid) const { return nids_.count(nid) != 0; }

    // Takes the folder unless placing it below parent closes a loop through
    // the listed folders.
    void Take(const FolderTable& folders, std::uint64_t nid, std::uint64_t parent, std::string display_name,
              std::string container_class) {
        // Only a folder some listed folder names as its parent can close one.
        if (named_parents_.count(nid) != 0 && ParentsReach(folders, parent, nid)) return;
        if (!nids_.insert(nid).second) return;
        (parent == 0 || folders.HasNid(parent) ? ready_ : below_[parent]).push_back(entries_.size());
        entries_.push_back({std::move(display_name), std::move(container_class), nid, parent, 0, kNoTreeItem});
    }

    void AddTo(FolderTable& folders) {
        for (std::size_t k = 0; k < ready_.size(); ++k) {
            const std::uint64_t nid = entries_[ready_[k]].nid;
            folders.Append(std::move(entries_[ready_[k]]));
            const auto children = below_.find(nid);
            if (children != below_.end()) ready_.insert(ready_.end(), children->second.begin(), children->second.end());
        }
    }

private:
    std::unordered_set<std::uint64_t> named_parents_, nids_;
    std::vector<FolderEntry> entries_;
    std::vector<std::size_t> ready_;                                       // below listed folders
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> below_;  // parent -> entries
};

// A folder whose own block is gone, empty or not, that a hierarchy row
// still names goes below its parent with the row's name and class: the steps
// before list such a folder only when something found lives in it. A found
// folder node is named by its parent's own table, which the node B-tree
// leads to (read once a parent); failing that, and for a folder whose node
// is gone too, by the newest row of the tables found by their blocks, when
// no newer table wrote that table over.
void AddFoldersNamedByTables(CPstRecovery& session, const std::vector<UnnamedFolder>& unnamed_folders,
                             LostFolderNaming& naming) {
    FolderTable& folders = session.folders;
    FoldersOfRows found(folders);
    std::unordered_map<std::uint64_t, std::uint64_t> node_parents;
    std::unordered_map<std::uint64_t, std::vector<FoundHierarchyRows::Subfolder>> own_tables;
    FoundRowMatrices matrices(session.reader, session.scanner.found_blocks);
    for (const UnnamedFolder& folder : unnamed_folders) {
        if (PollAbort(session.reader.abort_poll)) return;
        if (folder.parent == 0 || folder.nid == kNidRootFolder || folders.HasNid(folder.nid) ||
            !node_parents.try_emplace(folder.nid, folder.parent == kNidRootFolder ? 0 : folder.parent).second) {
            continue;
        }
        const std::uint64_t parent = node_parents.at(folder.nid);
        if (parent == folder.nid) continue;
        auto table = own_tables.find(folder.parent);
        if (table == own_tables.end()) {
            std::vector<FoundHierarchyRows::Subfolder> subfolders =
                FoundHierarchyRows::ReadOwnTable(session.reader, folder.parent, &matrices);
            table = own_tables.emplace(folder.parent, std::move(subfolders)).first;
        }
        for (const FoundHierarchyRows::Subfolder& row : table->second) {
            if (row.nid != folder.nid) continue;
            found.Take(folders, folder.nid, parent, row.display_name, LostFolderNaming::ClassOf(row.container_class));
            break;
        }
    }
    const FoundHierarchyRows& rows = naming.Rows();
    for (const std::uint64_t nid : rows.NamedFolders()) {
        if (PollAbort(session.reader.abort_poll)) return;
        const FoundHierarchyRows::Row* row = rows.Find(nid);
        if (nid == kNidRootFolder || folders.HasNid(nid) || found.Has(nid) || !rows.IsCurrent(*row)) continue;
        const auto node = node_parents.find(nid);
        const std::optional<std::uint64_t> parent =
            PlaceOfAFoundRow(folders, rows, *row, nid,
                             node == node_parents.end() ? std::nullopt : std::optional<std::uint64_t>(node->second));
        if (parent) {
            found.Take(folders, nid, *parent, row->display_name, LostFolderNaming::ClassOf(row->container_class));
        }
    }
    found.AddTo(folders);
}

// Empties the tree below the source's root and forgets the table's items.
void ClearShownTree(CPstRecovery& session) {
    if (FolderTreeModel* tree = session.FolderTree()) {
        for (TreeItem child = tree->GetFirstChild(session.SourceRootItem()); child != kNoTreeItem;) {
            const TreeItem next = tree->GetNextSibling(child);
            tree->DeleteItem(child);
            child = next;
        }
    }
    for (std::size_t i = 0; i < session.folders.Size(); ++i) session.folders.SetTreeItem(i, kNoTreeItem);
    session.top_level_items.clear();
}

}  // namespace

std::uint64_t CPstRecovery::AddMessagesFromFoundBlocks() {
    // Every message block the scan found is read, one after another; most
    // lie side by side.
    const NearbyReads nearby(reader.source_file);
    return ReadMessagesFromFoundBlocks(reader, scanner, folders, last_subnode_pairing);
}

std::string CPstRecovery::ReadFoundFolder(std::uint64_t bid_data, std::string& container_class,
                                          std::int32_t& item_count) {
    item_count = 0;
    std::vector<std::uint64_t>& offsets = found_copies_.offsets;
    std::vector<std::uint64_t>& sizes = found_copies_.sizes;
    std::vector<bool>& repeats = found_copies_.repeats;
    offsets.clear();
    sizes.clear();
    repeats.clear();
    scanner.CollectFoundBlocks(bid_data, offsets, sizes, &repeats);
    // A copy whose bytes repeat the copy before it gives what that one gave:
    // when that was read here and gave no name, the repeat is not read. The
    // guard still takes its offset, as it would after reading it.
    bool previous_gave_nothing = false;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (PollAbort(reader.abort_poll)) return {};
        const bool same_as_previous = i > 0 && repeats[i] && sizes[i] == sizes[i - 1];
        if (read_block_guard.Contains(offsets[i])) {
            previous_gave_nothing = false;
            continue;
        }
        read_block_guard.Append(offsets[i]);
        if (same_as_previous && previous_gave_nothing) continue;
        std::string name = ReadFolderProperties(bid_data, offsets[i], sizes[i], container_class, item_count, true);
        if (!name.empty()) return name;
        previous_gave_nothing = true;
    }
    return {};
}

void CPstRecovery::RebuildLostFolders() {
    if (all_in_one_mode) {
        RebuildAllInOne(*this);
        return;
    }
    const std::size_t listed_before = folders.Size();
    const std::vector<UnnamedFolder> unnamed_folders = AddFoundFolders(*this);
    if (PollAbort(reader.abort_poll)) return;
    // The node B-tree led to every folder found, and each gave its name:
    // nothing says a folder is missing, and the hierarchy tables the scan
    // found are left unread unless a step below needs them (reading them all
    // would add half again to a large file's rebuild).
    const bool tree_was_whole = folders.Size() == listed_before && unnamed_folders.empty();

    LostFolderNaming naming(*this);
    AddStandardFoldersOfTables(*this, naming);

    // Messages found by their own block, in the folders whose contents tables
    // name them or in the orphan folder.
    const bool lists_orphans = AddMessagesFromFoundBlocks() != 0;
    if (PollAbort(reader.abort_poll)) return;

    if (wiring_.progress) wiring_.progress->SetStepLine("Step 4 of 6...");
    AddOrphanFolders(*this, unnamed_folders, lists_orphans, naming);
    if (PollAbort(reader.abort_poll)) return;
    if (!tree_was_whole || naming.HasReadTables()) AddFoldersNamedByTables(*this, unnamed_folders, naming);
    if (PollAbort(reader.abort_poll)) return;

    // Step 5: the tree of the whole table replaces the one shown.
    ClearShownTree(*this);
    if (wiring_.progress) wiring_.progress->SetStepLine("Step 5 of 6...");
    InsertFolderTable();

    // Step 6.
    if (wiring_.progress) wiring_.progress->SetStepLine("Step 6 of 6...");
    ExpandFolderTree();
}

}  // namespace pst
