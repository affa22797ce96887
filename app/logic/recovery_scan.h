// The window's side of a recovery scan, apart from the window itself: one
// session per source file, wired to the views, the source opened and the
// passes of the recovery mode run, with the panes held quiet meanwhile.
//
// Every source is a RecoverySource (export/source/recovery_source.h): the
// window makes one per file, wires it to the views here, and opens, scans,
// lists, opens items and saves through it alone.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/busy_state.h"
#include "export/source/recovery_source.h"
#include "platform/abort_poll.h"
#include "platform/folder_tree_model.h"
#include "platform/progress_sink.h"
#include "platform/prompter.h"

namespace pst {

// What the frame does around a scan (the panes the scan holds quiet, the
// processing dialog, the completion message).
class ScanWindows {
public:
    virtual ~ScanWindows() = default;
    // The list, the other-item pane and the preview are emptied and disabled,
    // the tree's click-ready flag cleared, the "progress.html" page shown.
    virtual void BeginScan() = 0;
    // The processing dialog held on screen (true) or let go and hidden.
    virtual void HoldProcessingDialog(bool hold) = 0;
    // The scan has ended: the panes come back (the completion message).
    virtual void CompleteScan() = 0;
};

struct ScanRequest {
    std::filesystem::path source;
    std::filesystem::path temp_root{};  // the session's work folder is made below it
    int mode = 0;                     // 0 quick, 1 advanced, 2 raw
    bool from_snapshot = false;
    std::filesystem::path snapshot{};
    bool quiet = false;               // no message when the source cannot be opened
    // With a root item already in the tree (a found file parsed on demand),
    // the scan fills it instead of inserting a new one.
    TreeItem existing_root = kNoTreeItem;
};

using SessionList = std::vector<std::unique_ptr<RecoverySource>>;

struct ScanContext {
    FolderTreeModel& tree;
    ProgressSink& progress;
    AbortPollFn abort_poll;
    Prompter& prompter;
    BusyState& busy;
    ScanWindows& windows;
    SessionList& sessions;
};

// Runs one scan. Returns the source's root item, or kNoTreeItem when the
// source could not be opened or the snapshot not loaded: then the error is
// shown (unless quiet) and the session and its root item are removed, in
// every mode. After a scan every folder below the root is checked. With
// failure given, a scan that fails leaves there the outcome of opening the
// source (ok, with no reason, when the source opened).
TreeItem RunRecoveryScan(ScanContext& context, const ScanRequest& request, SourceOutcome* failure = nullptr);

// The session that shows the tree item (its root or any folder below it),
// or null.
RecoverySource* FindSessionOfItem(const SessionList& sessions, const FolderTreeModel& tree, TreeItem item);
// The first session whose source path is exactly source_path, or null.
RecoverySource* FindSessionOfSource(const SessionList& sessions, std::string_view source_path);

}  // namespace pst

