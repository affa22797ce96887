// The frame's Find Message command and the four analysis reports: the
// unscanned listed files offered first, then the find dialog, the opening
// of a find result into its viewer window, and the results' save menu.
#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/logic/folder_tree_rules.h"
#include "app/logic/report_kinds.h"
#include "app/logic/selected_items_save.h"
#include "ui/mail_preview_view.h"
#include "app/main_frame.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/unparsed_files_dialog.h"
#include "export/opening/item_opening.h"

namespace pst {

void CMainFrame::BindFindAndSnapshotCommands() {
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnSaveSnapshot(); }, kCmdSaveSnapshot);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { OnFindCommand(); }, kCmdFindMessage);
    // Bound after the task range, so these run first and end the event.
    const int report_commands[] = {kCmdReportItemTypes, kCmdReportByDate, kCmdReportBySender, kCmdReportInteraction};
    for (std::size_t i = 0; i < kReports.size(); ++i) {
        const ReportKind kind = kReports[i].kind;
        Bind(wxEVT_MENU, [this, kind](wxCommandEvent&) { OnFindCommand(kind); }, report_commands[i]);
    }
}

void CMainFrame::OnFindCommand(ReportKind report) {
    if (!Admitted(FrameCommand::Find)) return;
    busy_.ClearAbort();
    ParseChosenUnscannedFiles();
    const TreeItem first = folder_view_->GetFirstChild(kTreeRoot);
    if (first == kNoTreeItem || folder_view_->GetText(first).empty()) return;

    CPelgravFolderView& tree = *folder_view_;
    FindHost host{tree, tree.Tree()->GetImageList(), tree.Tree()->GetStateImageList(),
                  [&tree](TreeItem item) { return tree.IsBold(item); },
                  sessions_, prompter_, busy_,
                  [this](const FindResultRef& result, CPelgravMailPreviewView& preview) {
                      return OpenFindResult(result, preview);
                  },
                  [this](const std::vector<FindResultRef>& results, int item_format) {
                      SaveChosenItems(item_format, GroupBySource(results));
                  }};
    CFindMessageDlg dialog(this, std::move(host), report);
    dialog.ShowModal();
}

void CMainFrame::ParseChosenUnscannedFiles() {
    std::vector<std::string> paths;
    for (TreeItem root = folder_view_->GetFirstChild(kTreeRoot); root != kNoTreeItem;
         root = folder_view_->GetNextSibling(root)) {
        if (HasParsePlaceholder(*folder_view_, root)) paths.push_back(folder_view_->GetText(root));
    }
    if (paths.empty()) return;
    CUnparsedFilesDlg dialog(this, paths, prompter_);
    if (dialog.ShowModal() != wxID_OK) return;
    for (const std::string& path : dialog.Chosen()) {
        // Every root of that exact text still waiting, gathered first: a
        // scan that fails removes its root.
        std::vector<TreeItem> roots;
        for (TreeItem root = folder_view_->GetFirstChild(kTreeRoot); root != kNoTreeItem;
             root = folder_view_->GetNextSibling(root)) {
            if (folder_view_->GetText(root) == path && HasParsePlaceholder(*folder_view_, root)) roots.push_back(root);
        }
        for (TreeItem root : roots) {
            if (busy_.IsAbortRequested()) return;
            if (!folder_view_->ToWx(root).IsOk() || !HasParsePlaceholder(*folder_view_, root)) continue;
            folder_view_->DeleteItem(folder_view_->GetFirstChild(root));
            wxCommandEvent request(UM_PARSE_FOUND_FILE);
            request.SetExtraLong(static_cast<long>(root));
            OnParseFoundFile(request);
        }
    }
}

std::filesystem::path CMainFrame::OpenFindResult(const FindResultRef& result, CPelgravMailPreviewView& preview) {
    preview.SetHeaderFields(wxString::FromUTF8(result.from), wxString::FromUTF8(result.subject), result.kind);
    preview.SetDateText(wxString::FromUTF8(result.received));
    preview.SetLostDeleted(result.lost_deleted);
    // The result's own session, whichever source the folder tree shows.
    RecoverySource* session = FindSessionOfSource(sessions_, result.source_path);
    if (session == nullptr) return {};
    return OpenItemOf(*session, result.item, &preview, nullptr);
}

}  // namespace pst
