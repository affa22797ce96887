// The frame's save commands: Save with the save wizard, the save of every
// checked source (the found files that were never scanned are scanned
// first, each into a work folder of its own), the filter bridges the save
// asks, and the completion that says what the save did. Every save, the
// saving of chosen items too (frame_item_save.cpp), runs through RunSave
// and SaveSource.
#include <algorithm>

#include <wx/dirdlg.h>

#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/item_list_view.h"
#include "app/logic/folder_tree_rules.h"
#include "app/logic/save_completion.h"
#include "app/logic/save_job.h"
#include "app/logic/save_output_folder.h"
#include "export/saving/save_route.h"
#include "ui/mail_preview_view.h"
#include "app/main_frame.h"
#include "app/other_item_view.h"
#include "dialogs/processing_dialog.h"
#include "dialogs/save_destination_page.h"
#include "dialogs/save_filter_page.h"
#include "dialogs/save_login_page.h"
#include "dialogs/save_mbox_page.h"
#include "dialogs/save_split_page.h"
#include "dialogs/save_type_page.h"
#include "dialogs/saved_files_dialog.h"
#include "dialogs/wizard_sheet.h"
#include "export/saving/save_pipeline.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

constexpr const char* kPleaseSelectFolders = "Please select folder(s) to save.";

// The pages' choices after Finish.
SaveJobChoice ReadWizard(const CDlgSaving1& type_page, const CDlgSaving2& filter_page, const CDlgSaving2_1& split_page,
                         const CDlgSaving3& destination_page, const CDlgImapSettings& login_page,
                         const CDlgSavingInMBOX& mbox_page, const SaveWizardState& state) {
    SaveJobChoice choice;
    choice.output_type = type_page.OutputType();
    choice.filters = filter_page.Filters();
    // Exactly one page supplies where the save goes: a mail-server route reads the login page,
    // MBOX reads the MBOX page, and every other type reads the destination page, so values left on
    // the other pages are ignored.
    if (SaveRouteOf(choice.output_type).ToMailServer()) {
        choice.imap_login = login_page.Login();
        choice.account_label = state.target.account_label;
    } else if (choice.output_type == SaveOutputType::kMbox) {
        choice.destination = mbox_page.Destination();
        choice.mbox_client = mbox_page.ClientName();
        choice.exclude_deleted = mbox_page.ExcludeDeleted();
    } else {
        choice.destination = destination_page.Destination();
        choice.keep_hierarchy = destination_page.HierarchyWithoutTop();
        choice.oe_folder_id = destination_page.OeFolderId();
    }
    // Checked apart from the chain above, so a PST save takes both the destination page and the
    // split page's choices.
    if (choice.output_type == SaveOutputType::kPst) {
        choice.split_index = split_page.SplitIndex();
        choice.prefix = split_page.Prefix();
    }
    return choice;
}

}  // namespace

// True when there is anything a save could write: an open session with a checked folder, or a
// listed file that is still unscanned and checked.
bool CMainFrame::HasSomethingToSave() const {
    for (const auto& session : sessions_) {
        if (session->IsOpen() && session->HasCheckedFolder()) return true;
    }
    for (TreeItem root : pending_source_items_) {
        // The root may be gone from the tree, since a scan that fails removes it, and a root that
        // was scanned loses its placeholder, so only checked roots still waiting count.
        if (folder_view_->ToWx(root).IsOk() && folder_view_->GetCheck(root) &&
            HasParsePlaceholder(*folder_view_, root)) {
            return true;
        }
    }
    return false;
}

void CMainFrame::OnSaveCommand() {
    // A second Save while one runs is dropped silently; the SaveJob scope below keeps
    // IsSaveJobRunning true for the whole save, scans included.
    if (busy_.IsSaving() || busy_.IsSaveJobRunning()) return;
    if (!HasSomethingToSave()) {
        prompter_.Ask(kPleaseSelectFolders, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // A running scan or folder load stops; the save comes when it has ended.
    busy_.RequestAbort();
    if (!Admitted(FrameCommand::Save)) return;

    SaveWizardState state;
    // RequestFolderItems sets the preset to 0 before a save that was due after a listing.
    state.preset = save_target_preset_;
    CWertoPropSheet sheet(this, "Recovery selection Wizard", prompter_);
    // The page pointers are read again after Run (by ReadWizard) while the sheet still exists;
    // they are added in this order below.
    auto* type_page = new CDlgSaving1(&sheet, state, profile_);
    auto* filter_page = new CDlgSaving2(&sheet, state);
    auto* split_page = new CDlgSaving2_1(&sheet);
    auto* destination_page = new CDlgSaving3(&sheet, state, profile_);
    auto* login_page = new CDlgImapSettings(&sheet, state, profile_, imap_login_services_);
    auto* mbox_page = new CDlgSavingInMBOX(&sheet, state);
    for (CWizardPage* page : std::initializer_list<CWizardPage*>{type_page, filter_page, split_page,
                                                                 destination_page, login_page, mbox_page}) {
        sheet.AddPage(page);
    }
    // Points at the sheet only while Run is on; it is cleared before the sheet goes out of scope.
    active_wizard_ = &sheet;
    const int result = sheet.Run();
    active_wizard_ = nullptr;
    // Cancel or any other ending saves nothing and leaves the busy state as it was.
    if (result != kIdWizardFinish) return;

    const SaveJobChoice choice =
        ReadWizard(*type_page, *filter_page, *split_page, *destination_page, *login_page, *mbox_page, state);
    {
        BusyScope job(busy_, BusyJob::SaveJob);
        SaveAllSources(choice);
    }
    // Runs after the SaveJob scope has ended, so a close asked for during the save finds no job
    // running.
    CarryOutRememberedClose();
}

// Holding disables the panes and marks the tree not ready; releasing does the reverse. RunSave
// releases them only after every source.
void CMainFrame::HoldPanesForSave(bool hold) {
    folder_view_->SetReady(!hold);
    folder_view_->Enable(!hold);
    other_item_view_->Enable(!hold);
    list_view_->Enable(!hold);
    preview_view_->Enable(!hold);
}

void CMainFrame::SaveAllSources(const SaveJobChoice& choice) {
    RunSave(choice, [this, &choice](SaveReport& total) {
        // Sessions whose source never opened have nothing to save.
        for (std::size_t i = 0; i < sessions_.size() && !busy_.IsAbortRequested(); ++i) {
            RecoverySource& session = *sessions_[i];
            if (!session.IsOpen() || !session.HasCheckedFolder()) continue;
            total.Merge(SaveSource(session, choice));
        }

        // The listed files never scanned: each is scanned now (its session
        // makes a work folder of its own under the folder chosen for it) and
        // saved with every folder checked.
        for (std::size_t i = 0; i < pending_source_items_.size() && !busy_.IsAbortRequested(); ++i) {
            const TreeItem root = pending_source_items_[i];
            if (!folder_view_->ToWx(root).IsOk() || !folder_view_->GetCheck(root) ||
                !HasParsePlaceholder(*folder_view_, root)) {
                continue;
            }
            const std::string path = folder_view_->GetText(root);
            // pending_work_folders_ runs in step with pending_source_items_ (both pushed together
            // when the files are listed); a missing or empty entry falls back to the system
            // temporary folder.
            std::filesystem::path work_root = i < pending_work_folders_.size() ? pending_work_folders_[i] : "";
            if (work_root.empty()) work_root = SystemTempFolder();
            TreeItem scanned = kNoTreeItem;
            SourceOutcome failure{true, {}};
            {
                // The Process job covers only the scan, so the engine's scan path sees a scan
                // running.
                BusyScope process(busy_, BusyJob::Process);
                scanned = RunRecoveryScan(
                    {.source = path, .temp_root = work_root, .mode = 0, .quiet = true, .existing_root = root},
                    &failure);
            }
            // The scan's completion enables the item list and the other-item pane again, so they
            // are held again before this source saves.
            HoldPanesForSave(true);
            // A scan that succeeds is expected to have added its session last; any other outcome,
            // including a session for a different path, counts as not scanned.
            if (scanned == kNoTreeItem || sessions_.empty() || sessions_.back()->SourcePath() != path) {
                // A file skipped because Stop was pressed gets no failure row.
                if (!busy_.IsAbortRequested()) {
                    // The scan was quiet: the report row tells why the file was not saved.
                    std::string why = failure ? "the file could not be scanned" : failure.reason;
                    // Newlines become spaces so the reason stays on one report row.
                    std::replace(why.begin(), why.end(), '\n', ' ');
                    total.AddSaveFailed(path, SaveFailureReason::kSourceNotOpened, why);
                }
                continue;
            }
            total.Merge(SaveSource(*sessions_.back(), choice));
        }
    });
}

// Every save runs through here: panes held, a stale stop request cleared, filters published,
// sources saved, then one completion shown for the merged report.
void CMainFrame::RunSave(const SaveJobChoice& choice, const std::function<void(SaveReport&)>& save_sources) {
    SaveReport total;
    bool aborted = false;
    {
        BusyScope saving(busy_, BusyJob::Saving);
        HoldPanesForSave(true);
        busy_.ClearAbort();
        // The filter bridges allow everything while this is null, so it points at the choice's
        // filters only while the sources save and is cleared before choice can go away.
        save_filters_ = &choice.filters;
        // No report of an earlier save stays readable while this one runs.
        last_save_report_.reset();
        save_sources(total);
        // Read before the abort flag is cleared below, so the completion can tell a stopped save
        // from a finished one.
        aborted = busy_.IsAbortRequested();
        save_filters_ = nullptr;
        HoldPanesForSave(false);
    }
    busy_.ClearAbort();
    last_save_report_ = std::make_unique<SaveReport>(total);

    // A close asked for during the save is carried out now, without asking
    // for anything more.
    if (busy_.IsCloseRemembered()) return;
    // ChooseCompletion picks a plain message or one of the saved-files dialogs from the output
    // type, the stop and the report.
    const Completion completion = ChooseCompletion(choice.output_type, aborted, total);
    switch (completion.kind) {
    case CompletionKind::kMessage:
        prompter_.Ask(completion.text, PromptButtons::Ok,
                      completion.failed ? PromptIcon::Warning : PromptIcon::Information);
        break;
    case CompletionKind::kSavedFilesDialog: {
        // last_destination_ holds the destination given to the last SaveSource call.
        CSavedFilesDlg dialog(this, last_destination_, completion.text, total, &prompter_);
        dialog.ShowModal();
        break;
    }
    case CompletionKind::kSavedPstFilesDialog: {
        CSavedPstFilesDlg dialog(this, last_destination_, completion.text, total, &prompter_);
        dialog.ShowModal();
        break;
    }
    }
}

// The abort poll pumps the window's events (at most every 30 ms) and answers whether Stop was
// asked; the two filters go through the bridges that read save_filters_.
SaveServices CMainFrame::MakeSaveServices() {
    SaveServices services;
    services.progress = processing_dlg_;
    services.abort_poll = [this] { return PumpPendingMessages(); };
    services.prompter = &prompter_;
    services.engine_program = engine_program_;
    services.print_helper = print_helper_;
    services.pdf_converter = pdf_converter_;
    services.browse_saving_location = [this] { return ChooseSavingLocation(); };
    services.folder_filter = [this](const std::string& folder) { return IsFolderAllowedBySaveFilter(folder); };
    services.item_filter = [this](const SaveFilterQuery& item) { return IsItemAllowedBySaveFilters(item); };
    return services;
}

std::filesystem::path CMainFrame::ChooseSavingLocation() {
    // When this hook is set it replaces the folder dialog; either way an empty path means no
    // location was chosen.
    if (choose_saving_location_) return choose_saving_location_();
    wxDirDialog dialog(this, "Select the Saving Location");
    if (dialog.ShowModal() != wxID_OK) return {};
    return dialog.GetPath().utf8_string();
}

SaveReport CMainFrame::SaveSource(RecoverySource& session, const SaveJobChoice& choice,
                                  const std::vector<ChosenItem>* chosen_items) {
    processing_dlg_->ClearStatus();
    HoldProcessingDialog(true);
    // Recorded for the completion dialogs, also for a save to a mail server.
    last_destination_ = choice.destination;
    SaveReport report;
    // A save to a mail server writes no files of its own.
    const SaveRoute& route = SaveRouteOf(choice.output_type);
    const bool to_server = route.ToMailServer();
    // Each source gets its own output folder under the destination; OutputFolderFor returns an
    // empty path when it finds no free name, and that source is reported as not saved.
    const std::filesystem::path output =
        to_server ? std::filesystem::path()
                  : OutputFolderFor(choice.destination, session.SourcePath(), route.single_store);
    if (!to_server && output.empty()) {
        report.AddSaveFailed(session.SourcePath().filename().string(), SaveFailureReason::kFolderNotCreated,
                             "no free name for the output folder");
    } else {
        SaveRequest request = MakeSaveRequest(choice, profile_, output);
        SaveServices services = MakeSaveServices();
        // Stop also ends a wait for the mail server.
        if (to_server) request.imap_login.server.abort_poll = services.abort_poll;
        // The connector lives to the end of this block, past the save that uses it through
        // services.imap_connector; with no make_connector, none is set.
        std::unique_ptr<ImapConnector> imap_connector;
        if (to_server && imap_login_services_.make_connector) {
            imap_connector = imap_login_services_.make_connector();
            services.imap_connector = imap_connector.get();
        }
        // Chosen items save just those items; without them every checked folder of the session is
        // saved.
        report = chosen_items != nullptr ? session.SaveSelectedItems(request, *chosen_items, services)
                                         : session.SaveCheckedFolders(request, services);
    }
    HoldProcessingDialog(false);
    return report;
}

bool CMainFrame::IsFolderAllowedBySaveFilter(std::string_view folder_name) const {
    // Null means no save is publishing filters, so every folder passes.
    return save_filters_ == nullptr || save_filters_->IsFolderAllowed(folder_name);
}

bool CMainFrame::IsItemAllowedBySaveFilters(const SaveFilterQuery& item) const {
    return save_filters_ == nullptr || save_filters_->IsItemAllowed(item);
}

}  // namespace pst
