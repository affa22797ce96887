#include "engine/session/scan_passes.h"

namespace pst {
namespace {

bool HasFolders(const CPstRecovery& session, const FolderTreeModel& tree) {
    return tree.GetFirstChild(session.SourceRootItem()) != kNoTreeItem;
}

}  // namespace

bool RunScanPasses(CPstRecovery& session, FolderTreeModel& tree, RecoveryMode mode) {
    if (mode == RecoveryMode::Quick) {
        // Pass 1 as detected without the search; then the other reading,
        // then each layout in turn, with the search.
        struct Pass {
            int ansi;  // -1: flip the current reading
            int is_4k; // -1: leave as it is
        };
        static constexpr Pass kRetries[] = {{-1, -1}, {0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // A pass that fails (its error text is the session's) ends the passes.
        if (!session.RunScan(&tree, false, {})) return HasFolders(session, tree);
        for (const Pass& pass : kRetries) {
            if (HasFolders(session, tree)) return true;
            session.SetAnsi(pass.ansi < 0 ? (session.IsAnsi() ? 0 : 1) : pass.ansi);
            if (pass.is_4k >= 0) session.Set4K(pass.is_4k == 1);
            if (!session.RunScan(&tree, true, {})) break;
        }
        return HasFolders(session, tree);
    }
    session.all_in_one_mode = mode == RecoveryMode::Raw;
    if (!session.RunScan(&tree, true, {}) || HasFolders(session, tree)) return HasFolders(session, tree);
    session.SetAnsi(session.IsAnsi() ? 0 : 1);
    session.RunScan(&tree, true, {});
    return HasFolders(session, tree);
}

}  // namespace pst
