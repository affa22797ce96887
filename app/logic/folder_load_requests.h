// Folder clicks arrive while a folder is still being listed (the listing
// pumps events), so requests are coalesced: the newest request always wins,
// a request for the folder being listed changes nothing, and the folders
// clicked in between are never listed.
#pragma once

#include "platform/folder_tree_model.h"

namespace pst {

class FolderLoadRequests {
public:
    // What the handler of a folder request does.
    enum class Step {
        kLoadNow,      // no listing runs: list the folder now
        kStopRunning,  // another folder is being listed: stop it; the newest request is listed after it
        kNothing,      // the folder being listed was asked for again
    };

    // Records the request as the newest one and says what to do.
    Step Request(TreeItem folder);

    // A listing of the folder starts or ends. EndLoad answers the folder to
    // list next: the newest request when it is not the folder just listed,
    // else kNoTreeItem.
    void BeginLoad(TreeItem folder);
    TreeItem EndLoad();

    bool IsLoading() const { return loading_ != kNoTreeItem; }
    TreeItem Loading() const { return loading_; }

private:
    TreeItem loading_ = kNoTreeItem;
    TreeItem newest_ = kNoTreeItem;
};

}  // namespace pst
