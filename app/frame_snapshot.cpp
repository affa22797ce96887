// The frame's snapshot commands: saving the scan of every recovery session
// as a snapshot file (also offered when the window closes), and loading a
// snapshot in place of everything the window shows.
//
// A snapshot file is outside input. It is checked whole (header and body)
// before the window lets go of its sessions, so a damaged or hostile file is
// refused with nothing lost; the loaded session works in a fresh private
// folder of its own under the system temporary folder, whatever folder the
// file names, and nothing named in the file is created or deleted.
#include <wx/filedlg.h>

#include "ui/browse_path_edit.h"
#include "app/folder_view.h"
#include "app/item_list_view.h"
#include "app/main_frame.h"
#include "app/other_item_view.h"
#include "dialogs/logic/snapshot_target.h"
#include "dialogs/processing_dialog.h"
#include "dialogs/save_snapshot_dialog.h"

namespace pst {

void CMainFrame::OnSaveSnapshot() {
    if (!Admitted(FrameCommand::Snapshot)) return;
    if (sessions_.empty()) {
        prompter_.Ask(kSnapshotNothingToSave, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // One dialog per session, in list order; Cancel skips that session.
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        RecoverySource& session = *sessions_[i];
        CSaveSnapshotDlg dialog(this, "Snapshot of " + wxString::FromUTF8(session.SourcePath().string()), prompter_);
        if (dialog.ShowModal() != wxID_OK) continue;
        if (const SourceOutcome saved = session.SaveSnapshot(dialog.SnapshotPath()); !saved) {
            // Never shown as saved: the file is not there (or an older one
            // of that name is left as it was).
            prompter_.Ask(std::string(kSnapshotNotSaved) + "\n" + saved.reason, PromptButtons::Ok,
                          PromptIcon::Error);
            continue;
        }
        SetStatusText("Snapshot saved to " + wxString::FromUTF8(dialog.SnapshotPath().string()));
    }
}

void CMainFrame::OfferSnapshotsAtClose() {
    if (sessions_.empty()) return;
    if (prompter_.Ask(kSaveSnapshotAtClose, PromptButtons::YesNo, PromptIcon::Question) == PromptAnswer::Yes) {
        OnSaveSnapshot();
    }
}

void CMainFrame::OnLoadSnapshot(const std::filesystem::path& given) {
    if (!Admitted(FrameCommand::Snapshot)) return;
    std::filesystem::path snapshot = given;
    if (snapshot.empty() && choose_snapshot_) {
        snapshot = choose_snapshot_();
    } else if (snapshot.empty()) {
        wxFileDialog dialog(this, "Open", wxEmptyString, wxEmptyString, CaseBlindWildcard(kSnapshotFileFilter),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (dialog.ShowModal() == wxID_OK) snapshot = dialog.GetPath().utf8_string();
    }
    if (snapshot.empty()) return;

    const SnapshotChoice choice = ReadSnapshotChoice(snapshot);
    if (!choice.ok) {
        prompter_.Ask(choice.error_text, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    DropAllSources();
    last_source_path_ = choice.source.string();
    last_temp_root_.clear();
    {
        BusyScope scope(busy_, BusyJob::Process);
        // The quick mode (no lost/deleted search of its own: the snapshot
        // holds what the saved scan found) and the system temporary folder.
        RunRecoveryScan({.source = choice.source,
                         .temp_root = {},
                         .mode = 0,
                         .from_snapshot = true,
                         .snapshot = snapshot});
    }
    LayoutLeftColumn();
    CarryOutRememberedClose();
}

void CMainFrame::DropAllSources() {
    list_view_->Reset(wxEmptyString);
    other_item_view_->ShowNoItems();
    processing_dlg_->ClearStatus();
    last_folder_request_ = kNoTreeItem;
    // The tree items go with their sessions and the listed files, so that no
    // later command meets an item that is gone.
    pending_source_items_.clear();
    pending_work_folders_.clear();
    for (TreeItem root = folder_view_->GetFirstChild(kTreeRoot); root != kNoTreeItem;
         root = folder_view_->GetFirstChild(kTreeRoot)) {
        folder_view_->DeleteItem(root);
    }
    sessions_.clear();
}

}  // namespace pst
