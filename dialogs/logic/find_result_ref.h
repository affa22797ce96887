// One row of the find dialog's results as the found-item viewer opens it:
// which source file, folder and message node, with the texts its caption
// and header show.
#pragma once

#include <string>

#include "export/source/listed_item_id.h"
#include "platform/folder_tree_model.h"

namespace pst {

struct FindResultRef {
    std::string source_path;  // the session's source path, compared exactly
    ListedItemId item;
    TreeItem folder = kNoTreeItem;  // the main tree's folder it was found in
    int kind = 0;             // the item kind code (its icon)
    std::string from;
    std::string subject;
    std::string received;
    bool lost_deleted = false;  // listed in red as a lost or deleted item
};

}  // namespace pst
