#include "app/logic/recovery_scan.h"

#include "app/logic/folder_tree_rules.h"

namespace pst {
namespace {

// Opens the source and runs the scan of the request; not ok, with the
// reason, when the source cannot be opened or the snapshot cannot be loaded.
// opened says whether the source opened.
SourceOutcome OpenAndScan(RecoverySource& source, const ScanRequest& request, bool& opened) {
    SourceOutcome outcome = source.Open(request.source);
    opened = outcome.ok;
    if (!outcome) return outcome;
    if (request.from_snapshot) return source.RestoreSnapshot(request.snapshot);
    (void)source.Scan(static_cast<ScanMode>(request.mode));
    return outcome;
}

}  // namespace

TreeItem RunRecoveryScan(ScanContext& context, const ScanRequest& request, SourceOutcome* failure) {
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
        auto owned = std::make_unique<RecoverySource>(
            request.temp_root, ScanWiring{.folder_tree = &tree,
                                          .progress = &context.progress,
                                          .source_root_item = root,
                                          .abort_poll = context.abort_poll});
        RecoverySource& session = *owned;
        context.sessions.push_back(std::move(owned));

        bool opened = false;
        if (SourceOutcome outcome = OpenAndScan(session, request, opened); !outcome) {
            // Nothing may read from a session whose source is not open: it
            // goes, with its root item, whatever the mode.
            if (!request.quiet) {
                context.prompter.Ask(outcome.reason, PromptButtons::Ok, PromptIcon::Warning);
            }
            if (failure != nullptr) *failure = opened ? SourceOutcome{true, {}} : std::move(outcome);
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

RecoverySource* FindSessionOfItem(const SessionList& sessions, const FolderTreeModel& tree, TreeItem item) {
    TreeItem top = item;
    for (TreeItem up = item; up != kNoTreeItem && up != kTreeRoot; up = tree.GetParent(up)) top = up;
    for (const auto& session : sessions) {
        if (session->RootItem() == top) return session.get();
    }
    return nullptr;
}

RecoverySource* FindSessionOfSource(const SessionList& sessions, std::string_view source_path) {
    for (const auto& session : sessions) {
        if (session->SourcePath().string() == source_path) return session.get();
    }
    return nullptr;
}

}  // namespace pst
