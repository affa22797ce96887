// Steps 3 to 6 of the scan: the folders and messages the whole-file scan
// found become folders of the table (found folders, orphan folders for
// messages whose parent is gone) and the tree is rebuilt from the table.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_context.h"
#include "engine/session/pst_recovery.h"

namespace pst {
namespace {

int Percent(std::uint64_t done, std::uint64_t total) {
    return total == 0 ? 0 : static_cast<int>(done * 100 / total);
}

}  // namespace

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
    CSpillList& message_parents = scanner.messages.parent;

    if (all_in_one_mode) {
        AddMessagesFromFoundBlocks();
        if (message_parents.GetCount() == 0 || folder_tree == nullptr) return;
        const int image = FolderTypeFromClass("IPF.NOTE");
        const TreeItem item = folder_tree->InsertItem(source_root_item, "All Emails", image, image, true);
        folders.Append({"All Emails", "IPF.NOTE", kNidOrphanFolders, 0, 0, item});
        if (source_root_item != kTreeRoot) folder_tree->Expand(source_root_item);
        return;
    }

    // Step 3: found folders. A folder's node may be found many times: in
    // the current node B-tree page and in stale copies of older pages, which
    // name older blocks of the folder (BIDs only grow, so the highest is the
    // newest). Each folder is read from its newest block that still gives a
    // name, and placed under the parent its node names beside that block.
    // The folders whose node was found but no block of which can be read
    // are remembered: what they held is shown under a neutral name.
    struct UnnamedFolder {
        std::uint64_t nid, parent;
    };
    std::vector<UnnamedFolder> unnamed_folders;  // in the order their nodes were found
    {
        struct FolderRecord {
            std::uint64_t nid, bid_data, parent;
        };
        std::vector<FolderRecord> records;
        records.reserve(static_cast<std::size_t>(scanner.folders.GetCount()));
        scanner.folders.BeginRead();
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        while (scanner.folders.GetNext(nid, bid_data, bid_sub, parent, flag)) records.push_back({nid, bid_data, parent});
        // The records of each NID, newest block first.
        std::vector<std::size_t> by_nid(records.size());
        for (std::size_t i = 0; i < by_nid.size(); ++i) by_nid[i] = i;
        std::stable_sort(by_nid.begin(), by_nid.end(), [&](std::size_t a, std::size_t b) {
            if (records[a].nid != records[b].nid) return records[a].nid < records[b].nid;
            return records[a].bid_data > records[b].bid_data;
        });
        std::unordered_map<std::uint64_t, std::size_t> first_of_nid;  // NID -> its first place in by_nid
        for (std::size_t i = 0; i < by_nid.size(); ++i) first_of_nid.try_emplace(records[by_nid[i]].nid, i);

        std::unordered_set<std::uint64_t> added_nids, tried_bids;
        const std::uint64_t total = records.size();
        for (std::uint64_t k = 1; k <= total; ++k) {
            if (PollAbort(reader.abort_poll)) break;
            if (progress) {
                char text[64];
                std::snprintf(text, sizeof text, "Processing : %llu of %llu", static_cast<unsigned long long>(k),
                              static_cast<unsigned long long>(total));
                progress->SetDetailLine(text);
                progress->SetPercent(Percent(k, total));
            }
            nid = records[k - 1].nid;
            if (added_nids.count(nid) || folders.HasNid(nid)) continue;
            std::string container_class, name;
            std::int32_t item_count = 0;
            parent = 0;
            bool tried_any = false;
            for (std::size_t at = first_of_nid[nid]; at < by_nid.size() && records[by_nid[at]].nid == nid; ++at) {
                const FolderRecord& record = records[by_nid[at]];
                if (!tried_bids.insert(record.bid_data).second) continue;
                tried_any = true;
                container_class = "IPF.NOTE";
                name = ReadFoundFolder(record.bid_data, container_class, item_count);
                if (PollAbort(reader.abort_poll)) break;
                if (!name.empty()) {
                    parent = record.parent;
                    break;
                }
            }
            if (name.empty()) {
                // Remembered once its records are all tried; a later record
                // of it is skipped like those of an added folder.
                if (tried_any) unnamed_folders.push_back({nid, records[by_nid[first_of_nid[nid]]].parent});
                added_nids.insert(nid);
                continue;
            }
            added_nids.insert(nid);
            if (item_count == 0 && message_parents.Contains(&nid)) item_count = 1;
            if (progress) progress->SetDetailLine(name);
            if (nid == kNidRootFolder || parent == kNidRootFolder) parent = 0;
            if (nid == parent) continue;
            folders.Append({std::move(name), std::move(container_class), nid, parent, item_count, kNoTreeItem});
        }
    }
    if (PollAbort(reader.abort_poll)) return;

    AddStandardFolders();

    // Messages found by their own block, in the folders whose contents tables
    // name them or in the orphan folder.
    const bool lists_orphans = AddMessagesFromFoundBlocks() != 0;
    if (PollAbort(reader.abort_poll)) return;

    // Step 4: a folder for every parent that found messages name but the
    // table lacks, when such a message still has its properties.
    if (progress) progress->SetStepLine("Step 4 of 6...");
    int orphan_number = 1;
    const auto orphan_name = [&orphan_number] {
        char name[48];
        std::snprintf(name, sizeof name, "Orphan Folder_%d", orphan_number++);
        return std::string(name);
    };
    // A found folder whose own name no block gives keeps its place under the
    // neutral name when folders or messages found name it as their parent.
    {
        std::unordered_set<std::uint64_t> named_parents;
        for (const FolderEntry& entry : folders.Entries()) named_parents.insert(entry.parent_nid);
        for (const UnnamedFolder& folder : unnamed_folders) {
            // The file's root folder has no name of its own; its children
            // are roots.
            if (folder.nid == kNidRootFolder || folders.HasNid(folder.nid)) continue;
            const bool holds_messages = message_parents.Contains(&folder.nid);
            if (!holds_messages && !named_parents.count(folder.nid)) continue;
            const std::uint64_t parent =
                folder.parent == kNidRootFolder || folder.parent == folder.nid ? 0 : folder.parent;
            folders.Append({orphan_name(), "IPF.NOTE", folder.nid, parent, holds_messages ? 10 : 0, kNoTreeItem});
        }
    }
    const int first_orphan_below = orphan_number;
    const bool had_orphan_folder = folders.HasNid(kNidOrphanFolders);
    folders.Append({"Orphan Folder(s)", "IPF.NOTE", kNidOrphanFolders, 0, 0, kNoTreeItem});
    {
        std::unordered_set<std::uint64_t> tried_bids;
        const std::uint64_t total = scanner.messages.GetCount();
        scanner.messages.BeginRead();
        std::uint64_t nid = 0, bid_data = 0, bid_sub = 0, parent = 0;
        std::uint8_t flag = 0;
        for (std::uint64_t read = 1; scanner.messages.GetNext(nid, bid_data, bid_sub, parent, flag); ++read) {
            if (PollAbort(reader.abort_poll)) break;
            if (progress) progress->SetPercent(Percent(read, total));
            if (parent == 0 || folders.HasNid(parent) || !tried_bids.insert(bid_data).second) continue;
            std::vector<std::uint8_t> data;
            // What a damaged node gives is still looked at: its first block
            // may show the heap signature.
            (void)ReadNode(reader, bid_data, data, nullptr);
            if (data.size() > 2 && data[2] == kHeapSignature) {
                folders.Append({orphan_name(), "IPF.NOTE", parent, kNidOrphanFolders, 10, kNoTreeItem});
            }
        }
    }
    // The orphan folder stays while it has orphan folders below it, or
    // messages of its own that no earlier pass gave it a place for.
    if (orphan_number == first_orphan_below && (had_orphan_folder || !lists_orphans)) folders.PopBack();
    if (PollAbort(reader.abort_poll)) return;

    // Step 5: the tree of the whole table replaces the one shown.
    if (folder_tree != nullptr) {
        for (TreeItem child = folder_tree->GetFirstChild(source_root_item); child != kNoTreeItem;) {
            const TreeItem next = folder_tree->GetNextSibling(child);
            folder_tree->DeleteItem(child);
            child = next;
        }
    }
    for (std::size_t i = 0; i < folders.Size(); ++i) folders.SetTreeItem(i, kNoTreeItem);
    top_level_items.clear();
    if (progress) progress->SetStepLine("Step 5 of 6...");
    InsertFolderTable();

    // Step 6.
    if (progress) progress->SetStepLine("Step 6 of 6...");
    ExpandFolderTree();
}

}  // namespace pst
