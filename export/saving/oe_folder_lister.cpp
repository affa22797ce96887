/*
 * Opens a store read-only for the picker and copies its folder hierarchy into a tree sink, walking
 * with an explicit stack rather than recursion. FillFolderTree adds nothing until Initialize
 * succeeds, because Initialize is what sets the sink.
 */
#include "export/saving/oe_folder_lister.h"

#include <unordered_set>
#include <vector>

#include "writer/dbx_store.h"

namespace pst {

std::unique_ptr<OeStore> OpenOeStoreToList(const std::filesystem::path& folder) {
    return std::make_unique<DbxStore>(folder, DbxStoreMode::ReadOnly);
}

const char* OeStoreRootName() { return kDbxRootFolderName; }

COeFolderLister::COeFolderLister(OeStore& store) : store_(store) {}

COeFolderLister::~COeFolderLister() = default;

bool COeFolderLister::Initialize(OeFolderTreeSink& tree) {
    if (!store_.Initialize()) {
        SetErrorText(kOeOpenFailedText);
        error_reason_ = store_.LastError();
        return false;
    }
    tree_ = &tree;
    return true;
}

void COeFolderLister::FillFolderTree(OeFolderId folder, TreeItem parent_item) {
    if (!tree_) return;
    struct Pending {
        OeFolderId folder;
        TreeItem item;
        int depth;
    };
    // The start folder is depth 0 and is never added itself. Children are added at depth+1 but
    // only descended into while that is below kMaxOeFolderDepth, so with 64 the deepest items sit
    // 64 levels under the start.
    std::vector<Pending> stack{{folder, parent_item, 0}};
    std::unordered_set<OeFolderId> visited{folder};
    while (!stack.empty()) {
        const Pending next = stack.back();
        stack.pop_back();
        auto children = store_.SubFolders(next.folder);
        if (!children) {
            SetErrorText(kOeOpenFailedText);
            error_reason_ = store_.LastError();
            // A folder whose children cannot be listed leaves its error set and is skipped, and
            // the walk goes on with the rest.
            continue;
        }
        std::vector<Pending> below;
        for (const auto& child : *children) {
            if (!visited.insert(child.id).second) continue;  // a loop in the folder list
            const TreeItem item = tree_->AddFolder(next.item, child.name, kOeFolderImage, child.id);
            if (next.depth + 1 < kMaxOeFolderDepth) below.push_back({child.id, item, next.depth + 1});
        }
        // Pushed in reverse so the first child is popped, and descended into, first.
        stack.insert(stack.end(), below.rbegin(), below.rend());
    }
}

}  // namespace pst
