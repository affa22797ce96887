// What a scan writes to and asks, passed to a recovery session as one value:
// the folder tree it fills below the source's root item, the processing
// lines and bar, and the abort poll every long read asks.
#pragma once

#include "platform/abort_poll.h"
#include "platform/folder_tree_model.h"
#include "platform/progress_sink.h"

namespace pst {

struct ScanWiring {
    FolderTreeModel* folder_tree = nullptr;
    ProgressSink* progress = nullptr;
    // The source's item in folder_tree; the scan inserts the folders below it.
    TreeItem source_root_item = kNoTreeItem;
    AbortPollFn abort_poll{};
};

}  // namespace pst
