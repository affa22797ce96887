// The main window: menus, toolbar, status bar, the four panes in nested
// splitters (folder list over the other-item pane on the left, item list
// over the preview on the right), the task pane, and the hidden processing
// window. The frame owns the recovery sessions and the busy flags; its scan
// commands are in frame_scan.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/splitter.h>
#include <wx/timer.h>

#include "app/item_list_view.h"
#include "app/logic/busy_state.h"
#include "app/logic/folder_load_requests.h"
#include "app/logic/recovery_scan.h"
#include "dialogs/logic/find_result_ref.h"
#include "dialogs/logic/imap_login_form.h"
#include "export/listing/listing_criteria.h"
#include "export/opening/item_opening.h"
#include "platform/preview_sink.h"
#include "app/logic/save_filters.h"
#include "platform/prompter.h"
#include "platform/property_grid_sink.h"
#include "platform/settings_store.h"

namespace pst {

class CPelgravFolderView;
class CPelgravListView;
class CAdvancePropertyView;
class CPelgravMailPreviewView;
class CPelgravMailPreviewViewEX;
class CPelgravOtherItemView;
class CProcessingDlg;
class CSavingTasksPane;
class CSplashDlg;
class CWertoPropSheet;
class SaveReport;
struct ChosenItem;
struct ChosenItems;
struct SaveJobChoice;
struct SaveServices;

// Hands each question to the prompter in use (the message boxes, or a
// test's scripted answers).
class ForwardingPrompter final : public Prompter {
public:
    explicit ForwardingPrompter(Prompter& target) : target_(&target) {}
    void SetTarget(Prompter& target) { target_ = &target; }
    PromptAnswer Ask(std::string_view text, PromptButtons buttons, PromptIcon icon) override {
        return target_->Ask(text, buttons, icon);
    }

private:
    Prompter* target_;
};

class CMainFrame final : public wxFrame, private ScanWindows, private ListViewHost {
public:
    CMainFrame(SettingsStore& profile, Prompter& prompter);
    ~CMainFrame() override;

    // ---- Scan commands (frame_scan.cpp) ----
    // Select File: the recovery wizard, then the scan, the listed files or
    // the snapshot load it chose.
    void OnSelectFile();
    // Scans one source file as the wizard's single-file choice does.
    void ScanSingleFile(const std::filesystem::path& source, const std::filesystem::path& temp_root, int mode);
    // One scan (see RunRecoveryScan in app/logic/recovery_scan.h).
    TreeItem RunRecoveryScan(const ScanRequest& request, SourceOutcome* failure = nullptr);
    // ---- Snapshot commands (frame_snapshot.cpp) ----
    // Loads a snapshot file chosen by the user (or given) in place of every
    // source shown; a snapshot that fails its checks changes nothing.
    void OnLoadSnapshot(const std::filesystem::path& given = {});
    // Saves a snapshot of each session, asking for each where it goes.
    void OnSaveSnapshot();
    // The close's offer: with sessions, asks whether to save snapshots and
    // saves them on Yes.
    void OfferSnapshotsAtClose();

    // ---- Find and reports (frame_find.cpp) ----
    // Find Message: offers the unscanned listed files, then the find dialog
    // (for a report, in report mode).
    void OnFindCommand(ReportKind report = ReportKind::kSearch);
    // The found-item viewer's opening of a result: the item read from its
    // session (the first whose source path is the result's) into the viewer's
    // preview. The message file made; empty when nothing was opened.
    std::filesystem::path OpenFindResult(const FindResultRef& result, CPelgravMailPreviewView& preview);
    // The abort poll handed to every session: runs the pending events
    // (right-button presses dropped while a job runs), never waits, and
    // answers the stop request.
    bool PumpPendingMessages();
    void OnProcessCompleted();
    void OnStopProcess() override;

    // ---- Folder loading and item opening (frame_folders.cpp) ----
    // A request to list a folder's items (UM_LOAD_FOLDER_ITEMS): listed at
    // once, or, while another folder is listed, that listing is stopped and
    // the newest request listed after it.
    void RequestFolderItems(TreeItem folder);
    // Opens an item of the folder listed last into the preview and the
    // property grid (UM_ITEM_SELECTED).
    void OnItemSelected(int kind, const ListedItemId& item) override;
    // Opens an item of a session, in viewing mode, into the given views (the
    // list's into the panes, a find result's into its viewer). The message
    // file made; empty when nothing was opened.
    std::filesystem::path OpenItemOf(RecoverySource& session, const ListedItemId& item, PreviewSink* preview,
                                     PropertyGridSink* properties);
    // A row's header shown at once, before its item is opened.
    void ShowItemHeader(const std::string& from, const std::string& subject, int kind, const std::string& date,
                        const std::string& status) override;
    // A clicked contact card: the contact in the preview (its text beside
    // an empty body), the preview shown under the cards.
    void ShowContactCard(const ContactCard& card) override;
    // The list's rows saved with a "Save as" command (frame_item_save.cpp).
    void SaveSelectedItems(int item_format, const std::vector<ListedItemId>& items) override;
    void OnCalendarShown(bool shown) override { calendar_folder_ = shown; }
    // The right column's two layouts: the list over the whole height
    // (contacts folders), or the list over the preview.
    void ExpandListPane();
    void RestoreListPaneHeight();
    bool IsListFullHeight() const { return list_full_height_; }
    // What the folder loading did last (for the commands and the tests).
    TreeItem ListedFolder() const { return listed_folder_; }
    int ListedRowCount() const { return listed_rows_; }
    bool IsCalendarFolder() const { return calendar_folder_; }
    // The opening of the item shown last (its files, its session), or null.
    ItemOpening* LastOpening() const { return opening_.get(); }

    // ---- Save commands (frame_save.cpp) ----
    // Save: the save wizard, then every checked source saved, and a
    // completion that says what the save did. Pressed while a scan or a
    // folder load runs, it stops it and comes when it has ended.
    void OnSaveCommand();
    // The filter bridges the save asks for every checked folder and item;
    // outside a save everything passes.
    bool IsFolderAllowedBySaveFilter(std::string_view folder_name) const;
    bool IsItemAllowedBySaveFilters(const SaveFilterQuery& item) const;
    // The destination of the last save, and its report (null before one).
    const std::string& LastSaveDestination() const { return last_destination_; }
    const SaveReport* LastSaveReport() const { return last_save_report_.get(); }
    // The engine program the saves start; empty for the one beside the program.
    void SetEngineProgram(std::filesystem::path program) { engine_program_ = std::move(program); }
    // PDF output's print helper and converter; empty for the ones beside the program.
    void SetPdfPrograms(std::filesystem::path print_helper, std::filesystem::path converter) {
        print_helper_ = std::move(print_helper);
        pdf_converter_ = std::move(converter);
    }
    // Where a save asks for a folder: the destination of chosen items, or
    // another folder when a path is too long (tests answer).
    void SetSavingLocationChooser(std::function<std::filesystem::path()> chooser) {
        choose_saving_location_ = std::move(chooser);
    }
    // How the login page and the IMAP save reach a server (tests give a fake
    // connector or trust a test server's certificate).
    void SetImapLoginServices(ImapLoginServices services) { imap_login_services_ = std::move(services); }
    // ---- Saving chosen items (frame_item_save.cpp) ----
    // Saves chosen items (the list's selected rows, find results) with a
    // "Save as" command's per-item format into a folder the user chooses,
    // with progress, Stop and the completion of every save.
    void SaveChosenItems(int item_format, const std::vector<ChosenItems>& chosen);

    // ---- Frame commands (frame_commands.cpp) ----
    // Opens the help page of a topic (0: the first page) in the desktop's browser.
    void ShowHelp(int topic);
    // A task-pane saving target: Save with the target's row preselected.
    void OnTargetCommand(int command);

    // ---- Panes and state ----
    CPelgravFolderView* FolderView() const { return folder_view_; }
    CPelgravListView* ListView() const { return list_view_; }
    CPelgravMailPreviewView* PreviewView() const { return preview_view_; }
    CPelgravMailPreviewViewEX* PreviewTabs() const { return preview_tabs_; }
    CAdvancePropertyView* PropertyView() const;
    CPelgravOtherItemView* OtherItemView() const { return other_item_view_; }
    CProcessingDlg* ProcessingDialog() const { return processing_dlg_; }
    CSavingTasksPane* TaskPane() const { return task_pane_; }
    CSplashDlg* Splash() const { return splash_; }
    // The toolbar's customisation: which buttons it shows, in which order
    // (kept in the profile).
    void OnCustomizeToolbar();
    // The toolbar's entries by their place in the program's own order.
    void FillToolBar(const std::vector<std::size_t>& layout);
    wxSplitterWindow* MainSplitter() const { return main_splitter_; }
    wxSplitterWindow* LeftSplitter() const { return left_splitter_; }
    wxSplitterWindow* RightSplitter() const { return right_splitter_; }
    BusyState& Busy() { return busy_; }
    const SessionList& Sessions() const { return sessions_; }
    const std::vector<TreeItem>& PendingSourceItems() const { return pending_source_items_; }
    SettingsStore& Profile() { return profile_; }
    Prompter& Prompts() { return prompter_; }
    // Tests answer the frame's questions from a script.
    void UsePrompter(Prompter& prompter) { prompter_.SetTarget(prompter); }
    // Where the snapshot load asks for its file (a file dialog; the tests
    // answer instead). Returns an empty path when cancelled.
    void SetSnapshotChooser(std::function<std::filesystem::path()> chooser) { choose_snapshot_ = std::move(chooser); }
    int LastSaveTargetPreset() const { return save_target_preset_; }
    TreeItem LastFolderRequest() const { return last_folder_request_; }

    // The left column: the folder list takes the client height less 120
    // pixels (less 300 while the other-item pane is grown).
    void LayoutLeftColumn();

private:
    void BuildMenus();
    void BuildToolBar();
    void BuildPanes();
    // Gives every pane, column and the frame the least size their contents
    // need, so no bar and no frame size squeezes a control below it (once,
    // as the panes are built).
    void KeepPanesAtTheirLeastSizes();
    // The frame's least size: both columns' and, while shown, the task
    // pane's.
    void KeepFrameAtItsLeastSize();
    // The preview tabs and the folder-kind pane wired to the frame
    // (frame_preview.cpp).
    void ConnectPreviewPanes();
    void BindCommands();
    void FixSplitterBars();
    void OnClose(wxCloseEvent& event);
    void OnAbout();
    void OnLoadFolderItems(wxCommandEvent& event);
    // One folder's listing; the folder to list next when a newer request
    // came meanwhile, else kNoTreeItem.
    TreeItem LoadFolderItems(TreeItem folder);
    PreviewSink* PreviewInUse();
    PropertyGridSink* PropertyGridInUse();
    void OnParseFoundFile(wxCommandEvent& event);
    void CarryOutRememberedClose();
    // Forgets every source shown: the sessions, their tree items and the
    // files listed for later, with the panes emptied.
    void DropAllSources();
    // The "TO PARSE" roots the user chooses to scan before a find.
    void ParseChosenUnscannedFiles();
    void BindFindAndSnapshotCommands();
    void BindFrameCommands();
    bool HasSomethingToSave() const;
    void HoldPanesForSave(bool hold);
    void SaveAllSources(const SaveJobChoice& choice);
    // One save and its completion: save_sources saves what it chooses
    // through SaveSource and adds each report to the total.
    void RunSave(const SaveJobChoice& choice, const std::function<void(SaveReport&)>& save_sources);
    // The save of one session: its checked folders, or the chosen items.
    SaveReport SaveSource(RecoverySource& session, const SaveJobChoice& choice,
                          const std::vector<ChosenItem>* chosen_items = nullptr);
    // What every save reports to and asks of the window.
    SaveServices MakeSaveServices();
    std::filesystem::path ChooseSavingLocation();
    // Answers a command refused or remembered by the busy rules; true when
    // the command may go ahead.
    bool Admitted(FrameCommand command);

    // ---- The scan's window (ScanWindows) ----
    void BeginScan() override;
    void HoldProcessingDialog(bool hold) override;
    void CompleteScan() override;

    SettingsStore& profile_;
    ForwardingPrompter prompter_;
    BusyState busy_;
    SessionList sessions_;

    wxSplitterWindow* main_splitter_ = nullptr;
    wxSplitterWindow* left_splitter_ = nullptr;
    wxSplitterWindow* right_splitter_ = nullptr;
    CPelgravFolderView* folder_view_ = nullptr;
    CPelgravOtherItemView* other_item_view_ = nullptr;
    CPelgravListView* list_view_ = nullptr;
    CPelgravMailPreviewView* preview_view_ = nullptr;
    CPelgravMailPreviewViewEX* preview_tabs_ = nullptr;
    CSavingTasksPane* task_pane_ = nullptr;
    CSplashDlg* splash_ = nullptr;
    std::vector<std::size_t> toolbar_layout_;
    CProcessingDlg* processing_dlg_ = nullptr;
    CWertoPropSheet* active_wizard_ = nullptr;

    // The sources listed by the multiple-files choice, not scanned yet, and
    // the temporary folder chosen for each.
    std::vector<TreeItem> pending_source_items_;
    std::vector<std::string> pending_work_folders_;
    std::string last_source_path_;
    std::string last_extra_path_;
    std::string last_temp_root_;
    bool other_item_pane_small_ = true;
    int save_target_preset_ = 0;
    TreeItem last_folder_request_ = kNoTreeItem;
    bool closing_ = false;
    // Polls, after a close that cannot be refused, for the modal loops to unwind.
    wxTimer close_after_modals_;
    FolderLoadRequests folder_requests_;
    TreeItem listed_folder_ = kNoTreeItem;
    int listed_rows_ = 0;
    bool calendar_folder_ = false;
    bool list_full_height_ = false;
    std::string remembered_date_;
    std::unique_ptr<ItemOpening> opening_;
    std::function<std::filesystem::path()> choose_snapshot_;

    // The save in progress and the last one.
    const SaveFilterSet* save_filters_ = nullptr;
    std::string last_destination_;
    std::unique_ptr<SaveReport> last_save_report_;
    std::filesystem::path engine_program_;
    std::filesystem::path print_helper_;
    std::filesystem::path pdf_converter_;
    std::function<std::filesystem::path()> choose_saving_location_;
    ImapLoginServices imap_login_services_;
};

}  // namespace pst
