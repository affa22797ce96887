/*
 * Folder clicks collapse into at most one running listing and one newest request. Request records
 * the newest folder, and EndLoad hands it back only when it differs from the folder just listed.
 */
#include "app/logic/folder_load_requests.h"

namespace pst {

FolderLoadRequests::Step FolderLoadRequests::Request(TreeItem folder) {
    newest_ = folder;
    if (!IsLoading()) return Step::kLoadNow;
    return folder == loading_ ? Step::kNothing : Step::kStopRunning;
}

void FolderLoadRequests::BeginLoad(TreeItem folder) {
    loading_ = folder;
    newest_ = folder;
}

TreeItem FolderLoadRequests::EndLoad() {
    const TreeItem listed = loading_;
    loading_ = kNoTreeItem;
    return newest_ != listed ? newest_ : kNoTreeItem;
}

}  // namespace pst
