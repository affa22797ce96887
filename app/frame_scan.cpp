// The frame's scan commands: Select File with the recovery wizard, the scan
// of one file, the files listed for later, and the event pump that keeps
// the window alive while the engine works (the snapshot load is in
// frame_snapshot.cpp).
#include <chrono>
#include <memory>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>

#include "ui/browse_path_edit.h"
#include "platform/ascii_text.h"
#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/item_list_view.h"
#include "ui/mail_preview_view.h"
#include "app/main_frame.h"
#include "app/other_item_view.h"
#include "app/property_view.h"
#include "dialogs/mode_page.h"
#include "dialogs/processing_dialog.h"
#include "dialogs/source_page.h"
#include "dialogs/wizard_sheet.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

// Drops right-button presses and double-clicks while a job pumps events.
class RightButtonFilter final : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_DCLICK) return Event_Ignore;
        return Event_Skip;
    }
};

}  // namespace

void CMainFrame::OnSelectFile() {
    if (!Admitted(FrameCommand::SelectFile)) return;
    CWertoPropSheet sheet(this, "Recovery selection Wizard", prompter_);
    auto* source = new CWertoSelectEDBFileDlg(&sheet, profile_, prompter_);
    source->SetSkipPaths(AsciiUppered(last_source_path_), AsciiUppered(last_extra_path_));
    auto* mode = new CDlgFirstPageSelection(&sheet);
    sheet.AddPage(source);
    sheet.AddPage(mode);
    active_wizard_ = &sheet;
    const int result = sheet.Run();
    active_wizard_ = nullptr;

    if (result == kIdWizardFinish) {
        if (source->FinishedHere()) {
            OnLoadSnapshot();
            return;
        }
        const SourceSelection chosen = source->Selection();
        if (chosen.mode == SourceMode::Multiple) {
            for (const std::string& path : chosen.files) {
                if (HasRootItemWithText(*folder_view_, path)) continue;
                pending_source_items_.push_back(InsertPendingSource(*folder_view_, path));
                pending_work_folders_.push_back(chosen.temp_path);
            }
            return;
        }
        last_extra_path_ = chosen.stm_path;
        ScanSingleFile(chosen.pst_path, chosen.temp_path, mode->ChosenMode());
    }
    CarryOutRememberedClose();
}

void CMainFrame::ScanSingleFile(const std::filesystem::path& source, const std::filesystem::path& temp_root, int mode) {
    list_view_->Reset(wxEmptyString);
    processing_dlg_->ClearStatus();
    last_source_path_ = source.string();
    last_temp_root_ = temp_root.string();
    TreeItem root = kNoTreeItem;
    {
        BusyScope scope(busy_, BusyJob::Process);
        root = RunRecoveryScan({.source = source, .temp_root = temp_root, .mode = mode});
    }
    LayoutLeftColumn();
    // The new source is the one the user looks at next.
    if (root != kNoTreeItem && folder_view_->ToWx(root).IsOk()) folder_view_->ShowSourceRoot(root);
    CarryOutRememberedClose();
}

TreeItem CMainFrame::RunRecoveryScan(const ScanRequest& request, SourceOutcome* failure) {
    ScanContext context{*folder_view_, *processing_dlg_, [this] { return PumpPendingMessages(); },
                        prompter_,     busy_,           *this,
                        sessions_};
    return pst::RunRecoveryScan(context, request, failure);
}

void CMainFrame::OnParseFoundFile(wxCommandEvent& event) {
    const TreeItem root = static_cast<TreeItem>(event.GetExtraLong());
    if (folder_view_->ToWx(root).IsOk() == false) return;
    if (busy_.Admit(FrameCommand::SelectFile) != Admission::Go) {
        // No scan starts inside another job: the file stays unparsed.
        if (!HasParsePlaceholder(*folder_view_, root)) {
            folder_view_->InsertItem(root, kToParsePlaceholder, kSourceFileImage, kSourceFileImage, true);
        }
        if (busy_.IsProcessRunning() || busy_.IsFolderLoading()) {
            prompter_.Ask(kPleaseWaitCurrentProcess, PromptButtons::Ok, PromptIcon::Warning);
        }
        return;
    }
    // The found file leaves the found-file lists as it is parsed (the last
    // entry for it names its temporary folder).
    std::string work_folder = SystemTempFolder().string();
    for (std::size_t i = 0; i < pending_source_items_.size(); ++i) {
        if (pending_source_items_[i] == root) work_folder = pending_work_folders_[i];
    }
    for (std::size_t i = pending_source_items_.size(); i-- > 0;) {
        if (pending_source_items_[i] != root) continue;
        pending_source_items_.erase(pending_source_items_.begin() + static_cast<std::ptrdiff_t>(i));
        pending_work_folders_.erase(pending_work_folders_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    list_view_->Reset(wxEmptyString);
    processing_dlg_->ClearStatus();
    {
        BusyScope scope(busy_, BusyJob::Process);
        RunRecoveryScan({.source = folder_view_->GetText(root), .temp_root = work_folder, .mode = 0,
                         .existing_root = root});
    }
    LayoutLeftColumn();
    CarryOutRememberedClose();
}

bool CMainFrame::PumpPendingMessages() {
    // The engine polls often; the events are run at most every 30 ms, so the
    // window stays alive without slowing the scan down.
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last_run;
    const Clock::time_point now = Clock::now();
    if (now - last_run < std::chrono::milliseconds(30)) return busy_.IsAbortRequested();
    last_run = now;

    RightButtonFilter filter;
    wxEvtHandler::AddFilter(&filter);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoopBase> temporary;
    if (loop == nullptr && wxTheApp != nullptr && wxTheApp->GetTraits() != nullptr) {
        temporary.reset(wxTheApp->GetTraits()->CreateEventLoop());
        loop = temporary.get();
    }
    // YieldFor (not Yield): it runs nested inside another yield as well.
    if (loop != nullptr) loop->YieldFor(wxEVT_CATEGORY_ALL);
    wxEvtHandler::RemoveFilter(&filter);
    return busy_.IsAbortRequested();
}

void CMainFrame::OnStopProcess() { busy_.RequestAbort(); }

void CMainFrame::BeginScan() {
    // The list empties: no folder stays selected over it (a scan started
    // from the find dialog or a report leaves the tree's selection alone).
    list_view_->Reset(wxEmptyString);
    folder_view_->Tree()->Unselect();
    listed_folder_ = kNoTreeItem;
    listed_rows_ = 0;
    calendar_folder_ = false;
    other_item_view_->ShowNoItems();
    folder_view_->SetReady(false);
    if (busy_.IsSaving()) folder_view_->Disable();
    other_item_view_->Disable();
    list_view_->Disable();
    preview_view_->ShowMessageText("Please wait while current process finish...");
    preview_view_->SetHeaderFields(wxEmptyString, wxEmptyString, -1);
    PropertyView()->ShowNoItem();
    preview_view_->ShowStatusPage("progress.html");
    SetStatusText("Scanning...");
}

void CMainFrame::HoldProcessingDialog(bool hold) {
    processing_dlg_->SetKeepShown(hold);
    if (hold) {
        processing_dlg_->CentreOnParent();
        processing_dlg_->Show();
        processing_dlg_->Raise();
    } else {
        processing_dlg_->Hide();
    }
}

void CMainFrame::CompleteScan() {
    wxCommandEvent completed(UM_PROCESS_COMPLETED);
    ProcessWindowEvent(completed);
}

void CMainFrame::OnProcessCompleted() {
    folder_view_->SetReady(true);
    if (busy_.IsSaving()) folder_view_->Enable();
    other_item_view_->Enable();
    list_view_->Enable();
    preview_view_->ShowMessageText("Click item to see preview");
    preview_view_->ShowStatusPage("completed.html");
    SetStatusText("Ready");
}

}  // namespace pst
