// Every row a quick-mode scan lists: the scan runs into a recording folder
// tree, then every folder below the source's root item is listed as the
// window lists it (contacts folders as rows too).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "engine/recovery/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"

namespace pst::testing {

// Scans session (its source attached) in quick mode into tree, under a root
// item named root_text, and hands each row of each folder to on_row with the
// folder's path: the names of the folders from below the root, joined by '/'.
inline void ScanAndListEveryRow(CPstRecovery& session, RecordingFolderTree& tree, const std::string& root_text,
                                const std::function<void(const std::string& path, const ItemRow& row)>& on_row) {
    session.folder_tree = &tree;
    session.source_root_item = tree.InsertItem(kTreeRoot, root_text, 9, 9, false);
    RunScanPasses(session, tree, RecoveryMode::Quick);
    RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    std::vector<std::pair<TreeItem, std::string>> pending{{session.source_root_item, ""}};
    while (!pending.empty()) {
        const auto [parent, path] = pending.back();
        pending.pop_back();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            pending.emplace_back(item, path.empty() ? tree.GetText(item) : path + "/" + tree.GetText(item));
        }
        if (parent == session.source_root_item) continue;
        ProcessFolderItems(session, parent, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) on_row(path, row);
    }
}

}  // namespace pst::testing
