#include "app/logic/busy_state.h"

namespace pst {

bool BusyState::AnyJobRunning() const {
    for (int depth : depth_) {
        if (depth > 0) return true;
    }
    return false;
}

Admission BusyState::Admit(FrameCommand command) const {
    switch (command) {
    case FrameCommand::SelectFile:
    case FrameCommand::Snapshot:
        // A scan nested inside another job would corrupt its state.
        if (IsProcessRunning() || IsFolderLoading()) return Admission::RefuseStop;
        if (IsSaving()) return Admission::Ignore;
        return Admission::Go;
    case FrameCommand::Save:
        if (IsSaving() || IsSaveJobRunning()) return Admission::Ignore;
        if (IsProcessRunning() || IsFolderLoading()) return Admission::Remember;
        return Admission::Go;
    case FrameCommand::Close:
        // A save still uses the sessions: the close waits for it to unwind.
        if (IsProcessRunning() || IsFolderLoading() || IsSaving() || IsSaveJobRunning()) return Admission::Remember;
        return Admission::Go;
    case FrameCommand::Find:
        if (IsProcessRunning() || IsSaveJobRunning() || IsSaving()) return Admission::RefuseWait;
        return Admission::Go;
    case FrameCommand::FolderClick:
        // A newer click while a folder lists: the listing stops and the
        // newer folder is listed afterwards. (A listing holds the process
        // flag as well, so this comes first.)
        if (IsFolderLoading()) return Admission::Remember;
        if (IsProcessRunning() || IsSaving()) return Admission::RefuseWait;
        return Admission::Go;
    }
    return Admission::Go;
}

bool BusyState::End(BusyJob job) {
    int& depth = depth_[Index(job)];
    if (depth > 0) --depth;
    return depth == 0;
}

bool BusyState::TakeDueClose() {
    if (!close_requested_ || AnyJobRunning()) return false;
    close_requested_ = false;
    return true;
}

bool BusyState::TakeDueSave() {
    if (!save_requested_ || AnyJobRunning()) return false;
    save_requested_ = false;
    return true;
}

bool BusyScope::IsHeld(const BusyState& state, BusyJob job) {
    switch (job) {
    case BusyJob::Process: return state.IsProcessRunning();
    case BusyJob::Saving: return state.IsSaving();
    case BusyJob::FolderLoading: return state.IsFolderLoading();
    case BusyJob::SaveJob: return state.IsSaveJobRunning();
    }
    return false;
}

}  // namespace pst
