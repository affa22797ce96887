#include "app/logic/recovery_scan.h"

#include "app/logic/folder_tree_rules.h"

namespace pst {
namespace {

// The abort poll goes into the session's reading context where the session
// has one, else into the session itself.
template <typename Session>
void SetAbortPoll(Session& session, AbortPollFn poll) {
    if constexpr (requires { session.reader.abort_poll; }) {
        session.reader.abort_poll = std::move(poll);
    } else {
        session.abort_poll = std::move(poll);
    }
}

// Opens the source and runs the scan of the request; false, with the
// session's error text set, when the source cannot be opened or the snapshot
// cannot be loaded.
bool OpenAndScan(CPstRecovery& session, FolderTreeModel& tree, const ScanRequest& request) {
    if (!session.OpenSourceFile(request.source)) return false;
    if (request.from_snapshot) return session.RestoreSnapshot(&tree, request.snapshot);
    RunScanPasses(session, tree, static_cast<RecoveryMode>(request.mode));
    return true;
}

}  // namespace

TreeItem RunRecoveryScan(ScanContext& context, const ScanRequest& request) {
    FolderTreeModel& tree = context.tree;
    TreeItem root = request.existing_root;
    if (root == kNoTreeItem) {
        root = tree.InsertItem(kTreeRoot, request.source.string(), kSourceFileImage, kSourceFileImage, true);
        tree.SetCheck(root, true);
    }
    context.windows.BeginScan();
    context.windows.HoldProcessingDialog(true);
    context.busy.ClearAbort();

    bool kept = true;
    if (request.mode >= 0 && request.mode <= 2) {
        auto owned = std::make_unique<CPstRecovery>(request.temp_root);
        CPstRecovery& session = *owned;
        session.source_root_item = root;
        session.folder_tree = &tree;
        session.progress = &context.progress;
        SetAbortPoll(session, context.abort_poll);
        context.sessions.push_back(std::move(owned));

        if (!OpenAndScan(session, tree, request)) {
            // Nothing may read from a session whose source is not open: it
            // goes, with its root item, whatever the mode.
            if (!request.quiet) {
                context.prompter.Ask(session.GetErrorText(), PromptButtons::Ok, PromptIcon::Warning);
            }
            std::erase_if(context.sessions, [&](const auto& held) { return held.get() == &session; });
            tree.DeleteItem(root);
            kept = false;
        }
    }

    context.windows.HoldProcessingDialog(false);
    context.windows.CompleteScan();
    if (!kept) return kNoTreeItem;
    SetSubtreeCheck(tree, root, true);
    return root;
}

CPstRecovery* FindSessionOfItem(const SessionList& sessions, const FolderTreeModel& tree, TreeItem item) {
    TreeItem top = item;
    for (TreeItem up = item; up != kNoTreeItem && up != kTreeRoot; up = tree.GetParent(up)) top = up;
    for (const auto& session : sessions) {
        if (session->source_root_item == top) return session.get();
    }
    return nullptr;
}

CPstRecovery* FindSessionOfSource(const SessionList& sessions, std::string_view source_path) {
    for (const auto& session : sessions) {
        if (session->source_path.string() == source_path) return session.get();
    }
    return nullptr;
}

SnapshotChoice ReadSnapshotChoice(const std::filesystem::path& snapshot) {
    const SnapshotHeaderCheck check = ReadSnapshotHeader(snapshot);
    SnapshotChoice choice;
    choice.ok = check.ok;
    choice.error_text = check.error_text;
    if (!check.ok) return choice;
    // The body is walked as well before the window lets go of what it shows:
    // a damaged snapshot is refused with the header's own message.
    {
        std::error_code open_error;
        std::unique_ptr<FileByteSource> file = FileByteSource::Open(snapshot, open_error);
        if (!file) {
            choice.ok = false;
            choice.error_text = "Unable to open file";
            return choice;
        }
        SnapshotReader in(*file);
        std::string body_error;
        if (!CheckSnapshotBody(in, body_error)) {
            choice.ok = false;
            choice.error_text = kInvalidSnapshotFile;
            return choice;
        }
    }
    // The source must open as a file as well, or the sources shown would be
    // dropped for a snapshot that cannot be shown.
    {
        std::error_code open_error;
        if (!FileByteSource::Open(check.header.source_path, open_error)) {
            choice.ok = false;
            choice.error_text = "Unable to open sorce file";
            return choice;
        }
    }
    choice.source = check.header.source_path;
    choice.temp_root = check.header.temp_root;
    return choice;
}

}  // namespace pst
